// Descriptor, file, pipe and socket streams of the terminal library (Linux).
//
// Every class holds its descriptors in FDHandler objects: -1 while closed,
// closed on destruction, close-on-exec when taken.  A descriptor has exactly
// one owner: FDHandler moves but never copies.  Failures are reported through
// the logging hooks (error.h) with fixed texts; interrupted system calls are
// repeated, and sends on sockets never raise SIGPIPE.
#pragma once

#include <sys/ioctl.h>
#include <sys/select.h>

#include "error.h"
#include "streamOutOps.h"

// ---- one owned descriptor ---------------------------------------------------

class FDHandler {
 public:
  FDHandler() = default;
  ~FDHandler() { close(); }
  FDHandler(const FDHandler&) = delete;
  FDHandler& operator=(const FDHandler&) = delete;
  FDHandler(FDHandler&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FDHandler& operator=(FDHandler&& other) noexcept;

  // Closes an open descriptor and marks the handler closed.  The argument has
  // no effect.  False only when close() itself failed.
  bool close(bool unused = false);
  // Closes the held descriptor and takes fd; cloexec sets FD_CLOEXEC on it.
  void setFD(int fd, bool cloexec = true);
  // Gives up the descriptor without closing it and returns it.
  int release();

  int getFD() const { return fd; }
  bool isOpen() const { return fd >= 0; }

  // Sets or clears O_NONBLOCK when open, keeping the other status flags.
  void setNonBlock(bool on);
  // ioctl() on the descriptor; a closed handler gives an internal-error report and -1.
  template <class A>
  int ioctl(unsigned long request, A argument) const {
    if (fd < 0) return closedIoctl();
    return ::ioctl(fd, request, argument);
  }
  int ioctl(unsigned long request) const { return ioctl(request, 0); }
  // Waits up to the given microseconds (at most 999999) for readability;
  // select()'s result: 1 readable, 0 time-out, -1 error or closed handler.
  int waitForData(int microseconds) const;

 protected:
  int fd = -1;

 private:
  int closedIoctl() const;
};

// ---- reading and writing ----------------------------------------------------

class streamInFileOps : public FDHandler {
 public:
  // Reads exactly n bytes; false on end of data, an error or a closed handler.
  // n = 0 is true.
  bool bin(void* buffer, int n) const;
  // One read() of up to n bytes; its result, -1 on a closed handler.
  int binPart(void* buffer, int n) const;
  // The bytes of value as they lie in memory.
  template <class T>
  bool any(T& value) const {
    return bin(&value, sizeof value);
  }
  // One, two and four bytes in host order; when they are not there, logs
  // "Not enough data in stream in <file> line <line>." and gives 0.  Use the
  // XU8/XU16/XU32 macros to pass the caller's place.
  unsigned char xU8(const char* file, int line) const;
  unsigned short xU16(const char* file, int line) const;
  unsigned xU32(const char* file, int line) const;
  // A 4-byte length n and then n bytes, in a new malloc() block (with a 0
  // added after the n bytes) that the caller frees; null when n is 0 or the
  // bytes are not all there.  A length above maxLength (1 MiB unless the
  // caller names another bound) is refused before anything is allocated.
  static constexpr unsigned newStringLimit = 1u << 20;
  char* newString(int line, const char* file, unsigned maxLength = newStringLimit) const;
};

#define XU8(stream) (stream).xU8(VK_SOURCE, __LINE__)
#define XU16(stream) (stream).xU16(VK_SOURCE, __LINE__)
#define XU32(stream) (stream).xU32(VK_SOURCE, __LINE__)
#define NEW_STRING(stream, ...) (stream).newString(__LINE__, VK_SOURCE __VA_OPT__(, ) __VA_ARGS__)

class streamOutFileOps : public FDHandler {
 public:
  // Writes all n bytes; false when a write gives 0 or less.  n = 0 is true.
  bool bin(const void* data, int n) const;
  template <class T>
  bool any(const T& value) const {
    return bin(&value, sizeof value);
  }
  // Takes the used bytes out of buffer (streamOutOps::flush) and writes them.
  bool bin(streamOutOps& buffer) const;
  // Formats into a 10240-byte buffer (cut at 10239) and writes the text.
  // An empty or failed format: internal-error report and that result; a
  // failed write: internal-error report and -1; else the formatted length.
  int printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// ---- files ------------------------------------------------------------------

class streamInFile : public streamInFileOps {
 public:
  // Opens read-only (O_NONBLOCK when asked); internal-error report and false
  // on failure.
  bool open(const char* path, bool nonblock = false);
  // Up to 20 attempts, t x 100 ms apart; a numbered internal-error report
  // with errno after the 20th failure.
  bool openWithTimeout(const char* path, int t);
};

class streamOutFile : public streamOutFileOps {
 public:
  // Opens write-only, creating the file with the given mode (0644 unless a
  // caller needs more), truncated or appending.  In a directory that others
  // may write to (such as /tmp) a symbolic link in place of the file is
  // refused.  False on failure, with an internal-error report unless quiet.
  bool open(const char* path, bool append = false, bool quiet = false, int mode = 0644);
  // Opens "<directory>/<name>" (cut at 1023 characters) as open (not quiet).
  bool open2(const char* directory, const char* name, bool append = false);
};

// ---- one socket used both ways ----------------------------------------------

// An input and an output side that hold the same descriptor.  The descriptor
// is closed once.  A copy holds a dup() of the descriptor (its own owner); a
// move hands the descriptor over.
class streamIOFileOps {
 public:
  streamIOFileOps() = default;
  ~streamIOFileOps();
  streamIOFileOps(const streamIOFileOps& other);
  streamIOFileOps& operator=(const streamIOFileOps& other);
  streamIOFileOps(streamIOFileOps&& other) noexcept;
  streamIOFileOps& operator=(streamIOFileOps&& other) noexcept;

  // Both sides take fd (the previous descriptor is closed once).
  void setFD(int fd, bool cloexec = true);
  void close();
  int getFD() const { return in.getFD(); }
  bool isOpen() const { return in.isOpen(); }

  streamInFileOps in;
  streamOutFileOps out;

 private:
  void takeCopyOf(const streamIOFileOps& other);
};

// ---- unix-domain sockets (paths of at most 107 characters) ------------------

class streamIOFileUNUXDOMSock : public streamIOFileOps {
 public:
  // Connects a stream socket to path, retrying every tenth of the given time
  // until it has run out (3000 ms: 11 tries 300 ms apart).
  bool openWait(const char* path, int milliseconds);
};

class streamInFileUNUXDOMSock : public streamInFileOps {
 public:
  // Accepts one client of the listening descriptor; false without a report.
  bool accept(int listeningFD);
};

class streamUNUXDOMSock_listener : public FDHandler {
 public:
  // Stream socket bound to path, backlog 2.  An existing file at path is not
  // removed, but for a socket that refuses connections (left by a program
  // that was killed): that one is replaced.
  bool open(const char* path);
  // One client as a new heap object that the caller deletes; null on failure.
  streamIOFileUNUXDOMSock* accept();
};

class streamUNUXDOMSock_datagram : public FDHandler {
 public:
  // Datagram socket bound to path.
  bool open(const char* path);
  // One datagram (recv()); its result.
  int recv(void* buffer, int n) const;
};

// Single-client unix-domain stream server for a select loop.  A new client
// replaces the previous one.  Destruction removes the socket file.
class streamInUDS_Single {
 public:
  streamInUDS_Single() { socketPath[0] = 0; }
  ~streamInUDS_Single();
  streamInUDS_Single(const streamInUDS_Single&) = delete;
  streamInUDS_Single& operator=(const streamInUDS_Single&) = delete;

  // Removes a file at path (logging "%s exist."), binds, listens (backlog 5).
  // Paths of more than 63 characters are refused.
  bool open(const char* path);
  void markUsedFD(fd_set& set, int& highest) const;
  // Accepts a client when the listener is marked; false when not marked or
  // the accept failed.
  bool checkUsedFD(const fd_set& set);

  streamInFileOps connection;
  FDHandler listener;
  char socketPath[64];
};

// ---- FIFOs --------------------------------------------------------------------

// Read side of a FIFO that it creates (mode 0600).  Destruction removes it.
class streamInNamedPipe : public streamInFileOps {
 public:
  streamInNamedPipe() { pipePath[0] = 0; }
  ~streamInNamedPipe();
  streamInNamedPipe(const streamInNamedPipe&) = delete;
  streamInNamedPipe& operator=(const streamInNamedPipe&) = delete;

  // Removes a file at path (logging "%s exist."), creates the FIFO and opens
  // it for reading (O_NONBLOCK for the open only when not blocking).  Paths of
  // more than 63 characters are refused.
  bool open(const char* path, bool blocking);

  char pipePath[64];
};

// Two-way channel over two FIFOs "<name>-c2p" and "<name>-p2c": the parent
// reads c2p and writes p2c, the child the other way round.
class streamIONamedPipe {
 public:
  streamIONamedPipe();
  // Stores the name (at most 59 characters; longer ones give an
  // internal-error report and false), the side and the two paths.
  bool construct(const char* name, bool parent);
  // Creates both FIFOs (mode 0600) unless they exist ("Pipe %s exists?").
  bool create() const;
  // Opens both in the order that lets two blocking opens meet.
  bool open(bool blocking);
  // Removes both FIFO files that exist.
  bool remove() const;

  char name[64];
  char inPath[64];
  char outPath[64];
  bool parent;
  streamInFileOps in;
  streamOutFileOps out;
};

// ---- TCP ----------------------------------------------------------------------
// Addresses are in network order as they lie in memory; ports in host order.

class streamTCP : public FDHandler {
 public:
  // Blocking connect; unless quiet a failure logs
  // "Conection with %s:%d failed, errno %d.".  Sets TCP_NODELAY.
  bool connect(unsigned address, int port, bool quiet = false);
  // Repeats connect (100 ms apart) until it succeeds or more than the given
  // whole seconds have passed since the first try.
  bool connectWithTimeout(unsigned address, int port, int seconds);
  // Listens on every local address, with address reuse (a connection of
  // the port left in TIME_WAIT does not hold it).  False on failure, with
  // errno telling why and nothing logged: the caller says which service.
  bool listen(int port, int backlog);
  // Accepts one connection into this object; the peer's address in network
  // order.  False without a report.
  bool accept(int listeningFD, unsigned& address);
  // Sends all n bytes.  Each short send() is noted with "WARNING: failed to
  // send all data in single packet.", logged once the send is over (never in
  // the middle of a message).  A failure logs "Close TCP connection while
  // sending data, errno %d.", closes the stream and gives false.
  bool send(const void* data, int n);
  // Takes the used bytes out of buffer and sends them.
  bool send(streamOutOps& buffer);
  // Receives exactly n bytes; end of stream or an error closes the stream
  // (logging "Close TCP connection while receiving data, errno %d." unless quiet).
  bool recv(void* buffer, int n, bool quiet = false);
  // One recv(); 0 when the peer closed (stream left open), -1 on an error
  // (logged, stream closed) or a closed stream.
  int recvPart(void* buffer, int n);
  // SO_LINGER on with 0 seconds: closing resets the connection.
  void setLinger();
  // SO_KEEPALIVE, TCP_KEEPCNT, TCP_KEEPIDLE, TCP_KEEPINTVL.
  void runKeepAlive(int idle, int interval, int count);
};

// ---- UDP ----------------------------------------------------------------------

class streamUDP : public FDHandler {
 public:
  // Creates the datagram socket unless one is held.  Every operation below
  // does this first.
  bool socket();
  // Binds to a host-order address (0 = any) and port.
  bool bind(unsigned hostAddress, int port);
  // One datagram; true when all n bytes went.
  bool sendTo(unsigned address, int port, const void* data, int n, bool quiet = false);
  // One datagram to address | ~netmask with SO_BROADCAST set.
  bool sendBroadcast(unsigned address, unsigned netmask, int port, const void* data, int n);
  // SO_RCVTIMEO.
  bool recvTimeout(int seconds, int microseconds);
  // One recvfrom(); its result.  When above 0, *address is the sender's
  // address (network order) and *port the sender's port as it stood in the
  // packet header, i.e. in network byte order in the low 16 bits (port 69
  // reads 0x4500): callers swap it before use.
  int recv(void* buffer, int n, unsigned* address = nullptr, int* port = nullptr);
};
