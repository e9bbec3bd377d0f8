// The catctl client: one connection per process, frames written whole under a
// lock, and the logging hooks bound to it.
#include "catctl.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "error.h"
#include "fstream.h"
#include "misc2.h"

catctlTiming g_catctlTiming;

namespace {

constexpr const char* kSource = "catctl";
constexpr int kFrameHeader = 3;

// The connection and the frame being written.  Both belong to whoever holds
// s_lock.  A failed write closes s_client; a closed s_client makes every
// sender return false without touching the socket.
std::mutex s_lock;
streamIOFileUNUXDOMSock s_client;
char s_frame[kFrameHeader + CATCTL_MAX_BODY];

// Set while this thread holds (or is taking) s_lock.  A hook that a signal
// handler runs in the middle of a send must not wait for its own thread.
thread_local bool t_inChannel = false;

class ChannelLock {
 public:
  ChannelLock() : entered(!t_inChannel) {
    if (!entered) return;
    t_inChannel = true;
    s_lock.lock();
  }
  ~ChannelLock() {
    if (!entered) return;
    s_lock.unlock();
    t_inChannel = false;
  }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

  const bool entered;
};

// A child forked while another thread writes a frame must not inherit a
// taken lock (its first log line would wait forever), nor write into the
// middle of that frame on the shared socket: fork waits for the frame.
void lockForFork() {
  if (!t_inChannel) s_lock.lock();
}
void unlockAfterFork() {
  if (!t_inChannel) s_lock.unlock();
}

void registerForkHandlers() {
  static const bool registered = pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork) == 0;
  (void)registered;
}

// Writes the first n bytes of s_frame; closes the connection when that
// fails.  Holding s_lock.  Nothing here logs: a report would come back
// through this channel.
bool writeFrameLocked(int n) {
  if (!s_client.isOpen()) return false;
  if (s_client.out.bin(s_frame, n)) return true;
  s_client.close();
  return false;
}

// Puts a frame into s_frame: the body's length bytes and, when withZero, a 0
// after them.  Holding s_lock; length + withZero is at most CATCTL_MAX_BODY.
int buildFrameLocked(unsigned char type, const void* body, int length, bool withZero) {
  int bodyLength = length + (withZero ? 1 : 0);
  s_frame[0] = static_cast<char>(type);
  s_frame[1] = static_cast<char>(bodyLength & 0xFF);
  s_frame[2] = static_cast<char>(bodyLength >> 8);
  if (length > 0) std::memcpy(s_frame + kFrameHeader, body, length);
  if (withZero) s_frame[kFrameHeader + length] = 0;
  return kFrameHeader + bodyLength;
}

bool sendFrameLocked(unsigned char type, const void* body, int length, bool withZero) {
  if (!s_client.isOpen()) return false;
  return writeFrameLocked(buildFrameLocked(type, body, length, withZero));
}

// Reads the answer byte; 0 when it came, else the line of the read (for the
// report, which the caller logs once the lock is released).  A missing
// answer closes the connection: the peer has gone or broke the exchange.
int readAnswerLocked() {
  unsigned char answer;
  const int waitLine = __LINE__ + 1;
  if (s_client.in.bin(&answer, 1)) return 0;
  s_client.close();
  return waitLine;
}

void reportMissingAnswer(int line) {
  dmessage("ERROR", kSource, "catctlWait", line, "Not enough data in stream in %s line %d.", kSource, line);
}

// Text of a hook as a body: its characters, cut to leave room for the 0.
int textLength(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  return n < static_cast<size_t>(CATCTL_MAX_BODY) ? static_cast<int>(n) : CATCTL_MAX_BODY - 1;
}

void hookMessage(const char* line) {
  ChannelLock lock;
  if (!lock.entered) return;
  sendFrameLocked(CATCTL_LOG, line, textLength(line), true);
}

void hookFile(const char* path) {
  if (!path) return;
  int length = textLength(path);
  if (length + 1 > CATCTL_MAX_FILE_BODY) {
    dmessage("ERROR", kSource, "loggerMsgOutFile", __LINE__, VK_INTERNAL_ERROR_TEXT_N, length);
    return;
  }
  int missing;
  {
    // The answer is read under the same lock as the frame, so that no other
    // thread's file frame, and no other thread's wait, comes in between.
    ChannelLock lock;
    if (!lock.entered) return;
    sendFrameLocked(CATCTL_LOG_FILE, path, length, true);
    missing = readAnswerLocked();
  }
  if (missing) reportMissingAnswer(missing);
}

void hookClose() {}

}  // namespace

bool catctlInit(const char* name) {
  registerForkHandlers();
  size_t nameLength = name ? std::strlen(name) : 0;
  if (nameLength >= static_cast<size_t>(CATCTL_MAX_BODY)) {
    internalErrorAt(kSource, __func__, __LINE__);
    return false;
  }
  // Connect outside the lock: the pauses must not hold up other threads'
  // log lines, and openWait's own reports go through the hooks.
  const catctlTiming timing = g_catctlTiming;
  streamIOFileUNUXDOMSock connection;
  bool connected = false;
  for (int attempt = 0; attempt < timing.attempts && !connected; ++attempt) {
    connected = connection.openWait(CATCTL_SOCKET, timing.attemptMilliseconds);
    if (!connected && attempt + 1 < timing.attempts) mssleep(timing.pauseMilliseconds);
  }
  if (!connected) return false;

  ChannelLock lock;
  if (!lock.entered) return false;
  s_client = std::move(connection);
  // The hello in one write, as a frame: a u32 length in place of the type
  // and u16 length.
  unsigned length = nameLength ? static_cast<unsigned>(nameLength + 1) : 0;
  for (int i = 0; i < 4; ++i) s_frame[i] = static_cast<char>(length >> (8 * i));
  if (length) std::memcpy(s_frame + 4, name, length);
  return writeFrameLocked(4 + static_cast<int>(length));
}

bool catctlMessage(unsigned char type, const void* body, unsigned short length) {
  if (!body && length > 0) {
    dmessage("ERROR", kSource, __func__, __LINE__, VK_INTERNAL_ERROR_TEXT_N, length);
    return false;
  }
  ChannelLock lock;
  if (!lock.entered) return false;
  return sendFrameLocked(type, body, length, false);
}

bool catctlMessage(unsigned char type, streamOutOps& buffer) {
  const char* data;
  int n = buffer.flush(&data);
  if (n < 0 || n > CATCTL_MAX_BODY) {
    dmessage("ERROR", kSource, __func__, __LINE__, VK_INTERNAL_ERROR_TEXT_N, n);
    return false;
  }
  return catctlMessage(type, data, static_cast<unsigned short>(n));
}

void catctlWait() {
  int missing;
  {
    ChannelLock lock;
    if (!lock.entered) return;
    missing = readAnswerLocked();
  }
  if (missing) reportMissingAnswer(missing);
}

bool iniloggerInit(const char* name) {
  loggerMsgOutMsg = hookMessage;
  loggerMsgOutFile = hookFile;
  loggerMsgClose = hookClose;
  return catctlInit(name);
}
