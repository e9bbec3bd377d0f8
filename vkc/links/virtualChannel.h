// Virtual channels of the remote-desktop session: the message pipes that the
// remote-desktop client on a terminal keeps open to the session the
// configurator runs in.  A channel carries whole messages in both
// directions; a read takes one message.
//
// Two transports stand behind one interface:
//   - the session's own channels (the WTSVirtualChannel calls, looked up in
//     wtsapi32.dll at run time: Wine has only stubs of them, and a system
//     without the library simply has no channel);
//   - a channel carried over a TCP stream to a stand-in of the terminal end
//     (tests, the console hosts): on connecting the configurator sends the
//     channel's name as the first message; every message in either direction
//     is its length (16 bits, little-endian) followed by its bytes.
// g_virtualChannelOpen picks the transport for every channel of the process.
//
// A channel handle is owned by one thread at a time; the calls block that
// thread (a read for up to its time-out), so the window thread never uses
// them (the callers run them on workers).  Windows only.
#pragma once

#include <windows.h>

// One open channel.  Closing is deleting it.
class virtualChannel {
 public:
  virtualChannel() = default;
  virtual ~virtualChannel() = default;
  virtualChannel(const virtualChannel&) = delete;
  virtualChannel& operator=(const virtualChannel&) = delete;

  // Sends count bytes as one message: the count, or -1 on failure.
  virtual int write(const void* bytes, int count) = 0;
  // Takes one message of at most size bytes into buffer: its length (which
  // may be 0), or -1 when the channel failed, the message does not fit, or
  // nothing arrived within timeoutMs.
  virtual int read(void* buffer, int size, DWORD timeoutMs) = 0;
  // False when closing failed (the object is deleted all the same).
  virtual bool close() { return true; }
};

// Opens the channel of that name (at most 7 characters) on the chosen
// transport: the channel, or null when there is none.
typedef virtualChannel* (*virtualChannelOpenFn)(const char* name);
extern virtualChannelOpenFn g_virtualChannelOpen;  // openSessionVirtualChannel unless replaced

// The channel of the current session on the local server (the
// WTSVirtualChannel calls); null when the process runs in no remote session
// that offers it, or the system has no such calls.
virtualChannel* openSessionVirtualChannel(const char* name);

// A channel over a TCP connection (one connect of at most 300 ms) to a
// stand-in terminal end at address:port (IPv4, network byte order; port in
// host order); null when the connection or the name message fails.
virtualChannel* openStreamVirtualChannel(unsigned address, unsigned short port, const char* name);
// Makes g_virtualChannelOpen open every channel over a stream to that end.
// Windows Sockets must be started.
void useStreamVirtualChannels(unsigned address, unsigned short port);
// Puts the session's channels back.
void useSessionVirtualChannels();

// The largest message a channel read takes (one chunk of the session's
// channels) and how long a read waits.
constexpr int kVirtualChannelMessageMax = 1600;
constexpr DWORD kVirtualChannelReadTimeout = 3000;

// The handle forms the callers keep: null stands for a closed channel.
// Open closes an open handle first; true when a channel was obtained.
bool virtualChannelOpen(virtualChannel*& handle, const char* name);
// Closes an open handle and nulls it; false when it was closed already or
// closing failed.
bool virtualChannelClose(virtualChannel*& handle);
// The bytes written, or -1 when the handle is closed or the write fails.
int virtualChannelWrite(virtualChannel* handle, const void* bytes, int count);
// The bytes of one message, or -1 when the handle is closed, the read fails
// or nothing arrives within timeoutMs.
int virtualChannelRead(virtualChannel* handle, void* buffer, int size, DWORD timeoutMs = kVirtualChannelReadTimeout);

// ---- the stand-in terminal end (tests and console hosts) ---------------------

// The other side of a stream channel: a connection accepted on a listening
// socket, the channel name it asked for, then messages framed as above.
class streamChannelEnd {
 public:
  streamChannelEnd() = default;
  ~streamChannelEnd() { close(); }
  streamChannelEnd(const streamChannelEnd&) = delete;
  streamChannelEnd& operator=(const streamChannelEnd&) = delete;

  // Waits up to timeoutMs for the next connection on listener and its name
  // message; false on time-out or failure.
  bool accept(SOCKET listener, DWORD timeoutMs);
  const char* name() const { return m_name; }
  // As virtualChannel's.
  int write(const void* bytes, int count);
  int read(void* buffer, int size, DWORD timeoutMs);
  // Waits until the configurator closes its side (true) or timeoutMs pass;
  // messages arriving meanwhile are dropped.
  bool waitForClose(DWORD timeoutMs);
  void close();

 private:
  SOCKET m_socket = INVALID_SOCKET;
  char m_name[8] = {};
};
