// Discovery and the log link.
//
// The link never blocks the loop: the peer socket is non-blocking and what it
// does not take waits in a bounded queue (and, for the spool, in the file
// itself) until the loop finds it writable.  Texts stay listed until their last
// byte is written, so whatever a broken link did not take goes back to the
// sink, which spools it for the next configurator.
#include "tolvane-vkc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "bootWay.h"
#include "dhcpConfig.h"
#include "error.h"
#include "misc2.h"
#include "fstream.h"
#include "hardware.h"
#include "tolvane.h"
#include "tolvlogger.h"

namespace {

constexpr int VKC_PORT = 779;
constexpr char VKC_VERSION[] = "5.0.7";
constexpr size_t VKC_LIVE_RECORD_MAX = 1000;
constexpr unsigned char VKC_LOG_RECORD = 1;
// One spool record stays below what the configurator accepts (0xA00000);
// a longer spool goes out as several records.
constexpr off_t VKC_SPOOL_RECORD_MAX = 4L << 20;

enum : unsigned char { VKC_W2L_REBOOT = 1, VKC_W2L_SHUTDOWN = 2, VKC_W2L_UPDATE = 3 };

void putU32(std::string& out, unsigned value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Version, host name, MAC and boot tag, as both records carry them.  The hello
// has a tag only for a network boot; the discover record for every known kind.
void putIdentity(std::string& out, bool discover) {
  putU32(out, sizeof VKC_VERSION);
  out.append(VKC_VERSION, sizeof VKC_VERSION);
  size_t host = strnlen(g_dhcp_rw.hostname, sizeof g_dhcp_rw.hostname - 1);
  putU32(out, host ? static_cast<unsigned>(host + 1) : 0);
  if (host) {
    out.append(g_dhcp_rw.hostname, host);
    out.push_back(0);
  }
  out.append(reinterpret_cast<const char*>(g_hw_rw.mac), sizeof g_hw_rw.mac);
  unsigned kind = g_boot_rw.kind;
  if (kind == BOOT_NETWORK) {
    out.push_back(1);
    out.append(reinterpret_cast<const char*>(&g_dhcp_rw.serverId), 4);
  } else if (discover) {
    if (kind <= BOOT_HDD)
      out.push_back(static_cast<char>(kind + 1));
    else
      INTERNAL_ERROR_IN("vkcu_activate");
  }
}

streamUDP s_discovery;

// ---- the log link -------------------------------------------------------------------

struct queuedText {
  std::string text;
  unsigned long long end;  // its last byte's position in the byte count below, plus 1
};

struct linkState {
  streamTCP listener;
  timespec listenerPausedUntil = {};
  int peer = -1;
  unsigned peerAddress = 0;
  bool live = true;       // lines may go out live
  bool greeting = false;  // the hello and the spool are on their way
  bool greeted = false;   // the greeting has just ended; announce it
  bool writing = false;   // inside writeOut
  std::string out;        // bytes for the peer; out[outPos..] still unsent
  size_t outPos = 0;
  unsigned long long queued = 0, written = 0;  // bytes ever put in out / sent from it
  std::deque<queuedText> texts;
  // The spool record on its way: bytes spoolOffset..spoolEnd of spoolFD.
  int spoolFD = -1;
  off_t spoolOffset = 0, spoolEnd = 0;
  bool spoolShort = false;  // the file ended early and was padded
  dev_t spoolDev = 0;
  ino_t spoolIno = 0;
};
linkState s;

size_t pendingBytes() { return s.out.size() - s.outPos; }

void queueBytes(const std::string& bytes) {
  s.out += bytes;
  s.queued += bytes.size();
}

void queueRecordHeader(unsigned length) {
  std::string header(1, static_cast<char>(VKC_LOG_RECORD));
  putU32(header, length);
  queueBytes(header);
}

void closeSpool() {
  if (s.spoolFD >= 0) ::close(s.spoolFD);
  s.spoolFD = -1;
  s.spoolShort = false;
}

// Announces the next part of the spool as a record; false when it is empty.
bool queueSpoolPart(off_t size) {
  off_t part = size - s.spoolOffset;
  if (part > VKC_SPOOL_RECORD_MAX) part = VKC_SPOOL_RECORD_MAX;
  if (part <= 0) return false;
  s.spoolEnd = s.spoolOffset + part;
  queueRecordHeader(static_cast<unsigned>(part));
  return true;
}

// Opens the spool and announces it from its start; false when there is none.
bool openSpool() {
  closeSpool();
  int fd = ::open(SPOOL_PATH, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  s.spoolFD = fd;
  s.spoolDev = st.st_dev;
  s.spoolIno = st.st_ino;
  s.spoolOffset = 0;
  return queueSpoolPart(st.st_size);
}

// The current spool record went out.  Lines logged meanwhile were spooled
// (live lines are held back while greeting), so the file is sent on until
// nothing new is in it and only then removed: the loop runs in one thread, so
// nothing is appended between the last look and the removal.  True when the
// greeting is complete.
bool spoolPartDone() {
  struct stat now;
  if (::lstat(SPOOL_PATH, &now) != 0) {
    closeSpool();
    return true;
  }
  bool same = now.st_dev == s.spoolDev && now.st_ino == s.spoolIno && !s.spoolShort && now.st_size >= s.spoolEnd;
  if (same) {
    if (queueSpoolPart(now.st_size)) return false;
    ::unlink(SPOOL_PATH);
    closeSpool();
    return true;
  }
  // Replaced or cut while it went out: send what it holds now (repeating some
  // lines rather than losing any).
  if (openSpool()) return false;
  ::unlink(SPOOL_PATH);
  closeSpool();
  return true;
}

// Writes what the peer takes now: 0, or the errno of the failed send.
int writeOut() {
  for (;;) {
    if (s.outPos < s.out.size()) {
      ssize_t r = ::send(s.peer, s.out.data() + s.outPos, s.out.size() - s.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
      }
      s.outPos += static_cast<size_t>(r);
      s.written += static_cast<unsigned long long>(r);
      while (!s.texts.empty() && s.texts.front().end <= s.written) s.texts.pop_front();
      continue;
    }
    s.out.clear();
    s.outPos = 0;
    if (s.spoolFD < 0) {
      if (s.greeting) s.greeted = true;
      return 0;
    }
    if (s.spoolOffset < s.spoolEnd) {
      size_t step = static_cast<size_t>(s.spoolEnd - s.spoolOffset);
      if (step > (1u << 20)) step = 1u << 20;
      ssize_t r = sendfile(s.peer, s.spoolFD, &s.spoolOffset, step);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
      }
      if (r == 0) {
        // The file is shorter than announced: 'E' keeps the record's length.
        queueBytes(std::string(static_cast<size_t>(s.spoolEnd - s.spoolOffset), 'E'));
        s.spoolOffset = s.spoolEnd;
        s.spoolShort = true;
      }
      continue;
    }
    if (spoolPartDone()) {
      s.greeted = true;
      return 0;
    }
  }
}

// Drops the peer; returns the texts it had not taken, oldest first.
std::deque<queuedText> dropPeer() {
  std::deque<queuedText> back = std::move(s.texts);
  s.texts.clear();
  if (s.peer >= 0) ::close(s.peer);
  s.peer = -1;
  closeSpool();
  s.out.clear();
  s.outPos = 0;
  s.greeting = s.greeted = false;
  return back;
}

// Logs again what a dropped peer had not taken: with no peer the sink spools it.
void handBack(const std::deque<queuedText>& texts) {
  for (const queuedText& t : texts) logMessage(t.text.c_str());
}

// The link broke while sending.  callerEnd (when not 0) marks the text of a
// vkc_sendLog that returns false: its caller spools that one.
void breakLink(int error, unsigned long long callerEnd) {
  bool wasGreeting = s.greeting;
  std::deque<queuedText> back = dropPeer();
  if (callerEnd && !back.empty() && back.back().end == callerEnd) back.pop_back();
  s.live = true;
  handBack(back);
  if (wasGreeting)
    INTERNAL_ERROR_IN("_sendHello");
  else
    amessage("Close TCP connection while sending data, errno %d.", error);
}

// Moves output along; false when the link broke (then it is closed).
bool pump(unsigned long long callerEnd = 0) {
  if (s.peer < 0 || s.writing) return s.peer >= 0;
  s.writing = true;
  int error = writeOut();
  s.writing = false;
  if (error) {
    breakLink(error, callerEnd);
    return false;
  }
  if (s.greeted) {
    s.greeted = s.greeting = false;
    s.live = true;
    amessage("Connection from vkc.exe at %s.", ipText(s.peerAddress).text);
  }
  return true;
}

// Queues the hello and the spool for the new peer and starts sending; lines
// logged until both are out go to the spool.
bool _sendHello() {
  s.live = false;
  s.greeting = true;
  s.out.reserve(4000);
  queueBytes(vkcHelloRecord());
  // An empty spool stays open unannounced and is removed like a sent one.
  openSpool();
  return pump();
}

// Ends the link on a command: what is queued gets one chance to go, the rest is spooled.
void closeForCommand() {
  pump();
  handBack(dropPeer());
}

void runCommand(unsigned char command) {
  switch (command) {
    case VKC_W2L_REBOOT:
      amessage("VKC_W2L_REBOOT");
      closeForCommand();
      rebootTerminal();
      break;
    case VKC_W2L_SHUTDOWN:
      amessage("VKC_W2L_SHUTDOWN");
      closeForCommand();
      powerOff();
      break;
    case VKC_W2L_UPDATE:
      amessage("VKC_W2L_UPDATE");
      if (!writeUpdateMarker()) INTERNAL_ERROR_IN("vkc_checkUsedFD");
      break;
    default:
      dmessage("ERROR", VK_SOURCE, "vkc_checkUsedFD", __LINE__, "Unknown VKC command %d.", command);
  }
}

bool listenerPaused() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec < s.listenerPausedUntil.tv_sec;
}

void acceptPeer() {
  sockaddr_in a;
  socklen_t len = sizeof a;
  int fd;
  do {
    len = sizeof a;
    fd = accept4(s.listener.getFD(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    switch (error) {
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // The waiting connection would wake every pass: look again in a while.
        clock_gettime(CLOCK_MONOTONIC, &s.listenerPausedUntil);
        s.listenerPausedUntil.tv_sec += 2;
        [[fallthrough]];
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
        amessage("VKC listener: accept failed, errno %d.", error);
        return;
      default:
        INTERNAL_ERROR_IN("accept");
        INTERNAL_ERROR_IN("vkc_checkUsedFD");
        s.listener.close();
        return;
    }
  }
  unsigned address = a.sin_addr.s_addr;
  unsigned managed = g_services.managed;
  if (managed != SERVICE_OFF && managed != SERVICE_ANY && address != managed) {
    // Only the managing configurator may take the link (and the log).
    ::close(fd);
    amessage("Refused vkc.exe connection from %s.", ipText(address).text);
    return;
  }
  bool hadPeer = s.peer >= 0;
  std::deque<queuedText> back = dropPeer();
  s.live = false;
  if (hadPeer) handBack(back);  // spooled now, so they reach the new peer with the spool
  s.peer = fd;
  s.peerAddress = address;
  _sendHello();
}

}  // namespace

// ---- discovery ----------------------------------------------------------------------

namespace {

// Any sender of UDP can ask for a discovery answer: logging each one let a
// stream of probes push the real lines out of the spool.  An answer is
// logged at most once a minute for each sender, and at most kAnswerLines
// answers a minute in all; the rest are counted and summed up in one line
// when the minute is over (at the next probe).
class answerLog {
 public:
  static constexpr int kAnswerLines = kVkcuAnswerLines;

  // Whether the answer to address (now on the monotonic clock) is logged.
  bool take(unsigned address, long long now) {
    const long long window = g_vkcuAnswerLogMs;
    if (windowStart_ < 0 || now - windowStart_ >= window) {
      if (quiet_ > 0)
        amessage("VKCU discover: %d more answers in the last minute were not logged.", quiet_);
      windowStart_ = now;
      quiet_ = 0;
      logged_ = 0;
    }
    sender* slot = &senders_[0];
    for (sender& s : senders_) {
      if (s.address == address && s.loggedAt != 0) {
        slot = &s;
        break;
      }
      if (s.loggedAt < slot->loggedAt) slot = &s;  // else the one logged longest ago
    }
    const bool known = slot->address == address && slot->loggedAt != 0;
    if ((known && now - slot->loggedAt < window) || logged_ >= kAnswerLines) {
      ++quiet_;
      return false;
    }
    slot->address = address;
    slot->loggedAt = now > 0 ? now : 1;
    ++logged_;
    return true;
  }

 private:
  struct sender {
    unsigned address = 0;
    long long loggedAt = 0;  // 0: a free slot
  };
  sender senders_[kAnswerLines];
  long long windowStart_ = -1;
  int logged_ = 0;
  int quiet_ = 0;
};

answerLog s_answerLog;

}  // namespace

long long g_vkcuAnswerLogMs = 60000;

std::string vkcuDiscoverRecord() {
  std::string out;
  out.reserve(4000);
  out.push_back(2);
  putIdentity(out, true);
  return out;
}

std::string vkcHelloRecord() {
  std::string body;
  putIdentity(body, false);
  std::string out;
  out.reserve(4000);
  putU32(out, static_cast<unsigned>(body.size()));
  return out + body;
}

void vkcu_init() {
  if (!s_discovery.bind(0, VKC_PORT)) {
    s_discovery.close();
    return;
  }
  s_discovery.setNonBlock(true);
  amessage("VKC broadcast listener active.");
}

void vkcu_markUsedFD(fd_set& set, int& highest) { markFD(s_discovery.getFD(), set, highest); }

void vkcu_checkUsedFD(const fd_set& set) {
  if (!isMarked(s_discovery.getFD(), set)) return;
  unsigned char buffer[2048];
  unsigned address = 0;
  int n = s_discovery.recv(buffer, sizeof buffer, &address);
  // Address 0 would turn the answer into a broadcast.
  if (n == 1 && buffer[0] == 1 && address != 0) vkcu_activate(address);
}

void vkcu_activate(unsigned address) {
  std::string record = vkcuDiscoverRecord();
  streamUDP out;  // a fresh socket: the answer leaves from a system-chosen port
  if (address == 0) {
    amessage("Send broadcast VKCU discover.");
    out.sendBroadcast(g_dhcp_rw.ip, g_dhcp_rw.mask, VKC_PORT, record.data(), static_cast<int>(record.size()));
    return;
  }
  const bool sent = out.sendTo(address, VKC_PORT, record.data(), static_cast<int>(record.size()), true);
  if (!s_answerLog.take(address, monotonicMs())) return;
  if (sent)
    amessage("Send VKCU discover to %s.", ipText(address).text);
  else
    amessage("Failed to send VKCU discover to %s.", ipText(address).text);
}

// ---- the log link -------------------------------------------------------------------

void vkc_init() {
  static int failedWith = 0;
  if (s.listener.getFD() >= 0) return;
  if (!s.listener.listen(VKC_PORT, 1)) {
    const int error = errno;
    if (listenFailureIsNews(failedWith, error))
      dmessage("ERROR", VK_SOURCE, "vkc_init", __LINE__, "VKC listener failed (errno %d) on port %d: %s; trying again.",
               error, VKC_PORT, std::strerror(error));
    return;
  }
  failedWith = 0;
  s.listener.setNonBlock(true);
  amessage("VKC listener active.");
}

bool vkc_listenerMissing() { return s.listener.getFD() < 0; }

void vkc_markUsedFD(fd_set& set, int& highest) {
  if (!listenerPaused()) markFD(s.listener.getFD(), set, highest);
  if (s.live) markFD(s.peer, set, highest);
}

void vkc_markWriteFD(fd_set& set, int& highest) {
  if (s.peer >= 0 && (pendingBytes() > 0 || s.spoolFD >= 0)) markFD(s.peer, set, highest);
}

void vkc_checkWriteFD(const fd_set& set) {
  if (isMarked(s.peer, set)) pump();
}

void vkc_checkUsedFD(const fd_set& set) {
  pump();
  if (s.peer >= 0 && s.live && isMarked(s.peer, set)) {
    unsigned char command = 0;
    ssize_t r = ::recv(s.peer, &command, 1, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      handBack(dropPeer());
      amessage("Close connection with vkc.exe.");
    } else if (r == 1 && filterAllows(g_services.managed, s.peerAddress)) {
      runCommand(command);
    }
  }
  if (isMarked(s.listener.getFD(), set) && !listenerPaused()) acceptPeer();
}

bool vkc_sendLog(const char* text) {
  if (s.peer < 0 || !s.live) return false;
  if (!text || !*text) return true;
  std::string records;
  for (const char* p = text; *p;) {
    while (*p == '\r' || *p == '\n') ++p;
    size_t n = 0;
    while (n < VKC_LIVE_RECORD_MAX && p[n] && p[n] != '\r' && p[n] != '\n') ++n;
    records.push_back(static_cast<char>(VKC_LOG_RECORD));
    putU32(records, static_cast<unsigned>(n));
    records.append(p, n);
    p += n;
  }
  if (pendingBytes() + records.size() > kVkcQueueLimit) {
    handBack(dropPeer());
    amessage("vkc.exe does not read the log, close connection.");
    return false;
  }
  queueBytes(records);
  s.texts.push_back({text, s.queued});
  return pump(s.queued);
}
