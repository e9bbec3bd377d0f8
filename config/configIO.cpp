// The platform-independent part of the configuration file access.
#include "configIO.h"

#include "misc.h"
#include "unicode.h"

void configPath::text(char* out, int size) const {
  if (!out || size < 1) return;
  if (narrow)
    SCOPY(out, size, narrow);
  else if (wide)
    WCToUtf8(out, size, wide);
  else
    out[0] = 0;
}

// A UTF-16 unit takes at most three bytes in UTF-8, hence the factor in the buffer size; a narrow
// path is copied directly and needs no buffer.
stroka_base<char> configPath::text() const {
  if (narrow) return stroka_base<char>(narrow);
  char buffer[3 * stroka_base<char>::maxLength + 1];
  text(buffer, sizeof buffer);
  return stroka_base<char>(buffer);
}
