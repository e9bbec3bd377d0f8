/*
 * Opens named message channels over either of two transports and hides the choice behind the
 * virtualChannel interface. The virtualChannelOpen, Read, Write and Close functions work on a
 * caller's handle and get new channels through g_virtualChannelOpen, a pointer shared by the whole
 * process. The session transport passes each call on to functions looked up in wtsapi32.dll. The
 * stream transport puts a two-byte length before each message and gives the connection up once
 * that framing is lost. streamChannelEnd speaks the same framing from the accepting side, with the
 * channel name as the first frame.
 */
#include <winsock2.h>
#include <windows.h>

#include "vkc/links/virtualChannel.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "winstream.h"

namespace {

// ---- the session's channels ----------------------------------------------------------

// The WTSVirtualChannel calls as wtsapi32.dll exports them.
typedef HANDLE(WINAPI* wtsOpenFn)(HANDLE server, DWORD session, LPSTR name);
typedef BOOL(WINAPI* wtsWriteFn)(HANDLE channel, PCHAR buffer, ULONG length, PULONG written);
typedef BOOL(WINAPI* wtsReadFn)(HANDLE channel, ULONG timeout, PCHAR buffer, ULONG size, PULONG read);
typedef BOOL(WINAPI* wtsCloseFn)(HANDLE channel);

constexpr HANDLE kCurrentServer = nullptr;
// Together with the null server this has the value of WTS_CURRENT_SESSION, all 32 bits set.
constexpr DWORD kCurrentSession = static_cast<DWORD>(-1);

struct wtsCalls {
  wtsOpenFn open = nullptr;
  wtsWriteFn write = nullptr;
  wtsReadFn read = nullptr;
  wtsCloseFn close = nullptr;
  // All four or nothing: openSessionVirtualChannel tests this before it makes a sessionChannel,
  // which then calls the pointers without a test of its own.
  bool usable() const { return open && write && read && close; }
};

template <class Fn>
Fn lookUp(HMODULE library, const char* name) {
  // An export that is not found comes back as null and makes usable() false.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Loaded once and kept for the run.
const wtsCalls& sessionCalls() {
  // The static is initialised once even when several threads come here first. A failed load is
  // kept too, so later opens fail without trying again.
  static const wtsCalls calls = [] {
    wtsCalls c;
    HMODULE library = LoadLibraryW(L"wtsapi32.dll");
    if (!library) return c;
    c.open = lookUp<wtsOpenFn>(library, "WTSVirtualChannelOpen");
    c.write = lookUp<wtsWriteFn>(library, "WTSVirtualChannelWrite");
    c.read = lookUp<wtsReadFn>(library, "WTSVirtualChannelRead");
    c.close = lookUp<wtsCloseFn>(library, "WTSVirtualChannelClose");
    return c;
  }();
  return calls;
}

// Owns the handle; a null m_handle means closed, after which read and write return -1.
class sessionChannel : public virtualChannel {
 public:
  explicit sessionChannel(HANDLE handle) : m_handle(handle) {}
  ~sessionChannel() override { close(); }

  int write(const void* bytes, int count) override {
    if (!m_handle || count < 0 || !bytes) return -1;
    ULONG written = 0;
    // The call takes a non-const pointer, hence the const_cast.
    if (!sessionCalls().write(m_handle, static_cast<PCHAR>(const_cast<void*>(bytes)), static_cast<ULONG>(count),
                              &written))
      return -1;
    return static_cast<int>(written);
  }
  int read(void* buffer, int size, DWORD timeoutMs) override {
    if (!m_handle || size <= 0 || !buffer) return -1;
    ULONG got = 0;
    if (!sessionCalls().read(m_handle, timeoutMs, static_cast<PCHAR>(buffer), static_cast<ULONG>(size), &got))
      return -1;
    // The session's channels report a time-out as success with no bytes.
    return got > 0 ? static_cast<int>(got) : -1;
  }
  bool close() override {
    if (!m_handle) return true;
    const bool ok = sessionCalls().close(m_handle) != FALSE;
    // Nulled even when the close failed, so that the destructor does not close the same handle
    // again.
    m_handle = nullptr;
    return ok;
  }

 private:
  HANDLE m_handle;
};

// ---- framed messages over a socket ---------------------------------------------------------

// Waits until the socket can be read or the deadline passes.
bool readableBy(SOCKET s, ULONGLONG deadline) {
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    // A deadline already passed gives 0 instead of a wrapped unsigned difference; select then
    // polls once, so data already waiting still counts.
    const ULONGLONG left = deadline > now ? deadline - now : 0;
    // Built anew in each round because select overwrites the set.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait;
    wait.tv_sec = static_cast<long>(left / 1000);
    // With 1500 ms left, tv_sec is 1 and tv_usec 500000.
    wait.tv_usec = static_cast<long>((left % 1000) * 1000);
    const int ready = select(0, &set, nullptr, nullptr, &wait);
    // Readable also covers a peer that closed, where recv then gives 0, and a listener with a
    // connection waiting; the callers rely on both.
    if (ready > 0) return true;
    // A wait that ends with nothing goes round again until a round began with no time left.
    if (ready < 0 || left == 0) return false;
  }
}

// 1 when all n bytes came before the deadline, 0 when the peer closed first,
// -1 on an error or the deadline.
int receiveBy(SOCKET s, char* into, int n, ULONGLONG deadline) {
  // For n of 0, the body of an empty message, this returns 1 without touching the socket. The
  // deadline is absolute, so bytes trickling in do not extend it.
  while (n > 0) {
    if (!readableBy(s, deadline)) return -1;
    const int got = recv(s, into, n, 0);
    if (got == 0) return 0;
    if (got < 0) return -1;
    into += got;
    n -= got;
  }
  return 1;
}

bool sendAll(SOCKET s, const char* bytes, int n) {
  while (n > 0) {
    // send may take only a part of the bytes, so the loop goes on from where it stopped.
    const int sent = send(s, bytes, n, 0);
    if (sent <= 0) return false;
    bytes += sent;
    n -= sent;
  }
  return true;
}

int writeFrame(SOCKET s, const void* bytes, int count) {
  // 0xFFFF is the largest length two bytes can hold.
  if (s == INVALID_SOCKET || count < 0 || count > 0xFFFF || (count > 0 && !bytes)) return -1;
  std::vector<char> frame(2 + static_cast<size_t>(count));
  // Low byte first: a count of 300 (0x012C) gives 2C 01, and the frame is 302 bytes.
  frame[0] = static_cast<char>(count & 0xFF);
  frame[1] = static_cast<char>(count >> 8);
  if (count > 0) std::memcpy(frame.data() + 2, bytes, static_cast<size_t>(count));
  // The result is the message's length without the two header bytes.
  return sendAll(s, frame.data(), static_cast<int>(frame.size())) ? count : -1;
}

// One framed message: its length, -1 on time-out or failure (*broken set
// when the stream can carry no further message), -2 when the peer closed.
// The time-out bounds the wait for the message's start; its bytes then have
// as long again to arrive.
int readFrame(SOCKET s, void* buffer, int size, DWORD timeoutMs, bool* broken) {
  *broken = false;
  if (s == INVALID_SOCKET) {
    *broken = true;
    return -1;
  }
  // A time-out here leaves *broken false: no byte was taken, the stream is still in step and the
  // caller may read again.
  if (!readableBy(s, GetTickCount64() + timeoutMs)) return -1;
  // At least 1 ms, so that a poll with a time-out of 0 can still collect a message that has begun
  // to arrive.
  const ULONGLONG deadline = GetTickCount64() + (timeoutMs > 0 ? timeoutMs : 1);
  unsigned char header[2];
  const int head = receiveBy(s, reinterpret_cast<char*>(header), 2, deadline);
  if (head <= 0) {
    *broken = true;
    return head == 0 ? -2 : -1;
  }
  // The bytes are unsigned so that values from 0x80 up do not turn negative: 2C 01 gives 44 + 256
  // = 300.
  const int length = header[0] | (header[1] << 8);
  // A message that does not fit, or bytes that never come, leave the stream
  // out of step: it carries nothing more.
  if (length > size || !buffer) {
    *broken = true;
    return -1;
  }
  // A peer that closes in the middle of the body counts as a failure, -1, not as the -2 of a close
  // at the header.
  if (receiveBy(s, static_cast<char*>(buffer), length, deadline) != 1) {
    *broken = true;
    return -1;
  }
  return length;
}

// The messages of one socket taken through a buffer of its own: a fast
// sender's messages arrive many to one receive, so that a message costs no
// wait and no receive of its own.  Same results as readFrame.
class frameReader {
 public:
  // Drops bytes not yet read; streamChannel::close calls it so that nothing of an old connection
  // is taken for a new one's.
  void reset() { m_start = m_end = 0; }

  int read(SOCKET s, void* buffer, int size, DWORD timeoutMs, bool* broken) {
    *broken = false;
    if (s == INVALID_SOCKET) {
      *broken = true;
      return -1;
    }
    // Bytes left from an earlier receive mean that a message has already begun, so the wait for
    // its start is skipped.
    if (buffered() == 0 && !readableBy(s, GetTickCount64() + timeoutMs)) return -1;
    const ULONGLONG deadline = GetTickCount64() + (timeoutMs > 0 ? timeoutMs : 1);
    const int head = fill(s, 2, deadline);
    if (head <= 0) {
      *broken = true;
      return head == 0 ? -2 : -1;
    }
    const size_t length = static_cast<unsigned char>(m_data[m_start]) |
                          static_cast<size_t>(static_cast<unsigned char>(m_data[m_start + 1])) << 8;
    if (length > static_cast<size_t>(size) || !buffer) {
      *broken = true;
      return -1;
    }
    if (fill(s, 2 + length, deadline) != 1) {
      *broken = true;
      return -1;
    }
    // fill may have moved the data to the front, so m_start is read again here and no position
    // from before the call is used.
    std::memcpy(buffer, m_data.data() + m_start + 2, length);
    m_start += 2 + length;
    return static_cast<int>(length);
  }

 private:
  size_t buffered() const { return m_end - m_start; }

  // 1 when n bytes are buffered, 0 when the peer closed first, -1 on an
  // error or the deadline.
  int fill(SOCKET s, size_t n, ULONGLONG deadline) {
    if (buffered() >= n) return 1;
    // The unread rest moves to the front before receiving. A frame is at most 65537 bytes and the
    // buffer holds 131074, so recv is never asked for 0 bytes, whose result would look like a
    // closed peer.
    if (m_start > 0) {
      std::memmove(m_data.data(), m_data.data() + m_start, buffered());
      m_end -= m_start;
      m_start = 0;
    }
    while (buffered() < n) {
      if (!readableBy(s, deadline)) return -1;
      // Takes whatever fits, not just the n bytes needed: three waiting messages of 100 bytes can
      // come as 306 bytes at once, and the next two reads then need no receive.
      const int got = recv(s, m_data.data() + m_end, static_cast<int>(m_data.size() - m_end), 0);
      if (got == 0) return 0;
      if (got < 0) return -1;
      m_end += static_cast<size_t>(got);
    }
    return 1;
  }

  // Room for the largest message and its length twice over.
  std::vector<char> m_data = std::vector<char>(2 * (2 + 0xFFFF));
  size_t m_start = 0;
  size_t m_end = 0;
};

class streamChannel : public virtualChannel {
 public:
  ~streamChannel() override { close(); }

  bool connect(unsigned address, unsigned short port, const char* name) {
    if (!m_stream.connectWithTimeout(address, port)) return false;
    const int n = static_cast<int>(std::strlen(name));
    // The name goes out before the channel is handed to anyone, so the other end can count on it
    // as the first frame.
    if (writeFrame(m_stream.getFD(), name, n) != n) {
      m_stream.close();
      return false;
    }
    return true;
  }
  int write(const void* bytes, int count) override {
    const int n = writeFrame(m_stream.getFD(), bytes, count);
    // Part of a frame may already be out, and the other end would take the next message for the
    // rest of it.
    if (n < 0) m_stream.close();
    return n;
  }
  int read(void* buffer, int size, DWORD timeoutMs) override {
    bool broken = false;
    const int n = m_reader.read(m_stream.getFD(), buffer, size, timeoutMs, &broken);
    // A plain time-out does not set broken and keeps the channel open.
    if (broken) close();
    return n < 0 ? -1 : n;
  }
  bool close() override {
    m_stream.close();
    m_reader.reset();
    return true;
  }

 private:
  win::streamTCP m_stream;
  frameReader m_reader;
};

// Read at each open, so a change touches later channels and not those already open.
std::atomic<unsigned> s_streamAddress{0};
std::atomic<unsigned short> s_streamPort{0};

virtualChannel* openConfiguredStreamChannel(const char* name) {
  return openStreamVirtualChannel(s_streamAddress, s_streamPort, name);
}

// Seven characters and the terminator just fill the 8-byte name buffers on both ends.
bool validChannelName(const char* name) { return name && name[0] && std::strlen(name) <= 7; }

}  // namespace

virtualChannelOpenFn g_virtualChannelOpen = &openSessionVirtualChannel;

virtualChannel* openSessionVirtualChannel(const char* name) {
  if (!validChannelName(name)) return nullptr;
  const wtsCalls& calls = sessionCalls();
  if (!calls.usable()) return nullptr;
  // The open call wants a writable string; the name check above guarantees that the copy fits.
  char copy[8] = {};
  std::strcpy(copy, name);
  HANDLE handle = calls.open(kCurrentServer, kCurrentSession, copy);
  if (!handle) return nullptr;
  return new sessionChannel(handle);
}

virtualChannel* openStreamVirtualChannel(unsigned address, unsigned short port, const char* name) {
  if (!validChannelName(name)) return nullptr;
  auto* channel = new streamChannel;
  if (!channel->connect(address, port, name)) {
    delete channel;
    return nullptr;
  }
  return channel;
}

void useStreamVirtualChannels(unsigned address, unsigned short port) {
  s_streamAddress = address;
  s_streamPort = port;
  // Switched last, when the address and port that the new function reads are already in place.
  g_virtualChannelOpen = &openConfiguredStreamChannel;
}

void useSessionVirtualChannels() { g_virtualChannelOpen = &openSessionVirtualChannel; }

bool virtualChannelOpen(virtualChannel*& handle, const char* name) {
  // The old channel goes before the new one is tried, so a failed open leaves the handle null, not
  // on the old channel.
  if (handle) virtualChannelClose(handle);
  handle = g_virtualChannelOpen ? g_virtualChannelOpen(name) : nullptr;
  return handle != nullptr;
}

bool virtualChannelClose(virtualChannel*& handle) {
  if (!handle) return false;
  // Closed explicitly because a destructor could not report the result; the object is deleted
  // whatever it is.
  const bool ok = handle->close();
  delete handle;
  handle = nullptr;
  return ok;
}

int virtualChannelWrite(virtualChannel* handle, const void* bytes, int count) {
  return handle ? handle->write(bytes, count) : -1;
}

int virtualChannelRead(virtualChannel* handle, void* buffer, int size, DWORD timeoutMs) {
  return handle ? handle->read(buffer, size, timeoutMs) : -1;
}

// ---- the stand-in terminal end ------------------------------------------------------------

bool streamChannelEnd::accept(SOCKET listener, DWORD timeoutMs) {
  close();
  if (listener == INVALID_SOCKET || !readableBy(listener, GetTickCount64() + timeoutMs)) return false;
  m_socket = ::accept(listener, nullptr, nullptr);
  if (m_socket == INVALID_SOCKET) return false;
  bool broken = false;
  // At most 7 bytes are taken, which keeps the last place of m_name for the terminator; a longer
  // name fails, as does an empty one.
  const int n = readFrame(m_socket, m_name, static_cast<int>(sizeof m_name) - 1, timeoutMs, &broken);
  if (n <= 0) {
    close();
    return false;
  }
  m_name[n] = 0;
  return true;
}

int streamChannelEnd::write(const void* bytes, int count) { return writeFrame(m_socket, bytes, count); }

int streamChannelEnd::read(void* buffer, int size, DWORD timeoutMs) {
  bool broken = false;
  const int n = readFrame(m_socket, buffer, size, timeoutMs, &broken);
  return n < 0 ? -1 : n;
}

bool streamChannelEnd::waitForClose(DWORD timeoutMs) {
  // One deadline for the whole loop: messages that keep arriving do not prolong the wait.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  char scratch[512];
  while (m_socket != INVALID_SOCKET) {
    if (!readableBy(m_socket, deadline)) return false;
    const int got = recv(m_socket, scratch, sizeof scratch, 0);
    // An error, such as a reset connection, counts as closed too. The socket itself stays open
    // until close().
    if (got <= 0) return true;
  }
  return true;
}

void streamChannelEnd::close() {
  if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  // Marks the end as closed, so that a second call, for example from the destructor, does nothing
  // to the socket.
  m_socket = INVALID_SOCKET;
  m_name[0] = 0;
}
