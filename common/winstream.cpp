/*
 * Wraps Winsock sockets and runtime file descriptors in streams that share one owned handle, fd,
 * which is INVALID_SOCKET while closed. The TCP part makes or accepts a connection and then loops
 * until whole buffers are sent or received, closing itself on a transport error. The UDP part
 * creates its socket on first need. The file part writes to a temporary that commit() hands to
 * replaceFile to become the target; closing before that discards it. New handles are taken through
 * setFD, which first closes the old one.
 */
#include "winstream.h"

#include <fcntl.h>
#include <io.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "internalError.h"
#include "replaceFile.h"
#include "vkcLog.h"
#include "win32text.h"

namespace win {

namespace {

constexpr int kFormatBuffer = 10240;
constexpr int kPathUnits = 1023;

sockaddr_in inetAddress(unsigned address, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

bool setBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// Waits up to timeoutMs for a started connect to finish; true when it did
// without an error.
bool connectFinished(SOCKET s, int timeoutMs) {
  // Winsock reports a connect that succeeded in the write set and one that failed in the except
  // set, so both are watched. A result of 0 is the time-out. For 300 ms the wait is 0 s and 300000
  // microseconds; for 1500 ms it is 1 s and 500000.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval wait{timeoutMs / 1000, timeoutMs % 1000 * 1000};
  if (select(0, nullptr, &writable, &failed, &wait) != 1 || !FD_ISSET(s, &writable)) return false;
  int error = 0;
  int size = sizeof error;
  return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

// Runs attempt now and, while it fails, every 30 ms up to retries more times.
template <class Attempt>
bool withRetries(int retries, Attempt attempt) {
  // The count excludes the first try: retries of 10 allows 11 attempts with 10 sleeps between
  // them, and none after the last failure.
  for (int i = 0;; ++i) {
    if (attempt()) return true;
    if (i >= retries) return false;
    Sleep(replaceFile::kRetryMs);
  }
}

}  // namespace

// ---- FDHandler ----------------------------------------------------------------------

void FDHandler::close() {
  if (fd == INVALID_SOCKET) return;
  // Sockets and runtime descriptors are separate kinds of handle, so each needs its own closing
  // call.
  if (isSocket)
    closesocket(fd);
  else
    _close(static_cast<int>(fd));
  // Marks the stream closed, which makes a second close, such as the destructor's after an
  // explicit one, do nothing.
  fd = INVALID_SOCKET;
}

void FDHandler::setFD(SOCKET newFD) {
  close();
  fd = newFD;
}

unsigned short FDHandler::localPort() const {
  if (!isSocket || fd == INVALID_SOCKET) return 0;
  sockaddr_in a{};
  int size = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

// ---- streamTCP ----------------------------------------------------------------------

bool streamTCP::connectWithTimeout(unsigned address, unsigned short port, int timeoutMs) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  sockaddr_in to = inetAddress(address, port);
  bool connected = false;
  // WSAEWOULDBLOCK is the normal answer of a non-blocking connect still under way; another error
  // ends the try at once, without waiting.
  if (setBlocking(s, false)) {
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
      connected = true;
    else if (WSAGetLastError() == WSAEWOULDBLOCK)
      connected = connectFinished(s, timeoutMs);
  }
  // The socket stays in the local s until it is connected and blocking again. send and recv rely
  // on blocking mode, since they treat WSAEWOULDBLOCK like any other error and would close the
  // stream.
  if (!connected || !setBlocking(s, true)) {
    closesocket(s);
    return false;
  }
  BOOL noDelay = TRUE;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay) != 0)
    reportInternalError(WSAGetLastError());
  setFD(s);
  return true;
}

namespace {

void reportConnectDefault(int, int errorNumber, const char*) { reportInternalError(errorNumber); }

}  // namespace

streamConnectReportFn g_streamConnectReport = &reportConnectDefault;

bool streamTCP::connect(unsigned address, unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    g_streamConnectReport(kConnectSocket, WSAGetLastError(), nullptr);
    return false;
  }
  // From here the stream owns the socket, so the failure return below needs no closesocket.
  setFD(s);
  sockaddr_in to = inetAddress(address, port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // Saved at once, because later calls could replace the thread's last error before it is
    // reported.
    const int error = WSAGetLastError();
    char dotted[16];
    iptoa(address, dotted);
    char message[128];
    std::snprintf(message, sizeof message, "Conection with %s:%d failed, errno %d.", dotted, port, error);
    g_streamConnectReport(kConnectFailed, error, message);
    return false;
  }
  BOOL noDelay = TRUE;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay) != 0)
    g_streamConnectReport(kConnectNoDelay, WSAGetLastError(), nullptr);
  return true;
}

bool streamTCP::accept(const FDHandler& listener, unsigned* peer) {
  sockaddr_in from{};
  int size = sizeof from;
  SOCKET s = ::accept(listener.getFD(), reinterpret_cast<sockaddr*>(&from), &size);
  // A failed accept returns before setFD, so the stream keeps the connection it had and *peer is
  // unchanged.
  if (s == INVALID_SOCKET) return false;
  setFD(s);
  if (peer) *peer = from.sin_addr.s_addr;
  return true;
}

bool streamTCP::listen(unsigned short port, unsigned address) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  // Taken before bind and listen, so a failure of either leaves the new socket with the stream
  // until its next setFD or close.
  setFD(s);
  sockaddr_in local = inetAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(s, 0x7fffffff) != 0) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  return true;
}

bool streamTCP::send(const void* buffer, int length) {
  if (!isOpen()) return false;
  if (length < 1) return true;
  const char* p = static_cast<const char*>(buffer);
  for (;;) {
    int n = ::send(fd, p, length, 0);
    if (n <= 0) {
      // A count of 0 is no Winsock error, so 0 is logged instead of a stale error number. The
      // number is fetched before close(), which could change it.
      logPrintf("Close TCP connection while sending data, errno %d.", n == 0 ? 0 : WSAGetLastError());
      close();
      return false;
    }
    // If 600 of 1000 bytes were taken, p moves on by 600 and the next round offers the remaining
    // 400.
    p += n;
    length -= n;
    if (length == 0) return true;
    logPrintf("WARNING: failed to send all data in single packet.");
  }
}

bool streamTCP::recv(void* buffer, int length) {
  if (!isOpen()) return false;
  char* p = static_cast<char*>(buffer);
  // TCP keeps no message boundaries, so one receive may return only part of what the peer sent;
  // the loop gathers the pieces until length reaches 0.
  while (length > 0) {
    int n = ::recv(fd, p, length, 0);
    if (n <= 0) {
      logPrintf("Close TCP connection while receiving data, errno %d.", n == 0 ? 0 : WSAGetLastError());
      close();
      return false;
    }
    p += n;
    length -= n;
  }
  return true;
}

int streamTCP::recvPart(char (&buffer)[kPart]) {
  if (!isOpen()) return -1;
  int n = ::recv(fd, buffer, kPart, 0);
  if (n < 0) {
    logPrintf("Close TCP connection while receiving data, errno %d.", WSAGetLastError());
    close();
    return -1;
  }
  // A count of 0, the peer's close, is returned with the stream still open, unlike in recv; the
  // caller has to close it.
  return n;
}

bool streamTCP::runKeepAlive() {
  if (!isOpen()) {
    reportInternalError(WSAENOTSOCK);
    return false;
  }
  tcp_keepalive settings{1, 1000, 100};
  DWORD returned = 0;
  if (WSAIoctl(fd, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr) != 0) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  return true;
}

// ---- streamUDP ----------------------------------------------------------------------

bool streamUDP::socket() {
  // An existing socket is kept, so the port given by bind() also serves later sends and receives.
  if (isOpen()) return true;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  setFD(s);
  return true;
}

bool streamUDP::bind(unsigned short port, unsigned address) {
  if (!socket()) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  sockaddr_in local = inetAddress(address, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  return true;
}

int streamUDP::sendBroadcast(unsigned mask, unsigned address, unsigned char byte, unsigned short port) {
  if (!socket()) {
    reportInternalError(WSAGetLastError());
    return -1;
  }
  BOOL on = TRUE;
  // Winsock refuses a send to a broadcast address unless this option is on.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    reportInternalError(WSAGetLastError());
    return -1;
  }
  sockaddr_in to = inetAddress(broadcastAddress(mask, address), port);
  int n = ::sendto(fd, reinterpret_cast<const char*>(&byte), 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n != 1) reportInternalError(WSAGetLastError());
  return n;
}

int streamUDP::recv(char (&buffer)[kDatagram], unsigned* sender) {
  if (!socket()) {
    reportInternalError(WSAGetLastError());
    return -1;
  }
  sockaddr_in from{};
  int size = sizeof from;
  int n = ::recvfrom(fd, buffer, kDatagram, 0, reinterpret_cast<sockaddr*>(&from), &size);
  // An empty datagram gives 0 and leaves *sender unchanged, as an error does. An error neither
  // closes the socket nor is reported here.
  if (n > 0 && sender) *sender = from.sin_addr.s_addr;
  return n;
}

// ---- file streams --------------------------------------------------------------------

bool streamOutFileOps::bin(const void* buffer, int length) {
  if (!isOpen()) return false;
  if (length < 1) return true;
  return replaceFile::writeAll(static_cast<int>(fd), buffer, length) == 0;
}

int streamOutFileOps::printf(const char* format, ...) {
  char text[kFormatBuffer];
  int n = -1;
  if (format) {
    va_list args;
    va_start(args, format);
    n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // The text and its 0 must stay below the buffer's size.
  if (n <= 0 || n + 1 >= kFormatBuffer) {
    // The longest text accepted is 10238 bytes: at 10239, n + 1 equals kFormatBuffer and the text
    // is refused. vsnprintf returns the full length wanted, so a cut text is noticed and never
    // written.
    reportInternalError(EINVAL);
    return n == 0 ? 0 : -1;
  }
  if (!bin(text, n)) {
    reportInternalError(errno);
    return -1;
  }
  return n;
}

bool streamOutFile::open(const unsigned short* path, bool quiet) {
  // Discards an unfinished file together with its temporary. It must come before setFD, whose own
  // close is the base class's and would leave the temporary behind.
  close();
  if (!path || !*path) {
    if (!quiet) reportInternalError(EINVAL);
    return false;
  }
  m_target = path;
  m_temp = replaceFile::tempPathFor(m_target);
  m_retries = 0;
  int descriptor = replaceFile::openTemp(m_temp, _O_TEXT);
  if (descriptor < 0) {
    if (!quiet) reportInternalError(errno);
    return false;
  }
  setFD(static_cast<SOCKET>(descriptor));
  return true;
}

bool streamOutFile::open2(const unsigned short* folder, const unsigned short* name) {
  wideString path;
  if (folder) path = folder;
  path.push_back('\\');
  if (name) path += name;
  if (!folder || !name || path.size() > kPathUnits) {
    reportInternalError(EINVAL);
    return false;
  }
  // Each try is quiet, so a start that fails every time gives one report and not one for each try.
  if (!withRetries(replaceFile::kRetries, [&] { return open(path.c_str(), true); })) {
    reportInternalError(errno);
    return false;
  }
  // Set after open() has succeeded, because open() resets it to 0; commit() passes it on as the
  // retry count.
  m_retries = replaceFile::kRetries;
  return true;
}

bool streamOutFile::commit(replaceFile::Durability durability) {
  if (!isOpen()) {
    reportInternalError(EBADF);
    return false;
  }
  int descriptor = static_cast<int>(fd);
  fd = INVALID_SOCKET;  // commit closes it
  int error = replaceFile::commit(descriptor, m_temp, m_target, m_retries, durability);
  m_temp.clear();
  if (error) {
    reportInternalError(error);
    return false;
  }
  return true;
}

void streamOutFile::close() {
  if (isOpen()) {
    int descriptor = static_cast<int>(fd);
    // Cleared because discard is handed the descriptor; the base destructor, which runs after this
    // close, then finds nothing left to close.
    fd = INVALID_SOCKET;
    replaceFile::discard(descriptor, m_temp);
  }
  m_temp.clear();
}

}  // namespace win
