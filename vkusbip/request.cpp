#include "request.h"

#include <cstdio>
#include <cstring>

#include "misc.h"

namespace {

constexpr int kLowestPart = 1;
constexpr int kHighestPart = 19;
// A hub level takes two bytes at least (".1"), and prints as three at most
// (".19"): the bus id holds every level a request can name.
constexpr int kMostLevels = kRequestMax / 2;
static_assert(sizeof(usbipRequest::busid) > sizeof "19-19" + 3 * kMostLevels,
              "the bus id holds the longest a request can name");

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A number with blanks or tabs around it and an optional sign; p is moved
// past the blanks behind it.  Large values are held at a bound that fails
// every range check.
bool parseNumber(const char*& p, long& value) {
  const char* q = p;
  while (isBlank(*q)) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  long v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) v = v < 100000 ? v * 10 + (*q - '0') : v;
  while (isBlank(*q)) ++q;
  value = negative ? -v : v;
  p = q;
  return true;
}

bool inPartRange(long v) { return v >= kLowestPart && v <= kHighestPart; }

}  // namespace

int parseUsbipRequest(const char* bytes, int length, usbipRequest& out) {
  if (length > kRequestMax) return kRequestTooLong;
  if (length < kRequestMin) return kRequestTooShort;
  char text[kRequestMax + 1];
  std::memcpy(text, bytes, static_cast<size_t>(length));
  text[length] = 0;

  const char* p = text;
  if (!beginCASEcmp_shiftInput(p, "USBIP:")) return kRequestNotUsbip;
  while (isBlank(*p)) ++p;
  if (!beginCASEcmp_shiftInput(p, "add")) return kRequestUnknownAction;

  long first = 0, second = 0;
  if (!parseNumber(p, first) || *p == 0) return kRequestFirstNumber;
  if (*p != '-') return kRequestNoDash;
  ++p;
  if (!parseNumber(p, second)) return kRequestSecondNumber;
  // Every hub level below the root port adds ".n"; the whole path names the
  // device, so none of it may be dropped.  Other text after a number ends
  // the bus id.
  long deeper[kMostLevels];
  int levels = 0;
  while (*p == '.') {
    ++p;
    if (!parseNumber(p, deeper[levels])) return kRequestDeeperNumber;
    ++levels;
  }

  if (!inPartRange(first)) return kRequestFirstRange;
  if (!inPartRange(second)) return kRequestSecondRange;
  for (int i = 0; i < levels; ++i)
    if (!inPartRange(deeper[i])) return kRequestDeeperRange;

  int used = std::snprintf(out.busid, sizeof out.busid, "%ld-%ld", first, second);
  for (int i = 0; i < levels; ++i)
    used += std::snprintf(out.busid + used, sizeof out.busid - used, ".%ld", deeper[i]);
  return 0;
}
