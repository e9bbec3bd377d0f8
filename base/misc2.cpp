/*
 * Wraps Linux system calls and C string routines in small helpers that report failure through
 * their return value, several of them also logging it. Most stand alone, but some build on each
 * other. The prefix tests that move the text first ask their _NM partner, and strtrim relies on
 * trimFromEnd. xWrite and fullWrite both send through writeQuietly. read_int and read_int_dec
 * differ only in the base they give vread_int, which formats the path, reads the file and hands
 * its text to parseNumber.
 */
#include "misc2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "error.h"
#include "misc.h"
#include "fstream.h"

// ---- memory and time --------------------------------------------------------

unsigned totalram() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  // info.totalram counts units of mem_unit bytes, so the product is formed in 64 bits before the
  // division: 1000000 units of 4096 bytes give 4000000 KiB.
  return static_cast<unsigned>(static_cast<unsigned long long>(info.totalram) * info.mem_unit / 1024);
}

unsigned freeram() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  return static_cast<unsigned>(static_cast<unsigned long long>(info.freeram) * info.mem_unit / 1024);
}

int mssleep(int milliseconds) {
  // nanosleep() rejects a negative time with EINVAL; a negative argument becomes a sleep of zero
  // instead.
  if (milliseconds < 0) milliseconds = 0;
  struct timespec t;
  t.tv_sec = milliseconds / 1000;
  // The remainder keeps tv_nsec below one second, as nanosleep() demands: 2500 ms become 2 s and
  // 500000000 ns.
  t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return nanosleep(&t, nullptr);
}

long long monotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// ---- prefix tests -------------------------------------------------------------

bool memBeginWith_NM(const char* text, const char* prefix) {
  if (!text || !prefix) return false;
  size_t n = std::strlen(prefix);
  // strncmp() stops at the terminating 0 of a text shorter than the prefix, so nothing past its
  // end is read.
  return std::strncmp(text, prefix, n) == 0;
}

bool memBeginWith(const char** text, const char* prefix) {
  // The inner test also refuses a null *text, so the pointer moves only after a real match.
  if (!text || !memBeginWith_NM(*text, prefix)) return false;
  *text += std::strlen(prefix);
  return true;
}

bool memBeginWithAnyCase_NM(const char* text, const char* prefix) {
  if (!text || !prefix) return false;
  for (; *prefix; ++text, ++prefix) {
    if (!*text) return false;
    // toupper() is undefined for negative values other than EOF, hence the casts for bytes from
    // 0x80 up.
    if (std::toupper(static_cast<unsigned char>(*text)) != std::toupper(static_cast<unsigned char>(*prefix)))
      return false;
  }
  return true;
}

bool memBeginWithAnyCase(const char** text, const char* prefix) {
  if (!text || !memBeginWithAnyCase_NM(*text, prefix)) return false;
  *text += std::strlen(prefix);
  return true;
}

// ---- trimming and paths -------------------------------------------------------

static bool isTrimmed(char c) { return c == '\t' || c == ' ' || c == '\r' || c == '\n'; }

int trimFromEnd(char* text) {
  if (!text) return 0;
  int n = static_cast<int>(std::strlen(text));
  while (n > 0 && isTrimmed(text[n - 1])) --n;
  text[n] = 0;
  return n;
}

char* strtrim(char* text) {
  if (!text) return nullptr;
  trimFromEnd(text);
  char* p = text;
  while (isTrimmed(*p)) ++p;
  // The result may point into the middle of text, so an allocated buffer must be freed through the
  // original pointer.
  return p;
}

const char* strrchrslash(const char* path) {
  if (!path || !*path) return nullptr;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  return last;
}

char* strrchrslash(char* path) { return const_cast<char*>(strrchrslash(static_cast<const char*>(path))); }

// ---- address texts ------------------------------------------------------------

const char* mactoa(const unsigned char* mac) {
  static char text[18];
  if (!mac) {
    text[0] = 0;
    return text;
  }
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

const char* intoa(unsigned address) {
  struct in_addr a;
  a.s_addr = address;
  return inet_ntoa(a);
}

ipText::ipText(unsigned address) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

unsigned reverseNum(unsigned value) {
  // For example, 0x0100007F becomes 0x7F000001; applying it twice gives the original value back.
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

bool validIP(unsigned address) { return address != 0 && address != 0xFFFFFFFFu; }

// ---- descriptor transfers -------------------------------------------------------

// write() that never raises SIGPIPE: sockets are written with send(MSG_NOSIGNAL).
static ssize_t writeQuietly(int fd, const void* data, size_t n) {
  ssize_t r = send(fd, data, n, MSG_NOSIGNAL);
  // A file or pipe makes send() fail with ENOTSOCK before any data is taken, so the fallback
  // write() cannot duplicate bytes.
  if (r < 0 && errno == ENOTSOCK) r = write(fd, data, n);
  return r;
}

bool xWrite(int fd, const void* data, int n) {
  ssize_t r = retryEINTR([&] { return writeQuietly(fd, data, n < 0 ? 0 : n); });
  if (r < 0) {
    dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "errno %d.", errno);
    return false;
  }
  if (r < (n < 0 ? 0 : n)) {
    // Part of the data is lost to the caller: say so, never report success.
    dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "Short write: %d of %d bytes.", static_cast<int>(r), n);
    return false;
  }
  return true;
}

bool xRead(int fd, void* buffer, int n) {
  ssize_t r = retryEINTR([&] { return read(fd, buffer, n < 0 ? 0 : n); });
  if (r < 0) {
    dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "errno %d.", errno);
    return false;
  }
  return true;
}

bool fullWrite(int fd, const void* data, int n) {
  if (n == 0) return true;
  if (n < 0 || !data || fd < 0) {
    INTERNAL_ERROR();
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // poll() rather than select(): same wait, no limit on the descriptor number.
    struct pollfd w = {fd, POLLOUT, 0};
    int ready = retryEINTR([&] { return poll(&w, 1, 1000); });
    // POLLERR and POLLHUP count as ready so that the write itself meets the error. A timeout ends
    // the transfer, and earlier rounds may already have sent part of the data.
    if (ready <= 0 || !(w.revents & (POLLOUT | POLLERR | POLLHUP))) {
      INTERNAL_ERROR();
      return false;
    }
    ssize_t r = retryEINTR([&] { return writeQuietly(fd, p, n); });
    // A result of 0 is treated as a failure too, since repeating it could loop without progress.
    if (r <= 0) {
      INTERNAL_ERROR();
      return false;
    }
    p += r;
    n -= static_cast<int>(r);
  }
  return true;
}

bool fullRead(int fd, void* buffer, int n) {
  if (n == 0) return true;
  if (n < 0 || !buffer) return false;
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0) {
      // p and n are unchanged here, so the retry continues after the bytes already received.
      if (errno == EINTR) continue;
      dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "errno %d.", errno);
      return false;
    }
    // The data ended early; whatever arrived stays in buffer, but the caller is not told how much.
    if (r == 0) return false;
    p += r;
    n -= static_cast<int>(r);
  }
  return true;
}

// ---- command lines --------------------------------------------------------------

bool splitCmdLine(char* line, char* (&words)[SPLIT_CMD_WORDS]) {
  words[0] = nullptr;
  if (!line || !*line || *line == ' ') return false;
  int count = 0;
  char* p = line;
  while (*p) {
    // Checked before storing, so the last slot stays free for the null pointer. On this failure
    // line is already cut and the first 19 pointers remain in words.
    if (count == SPLIT_CMD_WORDS - 1) {
      words[count] = nullptr;
      INTERNAL_ERROR();
      return false;
    }
    words[count++] = p;
    while (*p && *p != ' ') ++p;
    // The last word already ends at the line's own 0; stepping past it would leave the text.
    // Trailing spaces add no empty word, because the skip below then stops at that 0.
    if (!*p) break;
    *p++ = 0;
    while (*p == ' ') ++p;
  }
  words[count] = nullptr;
  return true;
}

// ---- random bytes ---------------------------------------------------------------

bool makeRandom(void* buffer, int n) {
  if (n < 0 || (n > 0 && !buffer)) {
    INTERNAL_ERROR();
    return false;
  }
  streamInFile random;
  if (!random.open("/dev/random", true)) {
    INTERNAL_ERROR();
    return false;
  }
  int k = random.binPart(buffer, n);
  // A failed read counts as zero bytes, so /dev/urandom then supplies the whole buffer.
  if (k < 0) k = 0;
  random.close();
  if (k == n) return true;
  streamInFile urandom;
  if (!urandom.open("/dev/urandom", true)) {
    INTERNAL_ERROR();
    return false;
  }
  // Only the missing tail is requested: with n 16 and k 10, six bytes go to offset 10.
  int rest = urandom.binPart(static_cast<char*>(buffer) + k, n - k);
  urandom.close();
  if (rest != n - k) {
    INTERNAL_ERROR();
    return false;
  }
  return true;
}

// ---- numbers from files -----------------------------------------------------------

static int digitValue(char c, int base) {
  int v;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return -1;
  // Letters are decoded for either base and refused here when too large: 'a' is 10 in base 16 but
  // -1 in base 10.
  return v < base ? v : -1;
}

// Parses blanks, an optional sign, blanks, digits of the base, blanks, end.
// The value wraps at 32 bits (no overflow check).
static bool parseNumber(const char* text, int base, int* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  while (*p == ' ' || *p == '\t') ++p;
  unsigned v = 0;
  int digits = 0;
  // Unsigned arithmetic makes the wrap well defined. In base 16, "1d6b" gives 7531 and "ffffffff"
  // ends up as -1.
  for (int d; (d = digitValue(*p, base)) >= 0; ++p, ++digits) v = v * static_cast<unsigned>(base) + d;
  if (digits == 0) return false;
  while (*p == ' ' || *p == '\t') ++p;
  // Leftover text rejects the number, so "12a" fails in base 10 instead of giving 12.
  if (*p) return false;
  *value = static_cast<int>(negative ? 0u - v : v);
  return true;
}

static int vread_int(int base, const char* format, va_list args) {
  if (!format) {
    INTERNAL_ERROR();
    return -1;
  }
  char path[256];
  int length = std::vsnprintf(path, sizeof path, format, args);
  if (length < 0 || length >= static_cast<int>(sizeof path)) {  // a cut path would name another file
    INTERNAL_ERROR();
    return -1;
  }
  streamInFile file;
  if (!file.openWithTimeout(path, 3)) {
    INTERNAL_ERROR();
    return -1;
  }
  char text[64];
  int got = 0;
  // A read may deliver less than asked, so reading goes on until the end, an error or 63 bytes,
  // which leaves room for the 0.
  while (got < 63) {
    int r = file.binPart(text + got, 63 - got);
    if (r <= 0) break;
    got += r;
  }
  text[got] = 0;
  // parseNumber does not skip line feeds, so the one that ends the file's line must go first.
  if (got > 0 && text[got - 1] == '\n') text[--got] = 0;
  if (got == 0) {
    INTERNAL_ERROR();
    return -1;
  }
  int value;
  if (!parseNumber(text, base, &value)) {
    INTERNAL_ERROR();
    return -1;
  }
  // A file that really holds -1 cannot be told from a failure by the caller.
  return value;
}

int read_int(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int v = vread_int(16, format, args);
  va_end(args);
  return v;
}

int read_int_dec(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int v = vread_int(10, format, args);
  va_end(args);
  return v;
}

// ---- narrow and wide texts -----------------------------------------------------------

bool wideToChar(const unsigned short* src, char* dst, int dstSize) {
  if (!dst || dstSize < 1) return false;
  bool clean = true;
  int i = 0;
  if (src) {
    for (; src[i]; ++i) {
      // Reached only while another unit is waiting, so an exact fit is not a cut: "abc" into 4
      // bytes returns true.
      if (i == dstSize - 1) {
        clean = false;
        break;
      }
      if (src[i] < 127) {
        dst[i] = static_cast<char>(src[i]);
      } else {
        dst[i] = '?';
        clean = false;
      }
    }
  }
  dst[i] = 0;
  return clean;
}

int wtoi(const unsigned short* text) {
  char buffer[64];
  // A null text gives an empty buffer and thus 0. A unit replaced by '?' ends the number, as
  // atoi() stops at the first character that is no digit.
  wideToChar(text, buffer);
  return std::atoi(buffer);
}

double wtof(const unsigned short* text) {
  char buffer[64];
  wideToChar(text, buffer);
  return std::atof(buffer);
}

unsigned short* charToWide(const char* src, unsigned short* dst, int dstUnits) {
  if (!dst || dstUnits < 1) return nullptr;
  SCOPY(dst, dstUnits, src);  // widens each byte as a signed value
  // With a null src this is dst itself, holding an empty text.
  return dst + SLEN(dst, dstUnits);
}

bool fileExist(const char* path) {
  struct stat st;
  // stat() follows symbolic links, so a dangling link counts as absent, while a directory counts
  // as existing.
  return path && stat(path, &st) == 0;
}
