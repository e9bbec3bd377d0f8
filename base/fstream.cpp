/*
 * Implements the blocking descriptor streams of the library: files, FIFOs, unix-domain sockets,
 * TCP and UDP, together with the handler that owns one descriptor. An open, connect or accept
 * method obtains a raw descriptor, hands it to setFD(), which closes the one held before, and from
 * then on the destructor is responsible for it. Exact-length transfers loop over short reads and
 * writes until all bytes are through, while the "part" and datagram calls make one transfer.
 * Descriptors are created close-on-exec in the creating call itself, so setFD() is mostly told not
 * to set the flag again. Servers that own a path in the file system record it only after a
 * successful open, and their destructors remove what is recorded.
 */
#include "fstream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "misc.h"
#include "misc2.h"

namespace {

// Microseconds on a clock that setting the time of day does not move; only differences between two
// results mean anything. The LL factor makes the product 64 bits wide: 2 s and 500000 ns give
// 2000000 + 500 = 2000500.
long long monotonicUs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// Unix-domain address of path; false when the path does not fit.
bool unixAddress(const char* path, sockaddr_un& address, socklen_t& length) {
  if (!path) return false;
  size_t n = std::strlen(path);
  // sun_path must keep room for a terminating 0, so a path that fills the array is refused. An
  // empty path is refused too, as Linux would take it for a request for an unnamed or abstract
  // address.
  if (n == 0 || n >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, n);
  // The length covers the family field and the n path characters, not the whole structure and not
  // the 0 after the path, which the memset has already put there.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  return true;
}

// networkAddress is stored as it is, so the caller must pass it in network order; the port comes
// in host order and is swapped here.
sockaddr_in inetAddress(unsigned networkAddress, int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = networkAddress;
  a.sin_port = htons(static_cast<unsigned short>(port));
  return a;
}

bool pathExists(const char* path) {
  struct stat st;
  // lstat() looks at the entry itself, so a dangling symbolic link counts as existing. That
  // matters to the callers, since bind() and mkfifo() would find such a link in their way.
  return lstat(path, &st) == 0;
}

// Removes the file at path when there is one; a numbered report on failure.
bool removeIfExists(const char* path) {
  // An empty path means that nothing was ever recorded, which lets the destructors call this for
  // an object that was never opened.
  if (!path[0] || !pathExists(path)) return true;
  if (unlink(path) != 0) {
    INTERNAL_ERROR_N(errno);
    return false;
  }
  return true;
}

// True when others than the owner may create entries in the directory that
// would hold path (such as /tmp), so that a link planted there must not be
// followed.
bool inSharedDirectory(const char* path) {
  char directory[1024];
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    SCOPY(directory, ".");
  } else if (slash == path) {
    SCOPY(directory, "/");
  } else {
    size_t n = static_cast<size_t>(slash - path);
    // A directory name too long for the buffer cannot be checked, so it gets the stricter answer.
    if (n >= sizeof directory) return true;
    std::memcpy(directory, path, n);
    directory[n] = 0;
  }
  struct stat st;
  if (stat(directory, &st) != 0) return false;  // the open itself will fail
  return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

// ---- FDHandler ------------------------------------------------------------------

FDHandler& FDHandler::operator=(FDHandler&& other) noexcept {
  if (this != &other) {
    close();
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

bool FDHandler::close(bool) {
  if (fd < 0) return true;
  int r = ::close(fd);  // on Linux the descriptor is gone even when interrupted
  // Set whatever the result was: a second close() of the same number could hit a descriptor opened
  // elsewhere in the meantime.
  fd = -1;
  return r == 0;
}

void FDHandler::setFD(int newFD, bool cloexec) {
  // Taking the number already held must not close it, or the handler would keep a dead descriptor.
  // A newFD of -1 simply closes the handler.
  if (newFD != fd) close();
  fd = newFD;
  if (!cloexec || fd < 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) INTERNAL_ERROR();
}

int FDHandler::release() {
  int r = fd;
  fd = -1;
  return r;
}

// The flag belongs to the open file description, so duplicates of this descriptor see the change
// as well.
void FDHandler::setNonBlock(bool on) {
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int FDHandler::closedIoctl() const {
  INTERNAL_ERROR_IN("ioctl");
  return -1;
}

int FDHandler::waitForData(int microseconds) const {
  if (fd < 0) return -1;
  if (microseconds < 0) microseconds = 0;
  // ppoll() waits as select() does but takes any descriptor number.  An
  // interrupted wait goes on for the time that is left.
  long long deadline = monotonicUs() + microseconds;
  for (;;) {
    // Recomputed on each round, so repeated signals cannot lengthen the wait. With 250000
    // microseconds left the timespec is 0 s and 250000000 ns; once the deadline has passed it is
    // 0, and ppoll() just checks and returns.
    long long left = deadline - monotonicUs();
    if (left < 0) left = 0;
    struct timespec t = {static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    struct pollfd p = {fd, POLLIN, 0};
    int r = ppoll(&p, 1, &t, nullptr);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// ---- reading ----------------------------------------------------------------------

bool streamInFileOps::bin(void* buffer, int n) const {
  // Tested before the descriptor, so an empty read succeeds even on a closed handler.
  if (n == 0) return true;
  if (fd < 0 || n < 0 || !buffer) return false;
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = retryEINTR([&] { return read(fd, p, n); });
    // 0 is end of data and a negative value an error; both give false. Bytes read before that
    // point are already consumed from the stream, and part of the buffer may have been
    // overwritten.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<int>(r);
  }
  return true;
}

int streamInFileOps::binPart(void* buffer, int n) const {
  if (fd < 0) return -1;
  if (n < 0) n = 0;
  return static_cast<int>(retryEINTR([&] { return read(fd, buffer, n); }));
}

// A 0 from the xU functions may be a value from the stream or the sign of missing data; only the
// log tells them apart. A caller that needs to know should use bin() or any(), which return the
// outcome.
unsigned char streamInFileOps::xU8(const char* file, int line) const {
  unsigned char v;
  if (bin(&v, sizeof v)) return v;
  dmessage("ERROR", file, "xU8", line, "Not enough data in stream in %s line %d.", file, line);
  return 0;
}

unsigned short streamInFileOps::xU16(const char* file, int line) const {
  unsigned short v;
  if (bin(&v, sizeof v)) return v;
  dmessage("ERROR", file, "xU16", line, "Not enough data in stream in %s line %d.", file, line);
  return 0;
}

unsigned streamInFileOps::xU32(const char* file, int line) const {
  unsigned v;
  if (bin(&v, sizeof v)) return v;
  dmessage("ERROR", file, "xU32", line, "Not enough data in stream in %s line %d.", file, line);
  return 0;
}

// Reads a length in host byte order and then the text. Null stands for several outcomes: a zero
// length, a missing length, a refused length, no memory, or a text that ends early. The last of
// these and the zero length are not logged here.
char* streamInFileOps::newString(int line, const char* file, unsigned maxLength) const {
  unsigned n;
  if (!bin(&n, sizeof n)) {
    dmessage("ERROR", file, "newString", line, "Not enough data in stream in %s line %d.", file, line);
    return nullptr;
  }
  if (n == 0) return nullptr;
  // After a refusal the n bytes are still in the stream, so the next read would start inside the
  // string rather than behind it.
  if (n > maxLength) {
    // The length comes from the peer: never let it decide the allocation.
    dmessage("ERROR", file, "newString", line, "String of %u bytes is over the limit of %u in %s line %d.", n,
             maxLength, file, line);
    return nullptr;
  }
  // The addition is done in size_t, so on a 64-bit system even the largest unsigned length does
  // not wrap round to a tiny block.
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!block) {
    dmessage("ERROR", file, "newString", line, "Failed in %s line %d.", file, line);
    return nullptr;
  }
  for (size_t got = 0; got < n;) {
    size_t chunk = n - got;
    // bin() takes an int count, so a length that a large maxLength lets through is read in pieces
    // of at most 1 GiB.
    if (chunk > 0x40000000u) chunk = 0x40000000u;
    if (!bin(block + got, static_cast<int>(chunk))) {
      std::free(block);
      return nullptr;
    }
    got += chunk;
  }
  block[n] = 0;
  return block;
}

// ---- writing ----------------------------------------------------------------------

bool streamOutFileOps::bin(const void* data, int n) const {
  if (n == 0) return true;
  if (fd < 0 || n < 0 || !data) return false;
  const char* p = static_cast<const char*>(data);
  bool socket = true;
  while (n > 0) {
    ssize_t r;
    if (socket) {
      // A peer that went away must not kill the program with SIGPIPE.
      r = retryEINTR([&] { return ::send(fd, p, n, MSG_NOSIGNAL); });
      if (r < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      r = retryEINTR([&] { return write(fd, p, n); });
    }
    if (r <= 0) return false;
    p += r;
    n -= static_cast<int>(r);
  }
  return true;
}

bool streamOutFileOps::bin(streamOutOps& buffer) const {
  const char* data;
  int n = buffer.flush(&data);
  return bin(data, n);
}

int streamOutFileOps::printf(const char* format, ...) const {
  char text[10240];
  va_list args;
  va_start(args, format);
  int r = format ? std::vsnprintf(text, sizeof text, format, args) : -1;
  va_end(args);
  if (r <= 0) {
    INTERNAL_ERROR();
    return r;
  }
  // vsnprintf() returns the full length even when it had to cut the text. A text of 12000
  // characters therefore writes 10239 bytes, yet the function returns 12000.
  int n = r < static_cast<int>(sizeof text) ? r : static_cast<int>(sizeof text) - 1;
  if (!bin(text, n)) {
    INTERNAL_ERROR();
    return -1;
  }
  return r;
}

// ---- files ------------------------------------------------------------------------

bool streamInFile::open(const char* path, bool nonblock) {
  int f = path ? retryEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC | (nonblock ? O_NONBLOCK : 0)); })
               : -1;
  if (f < 0) {
    INTERNAL_ERROR();
    return false;
  }
  // Reached only with a good descriptor: a failed open leaves the one held before in place.
  setFD(f, false);
  return true;
}

bool streamInFile::openWithTimeout(const char* path, int t) {
  // The value reported for a null path, for which the loop never runs.
  int error = EINVAL;
  for (int attempt = 1; path && attempt <= 20; ++attempt) {
    int f = retryEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (f >= 0) {
      setFD(f, false);
      return true;
    }
    // Saved at once, because the sleep that follows may change errno before the report after the
    // last attempt.
    error = errno;
    // There is no sleep after the 20th attempt, so t = 5 means 19 pauses of 500 ms, about 9.5 s in
    // all.
    if (attempt < 20) mssleep(t * 100);
  }
  INTERNAL_ERROR_N(error);
  return false;
}

bool streamOutFile::open(const char* path, bool append, bool quiet, int mode) {
  int f = -1;
  if (path && path[0]) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // O_NOFOLLOW applies to the last part of the path only; links among the directories before it
    // are still followed.
    if (inSharedDirectory(path)) flags |= O_NOFOLLOW;
    f = retryEINTR([&] { return ::open(path, flags, mode); });
  }
  if (f < 0) {
    if (!quiet) INTERNAL_ERROR();
    return false;
  }
  setFD(f, false);
  return true;
}

bool streamOutFile::open2(const char* directory, const char* name, bool append) {
  char path[1024];
  int n = std::snprintf(path, sizeof path, "%s/%s", directory ? directory : "", name ? name : "");
  if (n < 0 || n >= static_cast<int>(sizeof path)) {  // a cut path would name another file
    INTERNAL_ERROR();
    return false;
  }
  return open(path, append, false);
}

// ---- streamIOFileOps ----------------------------------------------------------------

streamIOFileOps::~streamIOFileOps() {
  // The input side lets go first; the output side closes the descriptor.
  if (in.getFD() == out.getFD()) in.release();
}

void streamIOFileOps::close() {
  if (in.getFD() == out.getFD()) in.release();
  out.close();
  in.close();
}

void streamIOFileOps::setFD(int newFD, bool cloexec) {
  // Taking the descriptor already held must be a no-op: close() below would close it before the
  // two sides could take it again.
  if (newFD >= 0 && newFD == in.getFD() && newFD == out.getFD()) return;
  close();
  in.setFD(newFD, cloexec);
  // The close-on-exec flag belongs to the descriptor, so setting it through the input side was
  // enough.
  out.setFD(newFD, false);
}

void streamIOFileOps::takeCopyOf(const streamIOFileOps& other) {
  if (other.in.getFD() != other.out.getFD()) INTERNAL_ERROR_IN("streamIOFileOps");
  int source = other.in.getFD();
  // Copying a closed object leaves this one closed, without a report.
  if (source < 0) return;
  // The copy owns a duplicate, so that each object closes only its own.
  int copy = fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    INTERNAL_ERROR_IN("streamIOFileOps");
    return;
  }
  setFD(copy, false);
}

streamIOFileOps::streamIOFileOps(const streamIOFileOps& other) { takeCopyOf(other); }

streamIOFileOps& streamIOFileOps::operator=(const streamIOFileOps& other) {
  if (this != &other) {
    close();
    takeCopyOf(other);
  }
  return *this;
}

// The members start out at -1, so the close() inside the assignment finds nothing to close.
streamIOFileOps::streamIOFileOps(streamIOFileOps&& other) noexcept { *this = std::move(other); }

streamIOFileOps& streamIOFileOps::operator=(streamIOFileOps&& other) noexcept {
  if (this == &other) return *this;
  close();
  if (other.in.getFD() == other.out.getFD()) {
    // Both sides of other must let go before this object takes the descriptor, so that other ends
    // up closed and its destructor leaves the number alone.
    int f = other.in.release();
    other.out.release();
    setFD(f, false);
  } else {
    in = std::move(other.in);
    out = std::move(other.out);
  }
  return *this;
}

// ---- unix-domain sockets ----------------------------------------------------------

bool streamIOFileUNUXDOMSock::openWait(const char* path, int milliseconds) {
  sockaddr_un address;
  socklen_t length;
  if (!unixAddress(path, address, length)) {
    INTERNAL_ERROR();
    return false;
  }
  // A local owner: each early return below closes the socket, and this object keeps its previous
  // descriptor until the connection stands.
  FDHandler s;
  s.setFD(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), false);
  if (!s.isOpen()) {
    INTERNAL_ERROR();
    return false;
  }
  // At least 1 ms, so that the countdown always makes progress. With 25 ms the step is 2: left
  // falls from 25 to -1 in 13 sleeps, which makes 14 tries. With 0 ms there is one try.
  int step = milliseconds / 10 > 0 ? milliseconds / 10 : 1;
  for (int left = milliseconds;;) {
    int r = ::connect(s.getFD(), reinterpret_cast<sockaddr*>(&address), length);
    // EISCONN means that the socket is connected already, which is the wanted outcome. Other
    // errors are retried until the time is used up, whatever their cause.
    if (r == 0 || errno == EISCONN) break;
    if (left <= 0) return false;  // s closes the socket
    mssleep(step);
    left -= step;
  }
  setFD(s.release(), false);
  return true;
}

bool streamInFileUNUXDOMSock::accept(int listeningFD) {
  int s = retryEINTR([&] { return accept4(listeningFD, nullptr, nullptr, SOCK_CLOEXEC); });
  if (s < 0) return false;
  setFD(s, false);
  return true;
}

// A unix-domain socket of the given type bound to path, close-on-exec,
// listening with backlog when that is 0 or more.  -1 on any failure.
static int boundUnixSocket(const char* path, int type, int backlog) {
  sockaddr_un address;
  socklen_t length;
  if (!unixAddress(path, address, length)) return -1;
  int s = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (backlog >= 0 && ::listen(s, backlog) != 0)) {
    // close() may overwrite errno, and streamUNUXDOMSock_listener::open() decides by EADDRINUSE
    // whether to look for a stale socket.
    const int error = errno;
    ::close(s);
    errno = error;
    return -1;
  }
  return s;
}

// Whether path is a stream socket that nobody listens on any more (its
// program was killed before it could remove it): a connect is refused.
static bool staleUnixSocket(const char* path) {
  struct stat st;
  // bind() reports EADDRINUSE for any kind of existing file, so this test keeps ordinary files and
  // links from being taken for dead sockets.
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un address;
  socklen_t length;
  if (!unixAddress(path, address, length)) return false;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int result = retryEINTR([&] { return ::connect(s, reinterpret_cast<sockaddr*>(&address), length); });
  // Must be evaluated before the close below, which may change errno.
  const bool refused = result != 0 && errno == ECONNREFUSED;
  ::close(s);
  return refused;
}

bool streamUNUXDOMSock_listener::open(const char* path) {
  // A failed attempt stores -1, so fd < 0 serves as the failure test from here on.
  setFD(boundUnixSocket(path, SOCK_STREAM, 2), false);
  // A socket left by a killed program is taken over; one that still has
  // a listener is not.
  if (fd < 0 && errno == EADDRINUSE && staleUnixSocket(path) && unlink(path) == 0)
    setFD(boundUnixSocket(path, SOCK_STREAM, 2), false);
  if (fd < 0) {
    INTERNAL_ERROR();
    return false;
  }
  return true;
}

// Both sides of the new client object share the one accepted descriptor; deleting the object
// closes it.
streamIOFileUNUXDOMSock* streamUNUXDOMSock_listener::accept() {
  int s = fd < 0 ? -1 : retryEINTR([&] { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
  if (s < 0) {
    INTERNAL_ERROR();
    return nullptr;
  }
  streamIOFileUNUXDOMSock* client = new streamIOFileUNUXDOMSock;
  client->setFD(s, false);
  return client;
}

bool streamUNUXDOMSock_datagram::open(const char* path) {
  // A negative backlog skips listen(), which datagram sockets do not support. Unlike the stream
  // listener, an address in use is just a failure here.
  setFD(boundUnixSocket(path, SOCK_DGRAM, -1), false);
  if (fd < 0) {
    INTERNAL_ERROR();
    return false;
  }
  return true;
}

int streamUNUXDOMSock_datagram::recv(void* buffer, int n) const {
  if (fd < 0) return -1;
  // Bytes of a datagram beyond n are dropped by the kernel; they do not turn up in the next call.
  return static_cast<int>(retryEINTR([&] { return ::recv(fd, buffer, n < 0 ? 0 : n, 0); }));
}

// ---- streamInUDS_Single -------------------------------------------------------------

bool streamInUDS_Single::open(const char* path) {
  sockaddr_un address;
  socklen_t length;
  // socketPath is shorter than sun_path, so its size sets the limit here; it must hold the whole
  // path for the destructor to remove the right file.
  if (!path || std::strlen(path) >= sizeof socketPath || !unixAddress(path, address, length)) {
    INTERNAL_ERROR();
    return false;
  }
  FDHandler s;
  s.setFD(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), false);
  if (!s.isOpen()) {
    INTERNAL_ERROR_N(errno);
    return false;
  }
  // bind() fails on an existing entry, so it is removed first, whether or not another program
  // still listens on it. The socket was created before this step, so a failure there leaves the
  // old file untouched.
  if (pathExists(path)) {
    dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "%s exist.", path);
    if (unlink(path) != 0) {
      INTERNAL_ERROR_N(errno);
      return false;
    }
  }
  if (::bind(s.getFD(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    INTERNAL_ERROR_N(errno);
    return false;
  }
  if (::listen(s.getFD(), 5) != 0) {
    INTERNAL_ERROR_N(errno);
    return false;
  }
  listener.setFD(s.release(), false);
  // Recorded last: after a failed open the destructor has no new path to remove.
  SCOPY(socketPath, path);
  return true;
}

// Adds the listener, not the connection, to the set. highest is raised to the largest descriptor
// so far; select() needs that value plus 1.
void streamInUDS_Single::markUsedFD(fd_set& set, int& highest) const {
  int f = listener.getFD();
  if (f < 0) return;
  if (f >= FD_SETSIZE) {  // FD_SET would write outside the set
    INTERNAL_ERROR_N(f);
    return;
  }
  FD_SET(f, &set);
  if (f > highest) highest = f;
}

bool streamInUDS_Single::checkUsedFD(const fd_set& set) {
  int f = listener.getFD();
  // The range is tested before FD_ISSET, which would otherwise read outside the set.
  if (f < 0 || f >= FD_SETSIZE || !FD_ISSET(f, &set)) return false;
  int s = retryEINTR([&] { return accept4(f, nullptr, nullptr, SOCK_CLOEXEC); });
  if (s < 0) {
    INTERNAL_ERROR_N(errno);
    return false;
  }
  // Closes the previous client, if there was one, and only after the new one has been accepted.
  connection.setFD(s, false);
  return true;
}

streamInUDS_Single::~streamInUDS_Single() {
  // The file goes while the listener is still open, so a client never finds a path whose server
  // has already closed.
  removeIfExists(socketPath);
  listener.close();
  connection.close();
}

// ---- FIFOs ---------------------------------------------------------------------------

namespace {

// FIFOs are private to the programs that make them.
constexpr mode_t FIFO_MODE = 0600;

// Opens a FIFO that this program made or checked; never through a link.
int openFifo(const char* path, int access, bool blocking) {
  return retryEINTR(
      [&] { return ::open(path, access | O_CLOEXEC | O_NOFOLLOW | (blocking ? 0 : O_NONBLOCK)); });
}

}  // namespace

bool streamInNamedPipe::open(const char* path, bool blocking) {
  if (!path || !path[0] || std::strlen(path) >= sizeof pipePath) {
    INTERNAL_ERROR();
    return false;
  }
  if (pathExists(path)) {
    dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "%s exist.", path);
    if (unlink(path) != 0) {
      INTERNAL_ERROR_N(errno);
      return false;
    }
  }
  if (mkfifo(path, FIFO_MODE) != 0) {
    INTERNAL_ERROR_N(errno);
    return false;
  }
  int f = openFifo(path, O_RDONLY, blocking);
  if (f < 0) {
    INTERNAL_ERROR();
    return false;
  }
  setFD(f, false);
  // The flag was wanted for the open only; later reads wait for data again. While no writer has
  // the FIFO open, a read gives 0, which bin() takes for the end of data.
  if (!blocking) setNonBlock(false);
  SCOPY(pipePath, path);
  return true;
}

streamInNamedPipe::~streamInNamedPipe() {
  removeIfExists(pipePath);
  close();
}

streamIONamedPipe::streamIONamedPipe() : parent(false) { name[0] = inPath[0] = outPath[0] = 0; }

bool streamIONamedPipe::construct(const char* baseName, bool parentSide) {
  // 59 characters plus the 4 of a suffix such as "-c2p" and the final 0 fill the 64-byte path
  // arrays exactly. A longer suffix needs a lower limit here.
  if (!baseName || !baseName[0] || std::strlen(baseName) > 59) {
    INTERNAL_ERROR();
    return false;
  }
  SCOPY(name, baseName);
  parent = parentSide;
  SCOPY(inPath, name);
  SCAT(inPath, parent ? "-c2p" : "-p2c");
  SCOPY(outPath, name);
  SCAT(outPath, parent ? "-p2c" : "-c2p");
  return true;
}

bool streamIONamedPipe::create() const {
  for (const char* path : {inPath, outPath}) {
    if (pathExists(path)) {
      // An entry that is already there is kept and logged, and does not count as a failure.
      dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "Pipe %s exists?", path);
    } else if (mkfifo(path, FIFO_MODE) != 0) {
      INTERNAL_ERROR();
      return false;
    }
  }
  return pathExists(inPath) && pathExists(outPath);
}

bool streamIONamedPipe::open(bool blocking) {
  if (!name[0]) {
    INTERNAL_ERROR();
    return false;
  }
  int inFD = -1, outFD = -1;
  // Both programs open the c2p FIFO first and p2c second, one as reader and the other as writer.
  // If each began with its own input, two blocking opens would wait on different FIFOs for ever.
  // Keep the two branches mirrored.
  if (parent) {
    inFD = openFifo(inPath, O_RDONLY, blocking);
    if (inFD >= 0) outFD = openFifo(outPath, O_WRONLY, blocking);
  } else {
    outFD = openFifo(outPath, O_WRONLY, blocking);
    if (outFD >= 0) inFD = openFifo(inPath, O_RDONLY, blocking);
  }
  if (inFD < 0 || outFD < 0) {
    INTERNAL_ERROR();
    // The raw descriptors have no owner until the setFD() calls below, so they are closed by hand
    // here.
    if (inFD >= 0) ::close(inFD);
    if (outFD >= 0) ::close(outFD);
    return false;
  }
  in.setFD(inFD, false);
  out.setFD(outFD, false);
  if (!blocking) {
    in.setNonBlock(false);
    out.setNonBlock(false);
  }
  return true;
}

bool streamIONamedPipe::remove() const {
  for (const char* path : {inPath, outPath}) {
    if (path[0] && pathExists(path) && unlink(path) != 0) {
      INTERNAL_ERROR();
      return false;
    }
  }
  return true;
}

// ---- TCP --------------------------------------------------------------------------------

bool streamTCP::connect(unsigned address, int port, bool quiet) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    INTERNAL_ERROR();
    return false;
  }
  // Each call works on a fresh socket and closes the one held before, which is what lets
  // connectWithTimeout() simply call again.
  setFD(s, false);
  sockaddr_in a = inetAddress(address, port);
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = errno;
    if (error == EINTR) {
      // The connection goes on in the background: wait for its outcome.
      struct pollfd p = {fd, POLLOUT, 0};
      if (retryEINTR([&] { return poll(&p, 1, -1); }) < 0) {
        error = errno;
      } else {
        // getsockopt() overwrites the EINTR in error with the outcome of the connection, 0 when it
        // succeeded.
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    if (!quiet)
      dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "Conection with %s:%d failed, errno %d.", intoa(address),
               port, error);
    return false;
  }
  int on = 1;
  // A failure here is reported but does not undo the connection; small sends may then be held back
  // by the kernel.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) INTERNAL_ERROR();
  return true;
}

bool streamTCP::connectWithTimeout(unsigned address, int port, int seconds) {
  // Measured on the monotonic clock, so that a change of the time of day
  // cannot stretch or cut the budget.
  long long start = monotonicMs();
  for (;;) {
    if (connect(address, port, false)) return true;
    // Checked after an attempt, so there is at least one even with 0 seconds. A connect that
    // blocks for long is not cut short and can overrun the budget. The LL factor keeps the product
    // from overflowing an int.
    if (monotonicMs() - start > seconds * 1000LL) return false;
    mssleep(100);
  }
}

bool streamTCP::listen(int port, int backlog) {
  setFD(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), false);
  sockaddr_in a = inetAddress(htonl(INADDR_ANY), port);
  // Address reuse: an earlier connection of this port in TIME_WAIT (the
  // process that held it restarted) must not keep the port from listening.
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    // The caller reads errno to learn the reason, and close() may change it.
    const int error = errno;
    close();
    errno = error;
    return false;
  }
  return true;
}

bool streamTCP::accept(int listeningFD, unsigned& address) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  int s = retryEINTR([&] {
    // accept4() writes the length back, so it is set afresh before each repeated call.
    len = sizeof a;
    return accept4(listeningFD, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  });
  if (s < 0) return false;
  setFD(s, false);
  address = a.sin_addr.s_addr;
  return true;
}

namespace {
// Set while send() logs its warnings: a log sink that sends its lines over a
// TCP stream must not make a nested send log again.
bool s_sendIsLogging = false;

void logPartialSends(int count) {
  // A nested call drops its count; the outer loop goes on with its own messages.
  if (count == 0 || s_sendIsLogging) return;
  s_sendIsLogging = true;
  for (int i = 0; i < count; ++i) amessage("WARNING: failed to send all data in single packet.");
  s_sendIsLogging = false;
}
}  // namespace

bool streamTCP::send(const void* data, int n) {
  if (fd < 0) return false;
  if (n < 1) return true;
  const char* p = static_cast<const char*>(data);
  int partial = 0;
  while (n > 0) {
    ssize_t r = retryEINTR([&] { return ::send(fd, p, n, MSG_NOSIGNAL); });
    if (r <= 0) {
      int error = r < 0 ? errno : 0;
      // Closed before anything is logged: a log sink that writes to this same stream then gets
      // false at once instead of failing here again.
      close();
      logPartialSends(partial);
      amessage("Close TCP connection while sending data, errno %d.", error);
      return false;
    }
    // Counts each call that took less than what was left. 10000 bytes sent as 4000, 3500 and 2500
    // count 2, since the last call took all that remained.
    if (r < n) ++partial;
    p += r;
    n -= static_cast<int>(r);
  }
  // Only now, with the whole message out: a log line sent over this same
  // stream cannot land in the middle of it.
  logPartialSends(partial);
  return true;
}

bool streamTCP::send(streamOutOps& buffer) {
  const char* data;
  int n = buffer.flush(&data);
  return send(data, n);
}

bool streamTCP::recv(void* buffer, int n, bool quiet) {
  if (fd < 0) return false;
  if (n < 1) return true;
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = retryEINTR([&] { return ::recv(fd, p, n, 0); });
    if (r <= 0) {
      // Errno 0 in the log line means that the peer closed the connection in the ordinary way;
      // other values are real errors.
      int error = r < 0 ? errno : 0;
      close();
      if (!quiet) amessage("Close TCP connection while receiving data, errno %d.", error);
      return false;
    }
    p += r;
    n -= static_cast<int>(r);
  }
  return true;
}

int streamTCP::recvPart(void* buffer, int n) {
  if (fd < 0) return -1;
  ssize_t r = retryEINTR([&] { return ::recv(fd, buffer, n < 0 ? 0 : n, 0); });
  // Only an error closes the stream. A result of 0 is passed on, and the caller decides what to do
  // with the stream then.
  if (r < 0) {
    int error = errno;
    close();
    amessage("Close TCP connection while receiving data, errno %d.", error);
    return -1;
  }
  return static_cast<int>(r);
}

// Data still waiting to be sent is discarded when the connection is reset, so this suits only
// connections whose last bytes no longer matter.
void streamTCP::setLinger() {
  struct linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) INTERNAL_ERROR();
}

// idle and interval are in seconds. With idle 60, interval 10 and count 5, a silent peer is given
// up after about 60 + 5 x 10 = 110 s. The first option that fails stops the chain, and those after
// it stay unset.
void streamTCP::runKeepAlive(int idle, int interval, int count) {
  if (fd < 0) {
    INTERNAL_ERROR();
    return;
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
    INTERNAL_ERROR();
}

// ---- UDP --------------------------------------------------------------------------------

bool streamUDP::socket() {
  if (fd >= 0) return true;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    INTERNAL_ERROR();
    return false;
  }
  setFD(s, false);
  return true;
}

bool streamUDP::bind(unsigned hostAddress, int port) {
  if (!socket()) return false;
  // The address is in host order here, unlike in sendTo() and sendBroadcast(), which take it in
  // network order and do not swap it.
  sockaddr_in a = inetAddress(htonl(hostAddress), port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    INTERNAL_ERROR();
    return false;
  }
  return true;
}

bool streamUDP::sendTo(unsigned address, int port, const void* data, int n, bool quiet) {
  if (!socket()) return false;
  sockaddr_in a = inetAddress(address, port);
  ssize_t r = n < 0 ? -1 : retryEINTR([&] {
    return ::sendto(fd, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  });
  if (r != n) {
    if (!quiet) INTERNAL_ERROR();
    return false;
  }
  return true;
}

bool streamUDP::sendBroadcast(unsigned address, unsigned netmask, int port, const void* data, int n) {
  if (!socket()) return false;
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    INTERNAL_ERROR();
    return false;
  }
  // Sets every host bit. This works byte by byte, so address and netmask just need the same order:
  // an address byte of 10 stays 10 under a mask byte of 255 and becomes 255 under a mask byte of
  // 0.
  sockaddr_in a = inetAddress(address | ~netmask, port);
  ssize_t r = n < 0 ? -1 : retryEINTR([&] {
    return ::sendto(fd, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  });
  if (r != n) {
    INTERNAL_ERROR();
    return false;
  }
  return true;
}

// Applies to each later recv() on this socket, which then gives -1 when the time runs out. Two
// zeros mean waiting without limit.
bool streamUDP::recvTimeout(int seconds, int microseconds) {
  if (!socket()) return false;
  struct timeval t;
  t.tv_sec = seconds;
  t.tv_usec = microseconds;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) {
    INTERNAL_ERROR();
    return false;
  }
  return true;
}

int streamUDP::recv(void* buffer, int n, unsigned* address, int* port) {
  if (!socket()) return -1;
  sockaddr_in a;
  socklen_t len = sizeof a;
  ssize_t r = retryEINTR([&] {
    len = sizeof a;
    return ::recvfrom(fd, buffer, n < 0 ? 0 : n, 0, reinterpret_cast<sockaddr*>(&a), &len);
  });
  // After an error, a time-out or an empty datagram, *address and *port keep their old values.
  if (r > 0) {
    if (address) *address = a.sin_addr.s_addr;
    if (port) *port = a.sin_port;  // network byte order, as in the header
  }
  return static_cast<int>(r);
}
