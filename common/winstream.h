// The Windows programs' socket and file streams, in namespace `win` so that
// they can never be taken for the terminal's streams of base/fstream.h (the
// shape is alike, the operations are not: here a connect is one try of
// 300 ms and sendBroadcast takes the mask first).  Windows only.
//
//   win::FDHandler        one descriptor: a Windows socket or a runtime file
//                         descriptor, by isSocket; closed on destruction
//   win::streamTCP        connect, accept, the service-log listener, exact
//                         sends and receives, keep-alive
//   win::streamUDP        the discovery socket and the broadcast probe
//   win::streamOutFileOps writing all bytes and formatted text
//   win::streamOutFile    a file written beside its target, renamed over it
//
// Ownership: a stream owns its descriptor; it is never copied.  Every
// operation answers bool (or a count) and a transport error on send, recv or
// recvPart closes the stream, so callers test the result and stop.  The TCP
// operations log their few messages to vkc.log; everything else reports
// through reportInternalError.  Windows Sockets must be started (WSAStartup)
// before any of them runs.  Each stream is used by one thread at a time.
//
// Addresses are IPv4 in network byte order; ports are in host order.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "common/text.h"
#include "replaceFile.h"

namespace win {

class FDHandler {
 public:
  explicit FDHandler(bool socket) : isSocket(socket) {}
  ~FDHandler() { close(); }
  FDHandler(const FDHandler&) = delete;
  FDHandler& operator=(const FDHandler&) = delete;

  // Closes an open descriptor (the socket or the file call, by isSocket).
  void close();
  // Closes the held descriptor and takes the new one.
  void setFD(SOCKET newFD);

  bool isOpen() const { return fd != INVALID_SOCKET; }
  SOCKET getFD() const { return fd; }
  // The local port of a bound socket (host order), 0 when there is none.
  unsigned short localPort() const;

 protected:
  // A socket is pointer-sized on 64-bit Windows; a runtime file descriptor
  // is stored widened.  INVALID_SOCKET (-1) while closed.
  SOCKET fd = INVALID_SOCKET;
  const bool isSocket;
};

class streamTCP : public FDHandler {
 public:
  streamTCP() : FDHandler(true) {}

  // How long a connect that gets no answer is given.
  static constexpr int kConnectTimeoutMs = 300;
  // One non-blocking connect that may take at most timeoutMs.  On success
  // the socket is made blocking again, gets TCP_NODELAY and replaces what
  // the stream held; on failure the new socket is closed and the stream
  // keeps what it had.
  bool connectWithTimeout(unsigned address, unsigned short port, int timeoutMs = kConnectTimeoutMs);
  // The services' blocking connect: no time limit of its own (the system's
  // connect time-out applies).  A new socket replaces what the stream held
  // before the connect is tried, and stays with the stream when the connect
  // fails (until its next connect or close).  False when the socket cannot
  // be made or the connect fails; a failed TCP_NODELAY is reported but the
  // result stays true.  Failures go to g_streamConnectReport.
  bool connect(unsigned address, unsigned short port);
  // One blocking accept on listener; the stream takes the new connection and
  // *peer (when given) the peer's address.  False when accept fails.
  bool accept(const FDHandler& listener, unsigned* peer);
  // The service-log listener: a new socket bound to the address (every local
  // address unless given) and port 779 (unless given), listening with the
  // largest backlog.  Internal-error report and false on failure.
  bool listen(unsigned short port = 779, unsigned address = INADDR_ANY);

  // Sends all length bytes; "WARNING: failed to send all data in single
  // packet." for each partial send.  A send that fails: "Close TCP
  // connection while sending data, errno %d." (the Winsock error), the
  // stream is closed, false.  Closed stream: false; length < 1: true.
  bool send(const void* buffer, int length);
  // Receives exactly length bytes.  The peer's close or an error before
  // they are all there: "Close TCP connection while receiving data, errno
  // %d.", the stream is closed, false.  Closed stream: false; length < 1:
  // true.
  bool recv(void* buffer, int length);
  // One receive of up to kPart bytes into buffer: the count, 0 when the peer
  // closed; -1 for a closed stream or an error (logged as recv does, the
  // stream closed).
  static constexpr int kPart = 1024;
  int recvPart(char (&buffer)[kPart]);
  // TCP keep-alive: the first probe after 1000 ms of silence, then every
  // 100 ms.  Internal-error report and false for a closed stream or a failed
  // call.
  bool runKeepAlive();
};

class streamUDP : public FDHandler {
 public:
  streamUDP() : FDHandler(true) {}

  // Creates the socket on first use; true when it exists.
  bool socket();
  // The discovery socket: created on first use and bound to the address
  // (every local address unless given) and port 779 (unless given).
  bool bind(unsigned short port = 779, unsigned address = INADDR_ANY);
  // Sends the one byte to the directed broadcast address of the network
  // (address | ~mask) at the port, with broadcasting switched on.  1 on
  // success; any failure is an internal-error report and another result.
  int sendBroadcast(unsigned mask, unsigned address, unsigned char byte, unsigned short port = 779);
  // One receive of up to kDatagram bytes into buffer: the count (above 0
  // also stores the sender's address in *sender, when given), or -1.  The
  // socket is created on first use; a failure to create it is an internal-
  // error report.
  static constexpr int kDatagram = 2048;
  int recv(char (&buffer)[kDatagram], unsigned* sender);
};

// Where streamTCP::connect reports its failures: the place (kConnectSocket,
// kConnectFailed, kConnectNoDelay), the system's error number and, for a
// failed connect, the text "Conection with %s:%d failed, errno %d." (null
// otherwise).  The default is reportInternalError(errorNumber); a service
// points it at its own log.
enum : int {
  kConnectSocket = 536,
  kConnectFailed = 548,
  kConnectNoDelay = 556,
};
typedef void (*streamConnectReportFn)(int place, int errorNumber, const char* message);
extern streamConnectReportFn g_streamConnectReport;

// address | ~mask: where sendBroadcast sends.
inline unsigned broadcastAddress(unsigned mask, unsigned address) { return address | ~mask; }

class streamOutFileOps : public FDHandler {
 public:
  streamOutFileOps() : FDHandler(false) {}

  // Writes all bytes, looping over partial writes; false when a write gives
  // less than 1 or the stream is closed.  length < 1: true.
  bool bin(const void* buffer, int length);
  // Formats into 10240 bytes and writes the text with bin.  An empty text
  // writes nothing and gives 0; a failed format or a text that does not fit
  // (10240 bytes or more with its terminator) writes nothing and gives -1; a
  // failed write gives -1; each with an internal-error report.  Otherwise the
  // text's length.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A file written whole.  open/open2 create a temporary beside the target
// (replaceFile.h), shared with nobody, in the runtime's text mode (LF is
// written as CR LF); commit() renames it over the target.  A stream closed
// or destroyed without commit() removes its temporary and leaves the target
// as it was, so an error half-way never leaves a partial file.
class streamOutFile : public streamOutFileOps {
 public:
  streamOutFile() = default;
  ~streamOutFile() { close(); }

  // Starts writing path.  False on failure, with an internal-error report
  // unless quiet.
  bool open(const unsigned short* path, bool quiet = false);
  // Starts writing folder + "\" + name (at most 1023 units in all).  Files
  // that other threads read and write (a terminal's "ip", "host",
  // "version") are written this way: a failed start is tried again every
  // 30 ms, at most ten more times, and so is commit()'s rename while a
  // reader holds the target.  False, with an internal-error report, when
  // every try failed.
  bool open2(const unsigned short* folder, const unsigned short* name);
  // Closes the file and renames it over the target, its bytes flushed to
  // the disk first unless Cached (replaceFile.h); false (the temporary
  // removed, the target untouched, an internal-error report) on failure or
  // when nothing is open.
  bool commit(replaceFile::Durability durability = replaceFile::Durability::Durable);
  // Closes without committing: the temporary is removed.
  void close();

 private:
  wideString m_target, m_temp;
  int m_retries = 0;
};

}  // namespace win
