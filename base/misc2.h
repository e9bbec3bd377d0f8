// System utilities of the terminal library: memory figures, sleeps, prefix
// tests and trimming of 8-bit texts, address texts, whole-buffer transfers on
// descriptors, command-line splitting, random bytes, numbers from sysfs files
// and narrow/wide conversions of simple texts.  Linux only.
#pragma once

#include <cerrno>

// Repeats a system call while it is interrupted by a signal.
template <class F>
auto retryEINTR(F call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// ---- memory and time --------------------------------------------------------

// Total and free main memory in KiB (sysinfo()).
unsigned totalram();
unsigned freeram();

// Sleeps for the given milliseconds; a signal ends the sleep early (the sleep
// is not resumed).  Returns nanosleep()'s result.
int mssleep(int milliseconds);
// Milliseconds of the monotonic clock: for deadlines that the wall clock's
// changes (NTP, the configurator's time) must not move.
long long monotonicMs();

// ---- prefix tests on 8-bit texts (an empty prefix always matches) -----------

// True when *text begins with prefix; then *text is moved past the prefix.
bool memBeginWith(const char** text, const char* prefix);
// The same test without moving anything.
bool memBeginWith_NM(const char* text, const char* prefix);
// Ignoring ASCII case (toupper() of the C library); moves *text on success.
bool memBeginWithAnyCase(const char** text, const char* prefix);
bool memBeginWithAnyCase_NM(const char* text, const char* prefix);

// ---- trimming and paths -----------------------------------------------------

// Removes trailing TABs, blanks, CRs and LFs in place; returns the first
// character that is none of them (the text is not moved).
char* strtrim(char* text);
// Removes trailing TABs, blanks, CRs and LFs in place; returns the new length.
int trimFromEnd(char* text);
// The last '/' or '\' of path; null for a null or empty path or when none.
char* strrchrslash(char* path);
const char* strrchrslash(const char* path);

// ---- address texts ----------------------------------------------------------

// "00:1A:2B:3C:4D:5E": one static buffer, overwritten by every call.
const char* mactoa(const unsigned char* mac);
// Dotted text of an address in network order (inet_ntoa(), static buffer).
const char* intoa(unsigned address);
// Dotted text of an address in network order in a buffer of its own, so
// that one line can show several addresses: ipText(a).text.
struct ipText {
  char text[16];
  explicit ipText(unsigned address);
};
// The four bytes reversed (network/host order swap).
unsigned reverseNum(unsigned value);
// False for 0 and 0xFFFFFFFF, true otherwise.
bool validIP(unsigned address);

// ---- descriptor transfers ---------------------------------------------------
// An interrupted call (EINTR) is repeated, never reported as a failure.

// One write(); logs "errno %d." and false when it fails; a short write (part
// of the data not taken) is logged and false too.
bool xWrite(int fd, const void* data, int n);
// One read(); logs "errno %d." and false when it fails, else true (also for 0).
bool xRead(int fd, void* buffer, int n);
// Writes all n bytes, waiting up to 1 second for writability before each write.
bool fullWrite(int fd, const void* data, int n);
// Reads exactly n bytes; false on an error or on the end of the data.
bool fullRead(int fd, void* buffer, int n);

// ---- command lines ----------------------------------------------------------

// Room for words of splitCmdLine: at most 19 words and the null pointer.
constexpr int SPLIT_CMD_WORDS = 20;

// Splits line in place at spaces into words, stores a pointer to each and a
// null pointer after them.  False (and no words) for an empty line or one that
// begins with a space; an internal-error report and false at the 20th word.
bool splitCmdLine(char* line, char* (&words)[SPLIT_CMD_WORDS]);

// ---- random bytes -----------------------------------------------------------

// Fills n bytes from /dev/random, topped up from /dev/urandom.
bool makeRandom(void* buffer, int n);

// ---- numbers from files -----------------------------------------------------

// Formats a path (at most 255 characters), reads the number in that file and
// returns it; -1 on any failure.  read_int reads hexadecimal digits (sysfs
// device ids and classes, no "0x"), read_int_dec decimal digits (sysfs counts
// and numbers such as busnum, devnum, bNumInterfaces).  Both take an optional
// sign and blanks around the number; one final line feed is dropped.
int read_int(const char* format, ...) __attribute__((format(printf, 1, 2)));
int read_int_dec(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- narrow and wide texts --------------------------------------------------

// Copies UTF-16 units below 127 as bytes and '?' for every other unit, into
// dst of dstSize bytes (cut at dstSize-1, terminated).  True when no '?' was
// written (and nothing was cut).
bool wideToChar(const unsigned short* src, char* dst, int dstSize);
template <int N>
bool wideToChar(const unsigned short* src, char (&dst)[N]) {
  return wideToChar(src, dst, N);
}
// atoi()/atof() of a UTF-16 text of at most 63 units.
int wtoi(const unsigned short* text);
double wtof(const unsigned short* text);
// Widens each byte as a signed 8-bit value (0x80 becomes 0xFF80) into dst of
// dstUnits units (cut at dstUnits-1, terminated); returns the position of the
// terminating 0.
unsigned short* charToWide(const char* src, unsigned short* dst, int dstUnits);
template <int N>
unsigned short* charToWide(const char* src, unsigned short (&dst)[N]) {
  return charToWide(src, dst, N);
}
// True when stat() of path succeeds.
bool fileExist(const char* path);
