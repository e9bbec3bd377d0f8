// The serial port of serbridge: requests of the remote desktop carried out
// on a termios port.
#include "rdpdr-serial-worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "deviceNode.h"
#include "error.h"
#include "serbridge.h"

namespace {

// Carries out requests on one serial port, which closes when the connection that opened it goes.
// Settings are kept in variables and written out together by _applyPortSettings. Reads, writes,
// event waits and XOFF-counter requests that cannot be answered at once are parked in s_read,
// s_write, s_wait and s_xoff, one of each. The select loop calls worker_markUsedFDs before its
// wait and worker_checkUsedFDs after it, which moves the parked requests on and answers them. A
// helper thread sleeps on the modem lines and reports through a pipe, so answers are sent from the
// loop thread alone. worker_init must run first.
int realModemIoctl(int fd, unsigned long request, int* lines) {
  // TIOCMIWAIT takes its mask by value, while the other modem requests take a pointer.
  if (request == TIOCMIWAIT) return ioctl(fd, TIOCMIWAIT, static_cast<unsigned long>(*lines));
  return ioctl(fd, request, lines);
}

}  // namespace

// Every modem-line call goes through this pointer. The wait thread uses it too, so a replacement
// must work when called from both threads.
modemIoctlFn g_modemIoctl = realModemIoctl;

namespace {

// Wait-mask events.
constexpr uint32_t EV_RXCHAR = 0x01;
constexpr uint32_t EV_RXFLAG = 0x02;
constexpr uint32_t EV_CTS = 0x08;
constexpr uint32_t EV_DSR = 0x10;
constexpr uint32_t EV_RLSD = 0x20;
constexpr uint32_t EV_RING = 0x100;

// PURGE flags.
constexpr uint32_t PURGE_TXABORT = 0x1;
// The ABORT flags end pending requests, and the CLEAR flags empty the driver's queues; purge
// treats the two pairs separately.
constexpr uint32_t PURGE_RXABORT = 0x2;
constexpr uint32_t PURGE_TXCLEAR = 0x4;
constexpr uint32_t PURGE_RXCLEAR = 0x8;

// Reads and writes are cut to this many bytes.
constexpr uint32_t kLongestTransfer = 32767;
// Read-ahead taken while waiting for the event character stops here, so a
// line that never sends it cannot fill the memory; the rest waits in the port.
constexpr size_t kLongestReadAhead = 65536;

// The line-control states: WordLength, Parity, StopBits as the serial
// interface gives them, and the termios character flags.
struct lineControl {
  // The fields stand in the reverse of the order in which clients send them.
  unsigned char wordLength, parity, stopBits;
  tcflag_t flags;
};
// s_lineState is an index into this table. Entry 0 must stay 8N1, as opening the port and every
// fallback select it by number.
const lineControl kLineControls[] = {
    {8, 0, 0, CS8},                  // 8N1
    {8, 2, 0, CS8 | PARENB},         // 8E1
    {7, 2, 0, CS7 | PARENB},         // 7E1
    {7, 1, 0, CS7 | PARENB | PARODD},  // 7O1
    {7, 3, 0, CS7 | CSTOPB},         // 7 mark 1: the mark bit sent as a second stop bit
    {7, 4, 0, CS8},                  // 7 space 1: the space bit sent as an eighth data bit
};
constexpr int kLineControlCount = sizeof kLineControls / sizeof kLineControls[0];

// Searched by baud when a speed is set and by speed when it is asked for, so each value must stand
// in one row only.
const struct {
  uint32_t baud;
  speed_t speed;
} kSpeeds[] = {{110, B110},     {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},  {4800, B4800},
               {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// The special characters, in the order of the serial interface.
enum { CHAR_EOF, CHAR_ERROR, CHAR_BREAK, CHAR_EVENT, CHAR_XON, CHAR_XOFF, CHAR_COUNT };
const unsigned char kDefaultChars[CHAR_COUNT] = {4, 21, 3, 0, 17, 19};

// The time-outs, in milliseconds.
enum { READ_INTERVAL, READ_MULTIPLIER, READ_CONSTANT, WRITE_MULTIPLIER, WRITE_CONSTANT, TIMEOUT_COUNT };

// nowMs never gives a negative value, so -1 cannot be mistaken for a real deadline.
constexpr int64_t kNoDeadline = -1;

const deviceNode* s_device = nullptr;
// -1 while the port is closed; the request handlers test this before they touch the port.
int s_port = -1;
int s_owner = -1;

speed_t s_speed = B9600;
int s_lineState = 0;
bool s_rtsCts = false, s_outXon = false, s_inXon = false;
unsigned char s_chars[CHAR_COUNT];
uint32_t s_timeouts[TIMEOUT_COUNT] = {};
uint32_t s_waitMask = 0;
// 0 switches the escaping off, so a 0 byte itself cannot be the escape character.
unsigned char s_escape = 0;
bool s_escapeOwed = false;
// Nothing clears these once they are set, so a line found not to work is left alone after the port
// is reopened as well.
bool s_noDTR = false, s_noRTS = false;

// done counts the bytes the port has accepted so far, and deadline is a moment on the nowMs clock,
// not a duration.
struct {
  bool active = false;
  _keepIRPHeader irp;
  std::vector<char> data;
  size_t done = 0;
  int64_t deadline = kNoDeadline;
} s_write;

// data has the full requested length from the start and got says how much of it is filled. total
// limits the whole read and interval the gap after the last bytes; whichever passes first ends the
// read.
struct {
  bool active = false;
  _keepIRPHeader irp;
  std::vector<char> data;
  size_t got = 0;
  int64_t total = kNoDeadline;
  int64_t interval = kNoDeadline;
} s_read;

struct {
  bool active = false;
  _keepIRPHeader irp;
  int lines = 0;  // CTS, DSR, RI and CD when the wait began
} s_wait;

// sent tells whether the character has been written. The request stays active after that, until a
// write, a newer request of its kind or the closing of the port ends it.
struct {
  bool active = false;
  _keepIRPHeader irp;
  unsigned char character = 0;
  bool sent = false;
} s_xoff;

// Bytes already taken from the port in the search for the event character. They are older than
// what the port holds, so a read must take them first.
std::vector<char> s_readAhead;

// The modem-wait thread.  Each wait has a generation, which the thread's
// byte carries in its upper six bits, so that a byte of an earlier wait
// never completes a later one.
constexpr int kGenerationShift = 2;
// Six bits are compared, so generation 64 looks like generation 0.
constexpr unsigned kGenerationMask = 0x3F;
// Made at the first wait that needs it and then kept for later ones; -1 means not made yet.
int s_pipe[2] = {-1, -1};
pthread_t s_thread;
bool s_threadRunning = false;
// Atomic because the loop thread sets it while the wait thread reads it.
std::atomic<bool> s_threadStop{false};
unsigned s_generation = 0;
// Written only while no wait thread runs, just before the next one is created, so the thread can
// read it without a lock.
struct {
  int fd;
  int lines;
  unsigned generation;
} s_threadArgs;
// The answer to a wait points at this value instead of holding a copy of it.
uint32_t s_events = 0;

// The monotonic clock keeps deadlines right when the time of day is changed.
int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Copied byte by byte because a number in the request data need not be aligned.
uint32_t u32At(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

const char* portPath() { return s_device ? s_device->path : "?"; }

// kNoDeadline is smaller than any real deadline and would win a plain comparison, so both sides
// are tested for it first.
void _nearerTimeout(int64_t& nearest, int64_t deadline) {
  if (deadline != kNoDeadline && (nearest == kNoDeadline || deadline < nearest)) nearest = deadline;
}

// ---- the modem lines ---------------------------------------------------------------

void logIoctlFailure(int result) { amessage("ioctl failed, return %d, errno %d.", result, errno); }

// Raises or drops one line; after its first failure the line is left alone.
void setModemLine(int line, bool on) {
  bool& none = line == TIOCM_DTR ? s_noDTR : s_noRTS;
  if (none) return;
  int lines = 0;
  // The current state is read first so that TIOCMSET changes this one line and writes the others
  // back as they were.
  int result = g_modemIoctl(s_port, TIOCMGET, &lines);
  if (result == 0) {
    lines = on ? lines | line : lines & ~line;
    result = g_modemIoctl(s_port, TIOCMSET, &lines);
  }
  if (result != 0) {
    if (line == TIOCM_DTR)
      amessage("No DTR control (%d, %d)?", result, errno);
    else
      amessage("No RTS control (%d, %d)?", result, errno);
    none = true;
  }
}

void _clrDTR() { setModemLine(TIOCM_DTR, false); }
void _clrRTS() { setModemLine(TIOCM_RTS, false); }

// SIGUSR2 only interrupts the modem-wait thread's wait in the kernel: the
// thread then sees that it is asked to end and returns.  The loop thread
// blocks the signal, so its select is never interrupted by it.
void _onSIGUSR2(int) {}

// Waits for one change of the watched lines and reports it as one byte: 1 for a change, 2 for a
// failure, 3 for an interrupted wait, with the generation above these two bits. Generation 5 with
// a change gives 5 * 4 + 1 = 21.
void* _wait_thread(void*) {
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  // The thread inherits the loop thread's mask, in which SIGUSR2 is blocked; without this the
  // signal could not end the wait.
  pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
  int lines = s_threadArgs.lines;
  const int result = s_threadStop ? -1 : g_modemIoctl(s_threadArgs.fd, TIOCMIWAIT, &lines);
  const int error = errno;
  // A thread that was asked to stop writes nothing, as its wait has already been given up.
  if (s_threadStop) return nullptr;
  unsigned char byte = result == 0 ? 1 : error == EINTR ? 3 : 2;
  byte = static_cast<unsigned char>(byte | (s_threadArgs.generation & kGenerationMask) << kGenerationShift);
  if (write(s_pipe[1], &byte, 1) != 1) INTERNAL_ERROR();
  return nullptr;
}

// Ends the modem-wait thread and waits for it, then empties the pipe: nothing
// of that wait is left to be read.
void stopWaitThread() {
  if (s_threadRunning) {
    s_threadStop = true;
    // The signal may come just before the thread enters its wait; it is sent
    // again until the thread has ended.
    while (pthread_tryjoin_np(s_thread, nullptr) != 0) {
      pthread_kill(s_thread, SIGUSR2);
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    s_threadRunning = false;
  }
  if (s_pipe[0] >= 0) {
    unsigned char drain[16];
    // The read end is non-blocking, so the loop ends when the pipe is empty. The thread has been
    // joined by now and cannot add another byte.
    while (read(s_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

// Ends the wait without answering it; a caller that owes the client an answer sends that itself.
void _deleteWaitOnMask() {
  s_wait.active = false;
  stopWaitThread();
}

// ---- completions ---------------------------------------------------------------------

void _sendWriteCompletion(uint32_t status, uint32_t count) {
  // Callers need not check whether a write is pending; without one nothing is sent.
  if (!s_write.active) return;
  _keepIRPHeader h = s_write.irp;
  h.firstWord = count;
  s_write.active = false;
  if (!rdpdr_sendIRPCompletion(status, &h)) INTERNAL_ERROR();
  s_write.data.clear();
}

void _sendReadCompletion(uint32_t status) {
  if (!s_read.active) return;
  _keepIRPHeader h = s_read.irp;
  // Only these two results carry bytes back, so a read that timed out still delivers what had
  // arrived.
  if (status == STATUS_SUCCESS || status == STATUS_TIMEOUT) {
    h.firstWord = static_cast<uint32_t>(s_read.got);
    h.dataLength = static_cast<int>(s_read.got);
    h.data = s_read.data.data();
  }
  s_read.active = false;
  if (!rdpdr_sendIRPCompletion(status, &h)) INTERNAL_ERROR();
  // Cleared only after the send, because h.data points into this buffer.
  s_read.data.clear();
}

void _sendWaitOnMaskCompletion(uint32_t events) {
  if (!s_wait.active) return;
  _keepIRPHeader h = s_wait.irp;
  s_events = events;
  h.firstWord = 4;
  h.dataLength = 4;
  h.data = reinterpret_cast<const char*>(&s_events);
  if (!rdpdr_sendIRPCompletion(STATUS_SUCCESS, &h)) INTERNAL_ERROR();
  _deleteWaitOnMask();
}

void sendXoffCompletion(uint32_t status) {
  if (!s_xoff.active) return;
  s_xoff.active = false;
  if (!rdpdr_sendIRPCompletion(status, &s_xoff.irp)) INTERNAL_ERROR();
}

// Makes one attempt: sent is set whatever the result, so a failed write is logged and not
// repeated.
void _XOFF_COUNTER_write() {
  const ssize_t n = write(s_port, &s_xoff.character, 1);
  if (n != 1) amessage("write () to %s failed, return %d, errno %d.", portPath(), static_cast<int>(n), errno);
  s_xoff.sent = true;
}

// ---- the port ---------------------------------------------------------------------------

bool _applyPortSettings() {
  // Input still unread at this point is thrown away, so every change of settings also empties the
  // receive queue.
  tcflush(s_port, TCIFLUSH);
  termios t;
  if (tcgetattr(s_port, &t) != 0) {
    amessage("errno %d.", errno);
    return false;
  }
  if (s_lineState < 0 || s_lineState >= kLineControlCount) {
    INTERNAL_ERROR();
    return false;
  }
  // Must come before the settings below: it sets eight data bits without parity and switches
  // XON/XOFF output control off, which would undo them.
  cfmakeraw(&t);
  // CLOCAL makes the port ignore the carrier line, and CREAD switches the receiver on.
  t.c_cflag |= CREAD | CLOCAL;
  cfsetispeed(&t, s_speed);
  cfsetospeed(&t, s_speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= kLineControls[s_lineState].flags;
  if (t.c_cflag & PARENB)
    t.c_iflag |= INPCK | ISTRIP;
  else
    t.c_iflag &= ~(INPCK | ISTRIP);
  if (s_rtsCts)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~CRTSCTS;
  t.c_lflag &= ~(ISIG | ICANON | ECHO);
  t.c_iflag &= ~(IXON | IXANY | IXOFF);
  // IXON lets a received XOFF pause our output; IXOFF makes the driver send XOFF and XON to pace
  // the other side.
  if (s_outXon) t.c_iflag |= IXON;
  if (s_inXon) t.c_iflag |= IXOFF;
  t.c_oflag &= ~OPOST;
  // With ICANON and ISIG off, the first three of these characters are stored but trigger nothing;
  // VSTART and VSTOP count when XON/XOFF is on.
  t.c_cc[VEOF] = s_chars[CHAR_EOF];
  t.c_cc[VKILL] = s_chars[CHAR_ERROR];
  t.c_cc[VINTR] = s_chars[CHAR_BREAK];
  t.c_cc[VSTART] = s_chars[CHAR_XON];
  t.c_cc[VSTOP] = s_chars[CHAR_XOFF];
  // One received byte is enough for select to report the port readable.
  t.c_cc[VMIN] = 1;
  if (tcsetattr(s_port, TCSANOW, &t) != 0) {
    if (errno == EIO)
      amessage("Broken port?");
    else
      amessage("errno %d.", errno);
    return false;
  }
  return true;
}

// Reads what the port has now, up to size bytes; with an escape character
// each such byte is followed by a 0 byte, and a 0 that did not fit is owed
// to the next read.  The count placed, -1 when the port failed at once.
int _read(char* buffer, int size) {
  if (!buffer || size <= 0) {
    INTERNAL_ERROR();
    return 0;
  }
  if (!s_escape) {
    const ssize_t n = read(s_port, buffer, size);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    amessage("read () from %s failed, errno %d.", portPath(), errno);
    return -1;
  }
  int placed = 0;
  // The owed 0 belongs to the last byte of the previous read, so it goes in ahead of anything new.
  if (s_escapeOwed) {
    buffer[placed++] = 0;
    s_escapeOwed = false;
  }
  while (placed < size) {
    // Read one at a time because the number of port bytes that fit depends on how many of them are
    // the escape character.
    unsigned char c;
    const ssize_t n = read(s_port, &c, 1);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        amessage("read () from %s failed, errno %d.", portPath(), errno);
        // Bytes already placed are returned first; -1 is given only when there are none to lose.
        if (placed == 0) return -1;
      }
      break;
    }
    buffer[placed++] = static_cast<char>(c);
    // With escape character 5 and room for 3, incoming 5 5 is stored as 5 0 5, and the second 0 is
    // owed.
    if (c == s_escape) {
      if (placed < size)
        buffer[placed++] = 0;
      else
        s_escapeOwed = true;
    }
  }
  return placed;
}

// Takes up to n bytes of the read-ahead into out; their count.
size_t takeReadAhead(char* out, size_t n) {
  const size_t k = n < s_readAhead.size() ? n : s_readAhead.size();
  if (k == 0) return 0;
  std::memcpy(out, s_readAhead.data(), k);
  s_readAhead.erase(s_readAhead.begin(), s_readAhead.begin() + static_cast<long>(k));
  // The buffer can grow past 64 KB, so its memory is given back once it has been used up.
  if (s_readAhead.empty()) s_readAhead.shrink_to_fit();
  return k;
}

// Reads and drops what the port has now.
void discardInput() {
  // Ends only because the port was opened non-blocking; otherwise the last read would wait for
  // more input.
  char sink[1024];
  while (read(s_port, sink, sizeof sink) > 0) {
  }
}

// ---- device controls ------------------------------------------------------------------

// The device control being served: its input and room for its output.
struct control {
  const char* input;
  uint32_t inputLength;
  // The input holds n bytes; a shorter one is a bad request.
  bool has(uint32_t n) const {
    if (inputLength >= n) return true;
    INTERNAL_ERROR();
    return false;
  }
  template <class V>
  void out(V value) const {
    // The type of the value decides how many bytes are appended, and the order of the calls is the
    // layout of the answer. That is why callers spell out types such as uint16_t{64}.
    g_reply.put(value);
  }
};

uint32_t setLineControl(const control& c) {
  // The caller has already checked that three bytes are there.
  const unsigned char stopBits = c.input[0], parity = c.input[1], wordLength = c.input[2];
  int state = -1;
  for (int i = 0; i < kLineControlCount; ++i)
    if (kLineControls[i].wordLength == wordLength && kLineControls[i].parity == parity &&
        kLineControls[i].stopBits == stopBits)
      state = i;
  if (state < 0) {
    amessage("Line control mode still unsupported, sorry.");
    amessage("Please, send this log to Velkor tech support.");
    amessage("WordLength %d Parity %d StopBits %d.", wordLength, parity, stopBits);
    // An unsupported mode is logged and the port runs as 8N1 instead. Eight data bits with parity
    // 1, for example, match no row and end up here.
    state = 0;
  }
  s_lineState = state;
  if (_applyPortSettings()) return STATUS_SUCCESS;
  amessage("Failed to set WordLength %d Parity %d StopBits %d.", wordLength, parity, stopBits);
  // When the port refuses a mode, the default is put back so that s_lineState again names a mode
  // meant to be in force, and the client is still told of the failure.
  s_lineState = 0;
  if (!_applyPortSettings()) amessage("Failed to restore default state. Hardware failure?");
  return STATUS_INVALID_PARAMETER;
}

uint32_t setChars(const control& c) {
  unsigned char chars[CHAR_COUNT];
  std::memcpy(chars, c.input, CHAR_COUNT);
  bool differs = false;
  // CHAR_EVENT is left out because no port setting depends on it; it is only compared with
  // received bytes.
  for (int i : {CHAR_EOF, CHAR_ERROR, CHAR_BREAK, CHAR_XON, CHAR_XOFF}) differs |= chars[i] != s_chars[i];
  // Stored before the call below, since _applyPortSettings takes the characters from s_chars.
  std::memcpy(s_chars, chars, CHAR_COUNT);
  if (differs)
    amessage("Warning! Non-standart serial control chars (%02x, %02x, %02x, %02x, %02x, %02x).", chars[0], chars[1],
             chars[2], chars[3], chars[4], chars[5]);
  if (_applyPortSettings()) return STATUS_SUCCESS;
  INTERNAL_ERROR_IN("_setChars");
  return STATUS_INVALID_PARAMETER;
}

uint32_t purge(uint32_t flags) {
  // Flags 0xA, for instance, are RXABORT and RXCLEAR: clear becomes 0x8, the input queue is
  // flushed, and then a pending read is cancelled.
  const uint32_t clear = flags & (PURGE_TXCLEAR | PURGE_RXCLEAR);
  const int queue = clear == (PURGE_TXCLEAR | PURGE_RXCLEAR) ? TCIOFLUSH
                    : clear == PURGE_TXCLEAR                 ? TCOFLUSH
                    : clear == PURGE_RXCLEAR                 ? TCIFLUSH
                                                             : -1;
  if (queue >= 0 && tcflush(s_port, queue) != 0) logIoctlFailure(-1);
  if (flags & PURGE_TXABORT) _sendWriteCompletion(STATUS_CANCELLED, 0);
  if (flags & PURGE_RXABORT) {
    // The port and the read-ahead are both emptied, so the next read starts with bytes that arrive
    // after the purge.
    discardInput();
    _sendReadCompletion(STATUS_CANCELLED);
    s_readAhead.clear();
  }
  return STATUS_SUCCESS;
}

uint32_t waitOnMask() {
  // A newer wait takes the place of a pending one, which is answered so that
  // it does not hang.
  if (s_wait.active) {
    _keepIRPHeader old = s_wait.irp;
    _deleteWaitOnMask();
    if (!rdpdr_sendIRPCompletion(STATUS_CANCELLED, &old)) INTERNAL_ERROR();
  }
  s_wait.active = true;
  s_wait.irp = keepCurrentRequest();
  // Counted up even when no thread is started, so that a byte of an older wait no longer matches.
  ++s_generation;

  int watch = 0;
  if (s_waitMask & EV_CTS) watch |= TIOCM_CTS;
  if (s_waitMask & EV_DSR) watch |= TIOCM_DSR;
  if (s_waitMask & EV_RLSD) watch |= TIOCM_CD;
  if (s_waitMask & EV_RING) watch |= TIOCM_RI;
  // Without a modem event in the mask no thread is needed; received data or a new mask ends the
  // wait.
  if (!watch) return STATUS_PENDING;

  int lines = 0;
  const int result = g_modemIoctl(s_port, TIOCMGET, &lines);
  if (result != 0) logIoctlFailure(result);
  // Taken before the thread starts, so that modemEvents can compare the lines with their state at
  // the beginning of the wait.
  s_wait.lines = lines & (TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD);

  if (s_pipe[0] < 0) {
    if (pipe2(s_pipe, O_CLOEXEC) != 0) {
      INTERNAL_ERROR();
      return STATUS_PENDING;
    }
    // Both stopWaitThread and worker_checkUsedFDs read this end and must not block when it is
    // empty.
    fcntl(s_pipe[0], F_SETFL, O_NONBLOCK);
  }
  s_threadArgs.fd = s_port;
  s_threadArgs.lines = watch;
  s_threadArgs.generation = s_generation;
  // Has to be cleared before the thread exists, or a new thread would see the previous stop
  // request and give up.
  s_threadStop = false;
  if (pthread_create(&s_thread, nullptr, _wait_thread, nullptr) != 0)
    INTERNAL_ERROR();
  else
    s_threadRunning = true;
  return STATUS_PENDING;
}

// The events that a change of the modem lines gives the pending wait.
uint32_t modemEvents() {
  // Gives one event even when several lines changed; the order of the tests decides which.
  int lines = 0;
  const int result = g_modemIoctl(s_port, TIOCMGET, &lines);
  if (result != 0) logIoctlFailure(result);
  const auto changed = [&](int line) { return (lines & line) != (s_wait.lines & line); };
  const uint32_t mask = s_waitMask;
  if ((mask & EV_CTS) && changed(TIOCM_CTS)) return EV_CTS;
  if ((mask & EV_DSR) && changed(TIOCM_DSR)) return EV_DSR;
  if ((mask & EV_RING) && changed(TIOCM_RI)) return EV_RING;
  if ((mask & EV_RLSD) && changed(TIOCM_CD)) return EV_RLSD;
  // A line may have changed and gone back before it was read here. The thread did see a change, so
  // the first watched event is reported.
  if (mask & EV_CTS) return EV_CTS;
  if (mask & EV_DSR) return EV_DSR;
  if (mask & EV_RING) return EV_RING;
  if (!(mask & EV_RLSD)) INTERNAL_ERROR();
  return EV_RLSD;
}

// Handlers append their output through c and must check the input length with has before reading
// it. Only WAIT_ON_MASK and XOFF_COUNTER return STATUS_PENDING.
uint32_t deviceControl(uint32_t function, const control& c) {
  switch (function) {
    case 1: {  // SET_BAUD_RATE
      if (!c.has(4)) return STATUS_INVALID_PARAMETER;
      const uint32_t baud = u32At(c.input);
      // Only exact matches are accepted: 14400 is in no row and is refused, leaving the old speed
      // in force.
      for (const auto& s : kSpeeds)
        if (s.baud == baud) {
          s_speed = s.speed;
          if (_applyPortSettings()) return STATUS_SUCCESS;
          INTERNAL_ERROR_IN("_setBaudRate");
          return STATUS_INVALID_PARAMETER;
        }
      amessage("Bad serial speed %d.", static_cast<int>(baud));
      return STATUS_INVALID_PARAMETER;
    }
    case 2:  // SET_QUEUE_SIZE
    case 4:  // SET_BREAK_ON
    case 5:  // SET_BREAK_OFF
      return STATUS_SUCCESS;
    case 3:  // SET_LINE_CONTROL
      if (!c.has(3)) return STATUS_INVALID_PARAMETER;
      return setLineControl(c);
    case 7:  // SET_TIMEOUTS
      if (!c.has(4 * TIMEOUT_COUNT)) return STATUS_INVALID_PARAMETER;
      // The values arrive in the order of the enum. A pending read or write keeps its overall
      // deadline, but a pending read uses the new interval from its next bytes on.
      std::memcpy(s_timeouts, c.input, sizeof s_timeouts);
      return STATUS_SUCCESS;
    case 8:  // GET_TIMEOUTS
      for (uint32_t t : s_timeouts) c.out(t);
      return STATUS_SUCCESS;
    case 9:   // SET_DTR
    case 10:  // CLR_DTR
      setModemLine(TIOCM_DTR, function == 9);
      return STATUS_SUCCESS;
    case 12:  // SET_RTS
    case 13:  // CLR_RTS
      setModemLine(TIOCM_RTS, function == 12);
      return STATUS_SUCCESS;
    case 16:  // GET_WAIT_MASK
      c.out(s_waitMask);
      return STATUS_SUCCESS;
    case 17:  // SET_WAIT_MASK
      if (!c.has(4)) return STATUS_INVALID_PARAMETER;
      s_waitMask = u32At(c.input);
      // The pending wait was made under the old mask, so it is answered with no events.
      _sendWaitOnMaskCompletion(0);
      if (!s_readAhead.empty()) {
        INTERNAL_ERROR();
        s_readAhead.clear();
      }
      return STATUS_SUCCESS;
    case 18:  // WAIT_ON_MASK
      return waitOnMask();
    case 19:  // PURGE
      if (!c.has(4)) return STATUS_INVALID_PARAMETER;
      return purge(u32At(c.input));
    case 20: {  // GET_BAUD_RATE
      uint32_t baud = 0;
      for (const auto& s : kSpeeds)
        if (s.speed == s_speed) baud = s.baud;
      if (!baud) {
        INTERNAL_ERROR();
        baud = 9600;
      }
      c.out(baud);
      return STATUS_SUCCESS;
    }
    case 21: {  // GET_LINE_CONTROL
      const lineControl& l = kLineControls[s_lineState];
      c.out(l.stopBits);
      c.out(l.parity);
      c.out(l.wordLength);
      return STATUS_SUCCESS;
    }
    case 22:  // GET_CHARS
      for (unsigned char ch : s_chars) c.out(ch);
      return STATUS_SUCCESS;
    case 23:  // SET_CHARS
      if (!c.has(CHAR_COUNT)) return STATUS_INVALID_PARAMETER;
      return setChars(c);
    case 24:  // GET_HANDFLOW
      // Bit 0x08 here, and bits 0x01 and 0x02 of the next word, are the ones SET_HANDFLOW reads;
      // the other bits are fixed.
      c.out(uint32_t{s_rtsCts ? 0x80000009u : 0x80000001u});
      c.out(uint32_t{0x40u | (s_outXon ? 0x01u : 0u) | (s_inXon ? 0x02u : 0u)});
      c.out(uint32_t{0});
      c.out(uint32_t{0});
      return STATUS_SUCCESS;
    case 25: {  // SET_HANDFLOW
      if (!c.has(16)) return STATUS_INVALID_PARAMETER;
      // All 16 bytes must be present, but only these first two words are used.
      const uint32_t handShake = u32At(c.input), flowReplace = u32At(c.input + 4);
      s_rtsCts = handShake & 0x08;
      s_outXon = flowReplace & 0x01;
      s_inXon = flowReplace & 0x02;
      if (_applyPortSettings()) return STATUS_SUCCESS;
      INTERNAL_ERROR_IN("_setHandflow");
      return STATUS_INVALID_PARAMETER;
    }
    case 26: {  // GET_MODEMSTATUS
      int lines = 0;
      const int result = g_modemIoctl(s_port, TIOCMGET, &lines);
      if (result != 0) {
        logIoctlFailure(result);
        lines = 0;
      }
      // CTS and DSR raised together, for example, give 0x10 + 0x20 = 0x30.
      c.out(uint32_t{(lines & TIOCM_CTS ? 0x10u : 0u) | (lines & TIOCM_DSR ? 0x20u : 0u) |
                     (lines & TIOCM_RI ? 0x40u : 0u) | (lines & TIOCM_CD ? 0x80u : 0u)});
      return STATUS_SUCCESS;
    }
    case 27: {  // GET_COMMSTATUS
      int in = 0, out = 0;
      int result = ioctl(s_port, TIOCINQ, &in);
      // A count that cannot be read is reported as 0, so the answer keeps its full length.
      if (result != 0) logIoctlFailure(result), in = 0;
      result = ioctl(s_port, TIOCOUTQ, &out);
      if (result != 0) logIoctlFailure(result), out = 0;
      c.out(uint32_t{0});
      c.out(uint32_t{0});
      c.out(static_cast<uint32_t>(in));
      c.out(static_cast<uint32_t>(out));
      c.out(uint8_t{0});
      c.out(uint8_t{0});
      return STATUS_SUCCESS;
    }
    case 28:  // XOFF_COUNTER
      if (!c.has(9)) return STATUS_INVALID_PARAMETER;
      // Only one such request can be parked, so the older one is answered before its header is
      // overwritten.
      if (s_xoff.active) sendXoffCompletion(STATUS_CANCELLED);
      s_xoff.active = true;
      s_xoff.irp = keepCurrentRequest();
      s_xoff.character = static_cast<unsigned char>(c.input[8]);
      s_xoff.sent = false;
      // If a write is in progress, the character waits and worker_checkUsedFDs sends it once the
      // write has finished.
      if (!s_write.active) _XOFF_COUNTER_write();
      return STATUS_PENDING;
    case 29: {  // GET_PROPERTIES
      // The first value is the length of the whole answer: 4 + 9 * 4 + 4 + 5 * 4 = 64 bytes.
      // Adding or removing a field means changing it.
      c.out(uint16_t{64});
      c.out(uint16_t{2});
      for (uint32_t v : {1u, 0u, 0u, 0u, 0x10000000u, 1u, 0xFFu, 0x7Fu, 0x1006FFFFu}) c.out(v);
      c.out(uint16_t{0x000F});
      c.out(uint16_t{0x1F07});
      for (uint32_t v : {0u, 4096u, 0u, 0u, 0u}) c.out(v);
      return STATUS_SUCCESS;
    }
    case 31:  // LSRMST_INSERT
      if (!c.has(1)) return STATUS_INVALID_PARAMETER;
      s_escape = static_cast<unsigned char>(c.input[0]);
      // With escaping off, a 0 still owed would turn up as a stray byte in the next read that uses
      // an escape character.
      if (!s_escape) s_escapeOwed = false;
      return STATUS_SUCCESS;
    case 32:  // CONFIG_SIZE
      c.out(uint32_t{0});
      return STATUS_SUCCESS;
    default:  // 0, 6, 11, 14, 15, 30 and above 32
      amessage("Unknown IoControlCode %d.", static_cast<int>(function));
      return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace

// ---- the worker's interface -------------------------------------------------------------

bool worker_init(char* path, int size, char** argv) {
  // A null argv is passed on as null and gives port number -1.
  const int n = serbridgePortNumber(argv ? argv[1] : nullptr);
  s_device = serial_device(n);
  if (!s_device) {
    INTERNAL_ERROR();
    return false;
  }
  amessage("RDP Serial Port Redirector, Velkor v.5.0.7, device %s.", s_device->name);
  std::snprintf(path, size, "/tmp/rdpdr[serial]_%d", n);
  struct sigaction action {};
  // A real handler is needed, because an ignored signal would not interrupt the thread's wait.
  action.sa_handler = _onSIGUSR2;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the signal is there to end a wait
  if (sigaction(SIGUSR2, &action, nullptr) != 0) INTERNAL_ERROR_N(errno);
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  // Threads created later inherit this mask, which is why the wait thread unblocks the signal for
  // itself.
  pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
  return true;
}

bool worker_portOpen() { return s_port >= 0; }

uint32_t worker_IRP_MJ_CREATE() {
  if (s_port >= 0) return STATUS_ACCESS_DENIED;
  if (!s_device) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK makes the open
  // return without a carrier and keeps later reads and writes from stalling the loop.
  const int fd = s_device->mknod() ? open(s_device->path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) {
    amessage("Failed to open %s, errno %d.", s_device->path, errno);
    return STATUS_INVALID_PARAMETER;
  }
  s_port = fd;
  s_owner = g_request.connection;
  // Each opening starts again from 9600 baud, 8N1, no flow control and the default characters.
  s_speed = B9600;
  s_lineState = 0;
  s_rtsCts = s_outXon = s_inXon = false;
  std::memcpy(s_chars, kDefaultChars, CHAR_COUNT);
  s_escapeOwed = false;
  if (!_applyPortSettings()) return STATUS_INVALID_PARAMETER;
  // Opening a serial port on Linux normally raises DTR and RTS, so both are dropped until the
  // client sets them.
  _clrDTR();
  _clrRTS();
  g_replyWord = 1;
  return STATUS_SUCCESS;
}

// Pending requests are forgotten without an answer. Calling this with the port already closed does
// no harm.
void worker_closePort() {
  s_write.active = false;
  s_write.data.clear();
  s_read.active = false;
  s_read.data.clear();
  s_readAhead.clear();
  // The thread is ended before the descriptor is closed, since it is waiting on that descriptor
  // and the number could be given to another file.
  _deleteWaitOnMask();
  s_xoff.active = false;
  if (s_port >= 0) close(s_port);
  s_port = -1;
  s_owner = -1;
  s_escapeOwed = false;
}

uint32_t worker_IRP_MJ_CLOSE() {
  worker_closePort();
  return STATUS_SUCCESS;
}

void worker_peerClosed(int connection) {
  // The departure of any other connection leaves the port open.
  if (s_port >= 0 && s_owner == connection) worker_closePort();
}

uint32_t worker_IRP_MJ_READ() {
  if (g_request.length < 4) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  uint32_t length = u32At(g_request.data);
  if (length > kLongestTransfer) {
    amessage("Read of %u bytes cut to %u.", length, kLongestTransfer);
    length = kLongestTransfer;
  }
  if (s_port < 0) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  // A newer read takes the place of a pending one, which is answered so that
  // it does not hang.
  if (s_read.active) {
    amessage("More data arrived while read queue is not empty.");
    _sendReadCompletion(STATUS_CANCELLED);
  }
  // This combination of time-outs asks for whatever is there now, even nothing, without waiting.
  const bool immediate = s_timeouts[READ_INTERVAL] == 0xFFFFFFFF && s_timeouts[READ_MULTIPLIER] == 0 &&
                         s_timeouts[READ_CONSTANT] == 0;
  if (immediate || length == 0 || s_readAhead.size() >= length) {
    // At least one byte is allocated so that data() gives a usable pointer for a read of length 0.
    std::vector<char> bytes(length ? length : 1);
    size_t got = takeReadAhead(bytes.data(), length);
    if (got < length) {
      const int n = _read(bytes.data() + got, static_cast<int>(length - got));
      if (n < 0) return STATUS_PORT_IO_FAILED;
      got += static_cast<size_t>(n);
    }
    g_reply.bin(bytes.data(), static_cast<int>(got));
    g_replyWord = static_cast<uint32_t>(got);
    return STATUS_SUCCESS;
  }

  s_read.active = true;
  s_read.irp = keepCurrentRequest();
  s_read.data.assign(length, 0);
  // Fewer than length bytes are read ahead here, so there is always room left for the port to
  // fill.
  s_read.got = takeReadAhead(s_read.data.data(), length);
  s_read.interval = kNoDeadline;
  const uint64_t multiplier = s_timeouts[READ_MULTIPLIER], constant = s_timeouts[READ_CONSTANT];
  // With both values 0 there is no overall limit. Otherwise 100 bytes at multiplier 2 and constant
  // 50 get 200 + 50 + 100 = 350 ms; multiplier 0xFFFFFFFF leaves the length out. The product is
  // formed in 64 bits because it can exceed 32.
  if (multiplier == 0 && constant == 0)
    s_read.total = kNoDeadline;
  else if (multiplier == 0xFFFFFFFF)
    s_read.total = nowMs() + static_cast<int64_t>(constant) + 100;
  else
    s_read.total = nowMs() + static_cast<int64_t>(length * multiplier + constant) + 100;
  return STATUS_PENDING;
}

uint32_t worker_IRP_MJ_WRITE() {
  if (g_request.length < 32) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  uint32_t length = u32At(g_request.data);
  if (length > kLongestTransfer) {
    amessage("Write of %u bytes cut to %u.", length, kLongestTransfer);
    length = kLongestTransfer;
  }
  // The data starts at offset 32: a request of 40 bytes that announces 10 holds only 8 and is
  // refused. The subtraction cannot wrap, as at least 32 bytes were required above.
  if (g_request.length - 32 < length) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  if (s_port < 0) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  // A new write ends a waiting XOFF counter, which is told so before the write is parked.
  sendXoffCompletion(STATUS_SERIAL_MORE_WRITES);
  if (s_write.active) {
    amessage("More data arrived while write queue is not empty.");
    _sendWriteCompletion(STATUS_CANCELLED, 0);
  }
  s_write.active = true;
  s_write.irp = keepCurrentRequest();
  // The bytes are copied because the input buffer is reused by the next request.
  s_write.data.assign(g_request.data + 32, g_request.data + 32 + length);
  s_write.done = 0;
  const uint64_t multiplier = s_timeouts[WRITE_MULTIPLIER], constant = s_timeouts[WRITE_CONSTANT];
  // 100 bytes at multiplier 2 and constant 50 get 250 ms. Unlike for reads, nothing is added on
  // top.
  s_write.deadline = multiplier == 0 && constant == 0
                         ? kNoDeadline
                         : nowMs() + static_cast<int64_t>(constant + length * multiplier);
  return STATUS_PENDING;
}

uint32_t worker_IRP_MJ_DEVICE_CONTROL() {
  if (s_port < 0) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  if (g_request.length < 32) {
    INTERNAL_ERROR();
    return STATUS_INVALID_PARAMETER;
  }
  // The upper 16 bits must be 0x1B and the function number sits in bits 2 to 13: 0x001B0004 gives
  // function 1, SET_BAUD_RATE.
  const uint32_t code = u32At(g_request.data + 8);
  if ((code >> 16) != 0x1B) {
    amessage("Bad Serial IOCTL 0x%08x.", code);
    return STATUS_INVALID_PARAMETER;
  }
  const control c{g_request.data + 32, g_request.length - 32};
  const uint32_t status = deviceControl((code >> 2) & 0xFFF, c);
  // A pending request has no output yet, so the reply word is set only for the others, to the
  // number of bytes they produced.
  if (status == STATUS_PENDING) return status;
  g_replyWord = static_cast<uint32_t>(g_reply.used());
  return status;
}

void worker_markUsedFDs(fd_set& readable, fd_set& writable, int& highest, timeval& timeout, bool& wait) {
  const auto mark = [&](int fd, fd_set& set) {
    FD_SET(fd, &set);
    if (fd > highest) highest = fd;
  };
  // Watched even while the port is closed, since the pipe outlives it.
  if (s_pipe[0] >= 0) mark(s_pipe[0], readable);
  if (s_port < 0) return;
  int64_t nearest = kNoDeadline;
  if (s_write.active) {
    // Watched only while a write is pending; an idle port is nearly always writable and would keep
    // select from sleeping.
    mark(s_port, writable);
    _nearerTimeout(nearest, s_write.deadline);
  }
  if (s_read.active) {
    mark(s_port, readable);
    _nearerTimeout(nearest, s_read.total);
    _nearerTimeout(nearest, s_read.interval);
  } else if (s_wait.active && (s_waitMask & (EV_RXCHAR | EV_RXFLAG)) && s_readAhead.size() < kLongestReadAhead) {
    // Once the read-ahead is full the port is no longer watched, or select would return at once on
    // data nobody takes.
    mark(s_port, readable);
  }
  if (nearest == kNoDeadline) return;
  int64_t left = nearest - nowMs();
  if (left < 0) left = 0;
  // The extra millisecond makes up for nowMs cutting off fractions, so select does not wake just
  // short of the deadline. 250 ms left becomes 251, that is 251000 microseconds.
  left += 1;
  timeout.tv_sec = static_cast<time_t>(left / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
  wait = true;
}

void worker_checkUsedFDs(const fd_set& readable, const fd_set& writable) {
  if (s_port >= 0) {
    if (s_write.active && FD_ISSET(s_port, &writable)) {
      const size_t left = s_write.data.size() - s_write.done;
      // A write of length 0 makes no system call and completes as soon as the port is writable.
      const ssize_t n = left ? write(s_port, s_write.data.data() + s_write.done, left) : 0;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        amessage("write (%d, 0x%08x, %d) to %s failed, return %d, errno %d.", s_port,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(s_write.data.data() + s_write.done)),
                 static_cast<int>(left), portPath(), static_cast<int>(n), errno);
        _sendWriteCompletion(STATUS_PORT_IO_FAILED, 0);
      } else {
        // The port may take only part of the data; the rest waits for the next pass.
        if (n > 0) s_write.done += static_cast<size_t>(n);
        if (s_write.done == s_write.data.size()) {
          _sendWriteCompletion(STATUS_SUCCESS, static_cast<uint32_t>(s_write.done));
          if (s_xoff.active && !s_xoff.sent) _XOFF_COUNTER_write();
        }
      }
    }

    if (s_read.active) {
      if (FD_ISSET(s_port, &readable)) {
        // There is always room here, because a read that becomes full is answered at once.
        const int n = _read(s_read.data.data() + s_read.got, static_cast<int>(s_read.data.size() - s_read.got));
        if (n < 0) {
          _sendReadCompletion(STATUS_PORT_IO_FAILED);
        } else {
          s_read.got += static_cast<size_t>(n);
          // The gap timer starts again with each arrival: an interval of 20 allows 70 ms until the
          // next bytes. The values 0 and 0xFFFFFFFF start no timer.
          const uint32_t interval = s_timeouts[READ_INTERVAL];
          if (s_read.got == s_read.data.size())
            _sendReadCompletion(STATUS_SUCCESS);
          else if (n > 0 && interval >= 1 && interval <= 0xFFFFFFFE)
            s_read.interval = nowMs() + static_cast<int64_t>(interval) + 50;
        }
      }
    } else if (s_wait.active && FD_ISSET(s_port, &readable)) {
      if (s_waitMask & EV_RXCHAR) {
        // The byte is not read here; it stays in the port for the read that follows.
        _sendWaitOnMaskCompletion(EV_RXCHAR);
      } else if (s_waitMask & EV_RXFLAG) {
        bool flag = false;
        char block[1024];
        // The limit is tested before each block, so the read-ahead can pass it by up to 1023
        // bytes.
        while (s_readAhead.size() < kLongestReadAhead) {
          const int n = _read(block, sizeof block);
          if (n <= 0) break;
          for (int i = 0; i < n; ++i) flag |= static_cast<unsigned char>(block[i]) == s_chars[CHAR_EVENT];
          s_readAhead.insert(s_readAhead.end(), block, block + n);
          // A block that was not filled means the port has nothing more for now.
          if (n < static_cast<int>(sizeof block)) break;
        }
        if (flag) _sendWaitOnMaskCompletion(EV_RXFLAG);
      }
    }

    // Deadlines are tested after the transfers, so bytes that arrive together with the deadline
    // still count.
    const int64_t now = nowMs();
    if (s_write.active && s_write.deadline != kNoDeadline && now >= s_write.deadline)
      _sendWriteCompletion(STATUS_TIMEOUT, static_cast<uint32_t>(s_write.done));
    if (s_read.active && ((s_read.total != kNoDeadline && now >= s_read.total) ||
                          (s_read.interval != kNoDeadline && now >= s_read.interval)))
      _sendReadCompletion(STATUS_TIMEOUT);
  }

  if (s_pipe[0] >= 0 && FD_ISSET(s_pipe[0], &readable)) {
    unsigned char byte;
    const ssize_t n = read(s_pipe[0], &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // emptied by an ended wait
    if (n == 1 && (byte >> kGenerationShift) != (s_generation & kGenerationMask)) return;  // an earlier wait's
    // An end of file or a failed read gives code 0, which is reported below like code 2; code 3,
    // an interrupted wait, is passed over.
    const unsigned code = n == 1 ? byte & ((1u << kGenerationShift) - 1) : 0;
    if (code == 1) {
      // The byte says only that some line changed; which event to report is worked out from the
      // lines as they are now.
      if (s_wait.active && s_port >= 0) _sendWaitOnMaskCompletion(modemEvents());
    } else if (code != 3) {
      INTERNAL_ERROR();
    }
  }
}
