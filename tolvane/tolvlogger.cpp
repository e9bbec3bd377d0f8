// Log collection.
#include "tolvlogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "base/files.h"
#include "fstream.h"
#include "misc2.h"
#include "tolvane.h"
#include "tolvane-vkc.h"

long g_spoolCap = kSpoolCap;
bool (*tolvloggerSendLive)(const char* text) = vkc_sendLog;
void (*tolvloggerSpoolHook)() = nullptr;

namespace {

// Reports name the source files support knows, whatever file holds the code.
constexpr const char* kSinkSource = "tolvane";
constexpr const char* kKlogSource = "tolvane-klog";
constexpr const char* kSyslogSource = "tolvane-syslog";
constexpr const char* kPipeSource = "tolvpipe";

void reportN(const char* source, const char* function, int line, int number) {
  dmessage("ERROR", source, function, line, VK_INTERNAL_ERROR_TEXT_N, number);
}

// ---- the spool ------------------------------------------------------------------

constexpr int kSpoolText = 1024;  // bytes of one text that the spool keeps

enum class SinkPhase { idle, sending, spooling };
SinkPhase s_phase = SinkPhase::idle;
int s_spoolFd = -1;
long s_spoolSize = 0;

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int openSpoolFile(int extra) {
  int fd;
  do fd = ::open(SPOOL_PATH, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The spool holds the whole log, so it is root's alone.  /tmp is open to the
// session's users: whatever they planted under the name (a link, a FIFO, a
// hard link or a file of their own) is removed and the spool made anew.
bool openSpool() {
  if (s_spoolFd >= 0) return true;
  int fd = openSpoolFile(0);
  struct stat info;
  const bool ours = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                    info.st_nlink == 1;
  if (!ours) {
    const bool planted = fd >= 0 || errno == ELOOP || errno == ENXIO;
    if (fd >= 0) ::close(fd);
    if (!planted) return false;
    ::unlink(SPOOL_PATH);
    fd = openSpoolFile(O_EXCL);
    if (fd < 0 || fstat(fd, &info) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
  }
  if ((info.st_mode & 07777) != 0600) fchmod(fd, 0600);
  // Read and written (a trim rewrites it); blocking, as a regular file never waits.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  s_spoolFd = fd;
  s_spoolSize = static_cast<long>(info.st_size);
  return true;
}

void closeSpool() {
  if (s_spoolFd >= 0) ::close(s_spoolFd);
  s_spoolFd = -1;
}

long spoolCap() { return std::clamp(g_spoolCap, kSpoolCapMin, kSpoolCap); }

// Makes room for incoming bytes: drops at least the older half of the spool,
// always whole lines, and puts one line in their place that tells how much
// went.  The rest is moved forward in place, a block at a time: the trim
// needs no memory of the spool's size.
void trimSpool(long incoming) {
  constexpr long kNoteRoom = 64;  // longest note line
  const long size = s_spoolSize;
  char block[64 * 1024];
  long cut = std::min(size, std::max(size / 2, size + kNoteRoom + incoming - spoolCap()));
  // Forward to the start of a line.
  while (cut > 0 && cut < size) {
    char before = 0;
    if (::pread(s_spoolFd, &before, 1, cut - 1) != 1) {
      cut = size;  // unreadable: start afresh
      break;
    }
    if (before == '\n') break;
    const ssize_t r = ::pread(s_spoolFd, block, static_cast<size_t>(std::min<long>(sizeof block, size - cut)), cut);
    if (r <= 0) {
      cut = size;
      break;
    }
    const void* lf = std::memchr(block, '\n', static_cast<size_t>(r));
    cut = lf ? cut + (static_cast<const char*>(lf) - block) + 1 : cut + r;
  }
  char note[kNoteRoom + 1];
  const int noteLength = std::snprintf(note, sizeof note, "Log spool full: %ld bytes of older lines dropped.\n", cut);
  // Writes at an offset need the append mode off (Linux appends them
  // otherwise); it is back on for the lines that follow.
  const int flags = fcntl(s_spoolFd, F_GETFL);
  if (flags < 0 || fcntl(s_spoolFd, F_SETFL, flags & ~O_APPEND) != 0) {
    s_spoolSize = ftruncate(s_spoolFd, 0) == 0 ? 0 : size;
    return;
  }
  // The kept lines move down to just behind the note (cut is at least half
  // the spool, far beyond the note, so a block is read before its place is
  // written over).
  long from = cut, to = noteLength;
  bool moved = cut >= noteLength;
  while (moved && from < size) {
    const ssize_t r = ::pread(s_spoolFd, block, static_cast<size_t>(std::min<long>(sizeof block, size - from)), from);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || ::pwrite(s_spoolFd, block, static_cast<size_t>(r), to) != r) moved = false;
    from += r;
    to += r;
  }
  if (!moved) {
    // Nothing of it can be kept whole: start afresh with the note alone.
    cut = size;
    to = noteLength;
  }
  s_spoolSize = to;
  if (ftruncate(s_spoolFd, to) != 0 || ::pwrite(s_spoolFd, note, static_cast<size_t>(noteLength), 0) != noteLength)
    s_spoolSize = ftruncate(s_spoolFd, 0) == 0 ? 0 : size;
  fcntl(s_spoolFd, F_SETFL, flags);
}

void spoolLine(const char* text) {
  if (!openSpool()) return;  // lost, silently
  if (tolvloggerSpoolHook) tolvloggerSpoolHook();
  char line[kSpoolText + 1];
  size_t n;
  if (text && text[0]) {
    n = strnlen(text, kSpoolText);
    std::memcpy(line, text, n);
  } else {
    n = std::strlen("LOGGER ERROR");
    std::memcpy(line, "LOGGER ERROR", n);
  }
  line[n++] = '\n';
  if (s_spoolSize + static_cast<long>(n) > spoolCap()) trimSpool(static_cast<long>(n));
  if (writeAll(s_spoolFd, line, n)) s_spoolSize += static_cast<long>(n);
}

// ---- the file dump ----------------------------------------------------------------

constexpr size_t kDumpLine = 4085;  // longest line of a dump, in UTF-8 bytes

void logText(const std::string& text) { tolvloggerMsgOutMsg(text.c_str()); }

// Appends one character in UTF-8; false when the line would grow too long.
bool appendUnit(std::string& line, unsigned unit) {
  char bytes[3];
  size_t n;
  if (unit < 0x80) {
    bytes[0] = static_cast<char>(unit);
    n = 1;
  } else if (unit < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (unit >> 6));
    bytes[1] = static_cast<char>(0x80 | (unit & 0x3F));
    n = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (unit >> 12));
    bytes[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (unit & 0x3F));
    n = 3;
  }
  if (line.size() + n > kDumpLine) return false;
  line.append(bytes, n);
  return true;
}

// ---- sources ---------------------------------------------------------------------

int s_klogFd = -1;
char s_klogCarry[512];
int s_klogCarryLength = 0;

streamUNUXDOMSock_datagram s_syslog;

void logKernelLine(const char* line) {
  if (std::strlen(line) >= 3 && line[0] == '<' && line[2] == '>')
    amessage("[KERNEL] %s", line + 3);
  else
    amessage("[KERNEL (unsync)] %s", line);
}

}  // namespace

// ---- the sink ----------------------------------------------------------------------

void tolvloggerInstall() {
  loggerMsgOutMsg = tolvloggerMsgOutMsg;
  loggerMsgOutFile = tolvloggerMsgOutFile;
  loggerMsgClose = tolvloggerMsgClose;
}

void tolvloggerMsgOutMsg(const char* text) {
  if (s_phase == SinkPhase::spooling) return;  // the spool is mid-line: no room for a report
  if (s_phase == SinkPhase::idle) {
    s_phase = SinkPhase::sending;
    const bool sent = tolvloggerSendLive && tolvloggerSendLive(text ? text : "");
    s_phase = SinkPhase::idle;
    if (sent) return;
  }
  // Not taken live, or logged by the live send itself (which must not get
  // into the record it is sending): the spool.
  const SinkPhase outer = s_phase;
  s_phase = SinkPhase::spooling;
  spoolLine(text);
  s_phase = outer;
}

void tolvloggerMsgClose() {
  if (s_phase != SinkPhase::spooling) closeSpool();
}

void tolvloggerMsgOutFile(const char* path) {
  const std::string name = path ? path : "";
  if (!fileExist(name.c_str())) {
    logText("File " + name + " not found.");
    return;
  }
  const bool framed = name != "/tmp/log.log.log";
  if (framed) logText("/--- FILE \"" + name + "\" " + std::string(23, '-'));

  mm_file file;
  if (!file.open(name.c_str())) {
    logText("tolvloggerMsgOutFile::mm_file::open failed.");
    return;
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(file.data);
  size_t size = file.data ? static_cast<size_t>(file.size) : 0;
  bool wide = false;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    logText("| [BOM]");
    data += 3;
    size -= 3;
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    logText("| [BOM]");
    data += 2;
    size -= 2;
    wide = true;
  } else {
    wide = size >= 2 && data[1] == 0;
  }

  std::string line;
  const size_t units = wide ? size / 2 : size;  // a lone last byte of UTF-16 is no unit
  for (size_t i = 0; i < units; ++i) {
    const unsigned unit = wide ? data[2 * i] | (data[2 * i + 1] << 8) : data[i];
    if (unit == '\r' || unit == '\n') {
      if (!line.empty()) logText("| " + line);
      line.clear();
    } else if (!appendUnit(line, unit)) {
      logText("Line too long.");
      return;
    }
  }
  if (!line.empty()) logText("| " + line);
  if (framed) logText("\\" + std::string(52, '-'));
}

// ---- kernel log ----------------------------------------------------------------

bool klog_isKernel() {
  struct stat info;
  return stat("/proc/kmsg", &info) == 0 && !S_ISFIFO(info.st_mode);
}

void klog_init() {
  if (s_klogFd >= 0) return;
  s_klogCarryLength = 0;
  // A FIFO in its place (a test's kernel) is held open for writing too, so
  // that, like the kernel's, it neither waits for a writer nor ever ends.
  const int mode = klog_isKernel() ? O_RDONLY : O_RDWR;
  s_klogFd = ::open("/proc/kmsg", mode | O_CLOEXEC);
  if (s_klogFd < 0) internalErrorAt(kKlogSource, "klog_init", __LINE__);
}

void klog_markUsedFD(fd_set& set, int& highest) { markFD(s_klogFd, set, highest); }

void klog_checkUsedFD(const fd_set& set) {
  if (!isMarked(s_klogFd, set)) return;
  char buffer[1024];
  const int carried = s_klogCarryLength;
  std::memcpy(buffer, s_klogCarry, static_cast<size_t>(carried));
  s_klogCarryLength = 0;
  ssize_t r;
  do r = ::read(s_klogFd, buffer + carried, sizeof buffer - 1 - static_cast<size_t>(carried));
  while (r < 0 && errno == EINTR);
  if (r <= 0) {
    internalErrorAt(kKlogSource, "klog_checkUsedFD", __LINE__);
    return;
  }
  const size_t total = static_cast<size_t>(carried) + static_cast<size_t>(r);
  buffer[total] = 0;
  size_t start = 0;
  while (start + 1 < total) {
    char* lf = static_cast<char*>(std::memchr(buffer + start + 1, '\n', total - start - 1));
    if (!lf) break;
    *lf = 0;
    logKernelLine(buffer + start);
    start = static_cast<size_t>(lf - buffer) + 1;
  }
  const char* rest = buffer + start;
  const size_t restLength = std::strlen(rest);
  if (restLength == 0) return;
  if (restLength > sizeof s_klogCarry - 1) {
    amessage("[KERNEL (overflow)] %s", rest);
    return;
  }
  std::memcpy(s_klogCarry, rest, restLength);
  s_klogCarryLength = static_cast<int>(restLength);
}

// ---- syslog ---------------------------------------------------------------------

void syslog_init() {
  if (!s_syslog.isOpen() && !s_syslog.open("/dev/log")) internalErrorAt(kSyslogSource, "syslog_init", __LINE__);
}

void syslog_markUsedFD(fd_set& set, int& highest) { markFD(s_syslog.getFD(), set, highest); }

void syslog_checkUsedFD(const fd_set& set) {
  if (!s_syslog.isOpen() || !isMarked(s_syslog.getFD(), set)) return;
  constexpr int kDatagram = 10240;
  static char buffer[kDatagram + 1];
  const int r = s_syslog.recv(buffer, kDatagram);
  if (r <= 0) {
    internalErrorAt(kSyslogSource, "syslog_checkUsedFD", __LINE__);
    return;
  }
  buffer[r] = 0;
  for (const char* piece = buffer; piece < buffer + r; piece += std::strlen(piece) + 1)
    amessage("[SYSLOG] %s", piece);
}

// ---- named pipes ----------------------------------------------------------------

tolvpipe::tolvpipe(const char* path, const char* pipeName) {
  std::snprintf(name, sizeof name, "%s", pipeName ? pipeName : "");
  if (!path || mkfifo(path, 0777) != 0) {
    reportN(kPipeSource, "tolvpipe", __LINE__, path ? errno : EINVAL);
    return;
  }
  do fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) reportN(kPipeSource, "tolvpipe", __LINE__, errno);
}

tolvpipe::~tolvpipe() {
  if (fd >= 0) ::close(fd);
}

void tolvpipe::process() {
  if (fd < 0) return;
  constexpr size_t kTail = sizeof tail - 1;
  char buffer[kTail + 1024 + 1];
  const size_t kept = std::strlen(tail);
  ssize_t r;
  errno = 0;  // an ended pipe reports 0
  do r = ::read(fd, buffer + kept, 1024);
  while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EAGAIN) return;  // nothing there after all
  if (r <= 0) {
    reportN(kPipeSource, "process", __LINE__, errno);
    ::close(fd);
    fd = -1;
    return;
  }
  std::memcpy(buffer, tail, kept);
  tail[0] = 0;
  const size_t total = kept + static_cast<size_t>(r);
  buffer[total] = 0;
  size_t start = 0;
  for (char* lf; (lf = static_cast<char*>(std::memchr(buffer + start, '\n', total - start)));) {
    *lf = 0;
    if (buffer[start]) amessage("[%s] %s", name, buffer + start);
    start = static_cast<size_t>(lf - buffer) + 1;
  }
  size_t rest = total - start;
  if (rest >= kTail) {
    internalErrorAt(kPipeSource, "process", __LINE__);
    rest = kTail;
  }
  std::memcpy(tail, buffer + start, rest);
  tail[rest] = 0;
}
