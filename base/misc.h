// Bounded text routines, ASCII case-insensitive comparisons, blanks and the
// small parsers.  Shared by the terminal library and the Windows programs.
//
// Texts live in fixed arrays of N characters: at most N-1 characters and a
// terminating 0.  Two widths are in use: 8-bit (char, unsigned char) and
// UTF-16 code units (unsigned short).
#pragma once

#include "error.h"

namespace vk_detail {

// One character stored into another width: UTF-16 into 8 bits keeps the low
// byte, 8 bits into UTF-16 widen as a signed byte (0x80 becomes 0xFF80).
template <class T, class S>
constexpr T convertChar(S c) {
  if constexpr (sizeof(T) == 1 && sizeof(S) > 1)
    return static_cast<T>(static_cast<unsigned>(c) & 0xFFu);
  else if constexpr (sizeof(T) > 1 && sizeof(S) == 1)
    return static_cast<T>(static_cast<signed char>(c));
  else
    return static_cast<T>(c);
}

// The code a character compares with: 8-bit characters count as signed, so a
// byte 0x80-0xFF never equals a UTF-16 character.
template <class C>
constexpr int charCode(C c) {
  if constexpr (sizeof(C) == 1)
    return static_cast<signed char>(c);
  else
    return static_cast<int>(static_cast<unsigned short>(c));
}

constexpr int upperCode(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

template <class C>
constexpr bool isBlank(C c) {
  return c == C(' ') || c == C('\t');
}

}  // namespace vk_detail

// ---- bounded array routines ------------------------------------------------

// Copies src into dst of n characters (n given at run time): at most n-1
// characters, always terminated.  Null dst or n < 1: nothing; null src: empty.
template <class T, class S>
void SCOPY(T* dst, int n, const S* src) {
  if (!dst || n < 1) return;
  int i = 0;
  if (src)
    for (; i < n - 1 && src[i]; ++i) dst[i] = vk_detail::convertChar<T>(src[i]);
  dst[i] = 0;
}

template <class T, int N, class S>
void SCOPY(T (&dst)[N], const S* src) {
  SCOPY<T, S>(dst, N, src);
}

// Length of the text in s: the index of the first 0, or n when there is none.
template <class T>
int SLEN(const T* s, int n) {
  if (!s) return 0;
  int i = 0;
  while (i < n && s[i]) ++i;
  return i;
}

template <class T, int N>
int SLEN(const T (&s)[N]) {
  return SLEN<T>(s, N);
}

// Appends src to the text in dst, keeping at most n-1 characters.  A dst with
// no 0 in it is cut to n-1 characters.
template <class T, class S>
void SCAT(T* dst, int n, const S* src) {
  if (!dst || !src || n < 1) return;
  int len = SLEN<T>(dst, n);
  if (len >= n) len = n - 1;
  for (int i = 0; len < n - 1 && src[i]; ++i) dst[len++] = vk_detail::convertChar<T>(src[i]);
  dst[len] = 0;
}

template <class T, int N, class S>
void SCAT(T (&dst)[N], const S* src) {
  SCAT<T, S>(dst, N, src);
}

// Appends one character when it and the terminator still fit.
template <class T, class C>
void SCATC(T* dst, int n, C ch) {
  if (!dst) return;
  int len = SLEN<T>(dst, n);
  if (len >= n - 1) return;  // no 0 in dst, or already full
  dst[len] = vk_detail::convertChar<T>(ch);
  dst[len + 1] = 0;
}

template <class T, int N, class C>
void SCATC(T (&dst)[N], C ch) {
  SCATC<T, C>(dst, N, ch);
}

// ---- ASCII case-insensitive comparison -------------------------------------

template <class T>
constexpr T upper(T c) {
  return (c >= T('a') && c <= T('z')) ? T(c - T('a') + T('A')) : c;
}

template <class A, class B>
bool strCASEcmp(const A* a, const B* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    int ca = vk_detail::charCode(*a), cb = vk_detail::charCode(*b);
    if (vk_detail::upperCode(ca) != vk_detail::upperCode(cb)) return false;
    if (ca == 0) return true;
  }
}

template <class A, class B>
bool beginCASEcmp(const A* text, const B* prefix) {
  if (!text || !prefix) return false;
  for (; *prefix; ++text, ++prefix)
    if (vk_detail::upperCode(vk_detail::charCode(*text)) !=
        vk_detail::upperCode(vk_detail::charCode(*prefix)))
      return false;
  return true;
}

// As beginCASEcmp; on success moves text past the prefix.
template <class A, class B>
bool beginCASEcmp_shiftInput(const A*& text, const B* prefix) {
  if (!text || !prefix) return false;
  if (!beginCASEcmp(text, prefix)) return false;
  int n = 0;
  while (prefix[n]) ++n;
  text += n;
  return true;
}

template <class A, class B>
bool endCASEcmp(const A* text, const B* suffix) {
  if (!text || !suffix) return false;
  int lt = 0, ls = 0;
  while (text[lt]) ++lt;
  while (suffix[ls]) ++ls;
  if (lt < ls) return false;
  for (int i = 1; i <= ls; ++i)
    if (vk_detail::upperCode(vk_detail::charCode(text[lt - i])) !=
        vk_detail::upperCode(vk_detail::charCode(suffix[ls - i])))
      return false;
  return true;
}

// ---- blanks (space and TAB) -------------------------------------------------

// Removes trailing blanks in place and returns the first non-blank character.
template <class T>
T* strTrim(T* s) {
  if (!s || !*s) return s;
  int len = 0;
  while (s[len]) ++len;
  while (len > 0 && vk_detail::isBlank(s[len - 1])) --len;
  s[len] = 0;
  while (vk_detail::isBlank(*s)) ++s;
  return s;
}

template <class T>
T* firstSpace(T* s) {
  if (!s) return s;
  while (*s && !vk_detail::isBlank(*s)) ++s;
  return s;
}

// ---- number reader ---------------------------------------------------------

enum s2n_type { S2N_FAIL = 0, S2N_MORE = 1, S2N_WHOLE = 2 };

// Digit policies of _s2n_R.
struct _s2n_read_decimal {
  static constexpr unsigned base = 10;
  template <class C>
  static constexpr int digit(C c) {
    return (c >= C('0') && c <= C('9')) ? int(c - C('0')) : -1;
  }
  // A further digit is refused once the value read so far is above this.
  static constexpr bool overflows(unsigned v) { return v > 100000000u; }
};

struct _s2n_read_hex {
  static constexpr unsigned base = 16;
  template <class C>
  static constexpr int digit(C c) {
    if (c >= C('0') && c <= C('9')) return int(c - C('0'));
    if (c >= C('a') && c <= C('f')) return int(c - C('a')) + 10;
    if (c >= C('A') && c <= C('F')) return int(c - C('A')) + 10;
    return -1;
  }
  // No magnitude limit: the value wraps modulo 2^32 instead of overflowing.
  static constexpr bool overflows(unsigned) { return false; }
};

// Reads blanks, an optional sign, blanks, digits and blanks.  Returns
// S2N_WHOLE when that is the whole text, S2N_MORE (with end given) when other
// text follows at *end, S2N_FAIL otherwise.
template <class T, class V = int, class P = _s2n_read_decimal>
s2n_type _s2n_R(const T* text, V& value, const T** end = nullptr) {
  using vk_detail::isBlank;
  if (!text) return S2N_FAIL;
  const T* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == T('+') || *p == T('-')) {
    negative = *p == T('-');
    ++p;
    while (isBlank(*p)) ++p;
  }
  if (P::digit(*p) < 0) return S2N_FAIL;
  unsigned v = 0;
  bool first = true;
  for (int d; (d = P::digit(*p)) >= 0; ++p, first = false) {
    if (!first && P::overflows(v)) return S2N_FAIL;
    v = v * P::base + unsigned(d);
  }
  if (negative) v = 0u - v;
  while (isBlank(*p)) ++p;
  if (!*p) {
    value = static_cast<V>(v);
    if (end) *end = p;
    return S2N_WHOLE;
  }
  if (!end) return S2N_FAIL;
  value = static_cast<V>(v);
  *end = p;
  return S2N_MORE;
}

// ---- dotted IPv4 address ---------------------------------------------------

// Four parts of 0..255 separated by '.'; the address is stored with the first
// part in the lowest-addressed byte (network byte order as laid in memory).
template <class T>
bool ip(const T* text, unsigned* address, const T** end = nullptr) {
  if (!text) return false;
  unsigned char parts[4];
  const T* p = text;
  for (int i = 0; i < 4; ++i) {
    int v = 0;
    const T* stop = nullptr;
    s2n_type r;
    if (i < 3) {
      r = _s2n_R<T>(p, v, &stop);
      if (r != S2N_MORE || *stop != T('.')) return false;
      p = stop + 1;
    } else {
      r = _s2n_R<T>(p, v, end ? &stop : nullptr);
      if (r == S2N_FAIL) return false;
    }
    if (static_cast<unsigned>(v) > 255u) return false;
    parts[i] = static_cast<unsigned char>(v);
    if (i == 3 && end) *end = stop;
  }
  if (address) {
    unsigned char* out = reinterpret_cast<unsigned char*>(address);
    for (int i = 0; i < 4; ++i) out[i] = parts[i];
  }
  return true;
}

// ---- versions, hexadecimal digits, MAC addresses ---------------------------

// "d.d.d" gives 5, "d.d.dd" gives 6 (the last part two digits); -1 otherwise.
// Parts are written as they are read.
template <class T, class P>
int readVersion(const T* text, P* parts) {
  if (!text || !parts) return -1;
  auto digit = [](T c) { return _s2n_read_decimal::digit(c); };
  if (digit(text[0]) < 0) return -1;
  parts[0] = static_cast<P>(digit(text[0]));
  if (text[1] != T('.') || digit(text[2]) < 0) return -1;
  parts[1] = static_cast<P>(digit(text[2]));
  if (text[3] != T('.') || digit(text[4]) < 0) return -1;
  parts[2] = static_cast<P>(digit(text[4]));
  if (digit(text[5]) >= 0) {
    parts[2] = static_cast<P>(digit(text[4]) * 10 + digit(text[5]));
    return 6;
  }
  return 5;
}

// The first two characters of text as one byte (first digit high).
template <class T>
bool hexadigits(const T* text, unsigned char* byte) {
  if (!text) return false;
  int hi = _s2n_read_hex::digit(text[0]);
  if (hi < 0) return false;
  int lo = _s2n_read_hex::digit(text[1]);
  if (lo < 0) return false;
  if (byte) *byte = static_cast<unsigned char>(hi * 16 + lo);
  return true;
}

struct MAC {
  unsigned char b[6];

  // Six hexadecimal pairs at 0, 3, ..., 15 with sep at 2, 5, ..., 14.  Strict
  // requires exactly 17 characters; otherwise only the first 17 count.
  bool load(const char* text, char sep, bool strict);
  // The UTF-16 form always requires exactly 17 units.
  bool load(const unsigned short* text, unsigned short sep);
};
static_assert(sizeof(MAC) == 6);

// "vkt" and the twelve upper-case hexadecimal digits of the MAC.  A null MAC
// is an internal error and leaves the buffer unchanged.
void defaultHostname(char (&name)[32], const unsigned char* mac);
