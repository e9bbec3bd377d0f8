#include "vkc/store/logBuffer.h"

#include <algorithm>

#include "unicode.h"

int g_visibleLines = 0;

namespace {

// A page of the view: at least one line, also before its first paint.
int page(int visible) { return std::max(visible, 1); }

// Where the view stands, with "follow the end" read as the last line.
int standing(const logBuffer& buffer) { return buffer.bottom < 0 ? buffer.count() - 1 : buffer.bottom; }

// One character of the text at *p, moving *p past it.
unsigned short nextUnit(const char** p) {
  const unsigned char byte = static_cast<unsigned char>(**p);
  if (byte < 0x80) {
    ++*p;
    return byte;
  }
  unsigned short unit = 0;
  // A longer form of an ASCII character is no UTF-8 ("\xC0\x8A" would put
  // a line end inside the line): its bytes are read one by one.
  const char* next = *p;
  if (getUTF8Char(&next, &unit) && unit >= 0x80) {
    *p = next;
    return unit;
  }
  ++*p;
  unit = vk_unicode_tables::cp1251[byte - 0x80];
  return unit == 0xFFFF ? u'?' : unit;
}

}  // namespace

void appendLogText(logBuffer& buffer, const char* text, int visible) {
  if (!text) return;
  const bool followed = buffer.bottom < 0 || buffer.bottom >= buffer.count() - 1;
  const int before = buffer.count();
  bool dropped = false;
  logBuffer::line line;
  bool full = false;  // the line reached its length: the rest of it goes
  auto store = [&] {
    if (!line.empty()) {
      // the buffer drops its oldest lines when it is full (logBuffer::add)
      if (buffer.count() >= logBuffer::kMaxLines) dropped = true;
      buffer.add(line.data(), static_cast<int>(line.size()));
    }
    line.clear();
    full = false;
  };
  for (const char* p = text; *p;) {
    if (*p == '\r' || *p == '\n') {
      store();
      ++p;
      continue;
    }
    if (full) {
      ++p;  // CR and LF never occur inside a UTF-8 sequence
      continue;
    }
    line.push_back(nextUnit(&p));
    full = static_cast<int>(line.size()) >= logBuffer::kLineUnits;
  }
  store();
  if (buffer.count() == before && !dropped) return;
  if (followed || buffer.bottom >= buffer.count()) {
    logScrollToEnd(buffer);
  } else if (dropped && buffer.bottom < page(visible) - 1) {
    logScrollHome(buffer, visible);
  }
}

void logScrollToEnd(logBuffer& buffer) { buffer.bottom = buffer.count() - 1; }

void logScrollHome(logBuffer& buffer, int visible) {
  buffer.bottom = std::min(buffer.count(), page(visible)) - 1;
}

void logStepDown(logBuffer& buffer, int) {
  const int to = standing(buffer) + 1;
  if (to >= buffer.count()) logScrollToEnd(buffer);
  else buffer.bottom = to;
}

void logStepUp(logBuffer& buffer, int visible) {
  const int to = standing(buffer) - 1;
  if (to < page(visible) - 1) logScrollHome(buffer, visible);
  else buffer.bottom = to;
}

void logPageDown(logBuffer& buffer, int visible) {
  const int to = standing(buffer) + page(visible);
  if (to >= buffer.count()) logScrollToEnd(buffer);
  else buffer.bottom = to;
}

void logPageUp(logBuffer& buffer, int visible) {
  const int to = standing(buffer) - page(visible);
  if (to < page(visible) - 1) logScrollHome(buffer, visible);
  else buffer.bottom = to;
}

void logScrollToPosition(logBuffer& buffer, int visible, int position) {
  // The bar's range runs to N - 1 with a page of `visible`, so a position
  // near its end would stand the view past the last line: it stops there.
  if (position >= buffer.count()) logScrollToEnd(buffer);
  else if (position > 0) buffer.bottom = std::min(position + std::max(visible, 0), buffer.count() - 1);
  else logScrollHome(buffer, visible);
}

logScrollbarValues logScrollbarFor(const logBuffer& buffer, int visible) {
  logScrollbarValues bar;
  visible = std::max(visible, 0);
  bar.value = std::max(buffer.bottom - visible, 0);
  bar.maximum = std::max(buffer.count() - 1, visible);
  bar.page = visible;
  return bar;
}
