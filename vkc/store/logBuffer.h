// The lines of one live log (a terminal's, or a service's): whether its
// live-log thread runs, the lines themselves and where the view stands.
// The view that draws them is built elsewhere (logView.h); this holds the
// data, the text that arrives split into lines, and where the view stands
// as its scrolling moves it.  Portable: tested natively as well.
//
// The lines belong to the window thread: the live-log thread hands each line
// over by window message and never touches the buffer itself.  The thread
// handle is the only sign of a running link: null when none runs.
#pragma once

#include <deque>
#include <string>

class logBuffer {
 public:
  static constexpr int kMaxLines = 9999;    // lines kept
  static constexpr int kDropLines = 3000;   // dropped from the top when a line more arrives
  static constexpr int kLineUnits = 1022;   // UTF-16 units of one line, longer lines are cut

  using line = std::basic_string<unsigned short>;

  logBuffer() = default;
  logBuffer(const logBuffer&) = delete;
  logBuffer& operator=(const logBuffer&) = delete;

  // The live-log thread's handle (a Win32 HANDLE); null when none runs.
  void* thread = nullptr;
  bool running() const { return thread != nullptr; }

  // The index of the view's bottom line; -1 follows the end.
  int bottom = -1;

  // Appends length units of text (cut to kLineUnits; a null text adds an
  // empty line).  The line past kMaxLines drops the oldest kDropLines first;
  // a view that does not follow the end moves up with its lines and follows
  // the end again once its line is gone (appendLogText then stands it at the
  // top of what is left).
  void add(const unsigned short* text, int length) {
    if (static_cast<int>(m_lines.size()) >= kMaxLines) {
      m_lines.erase(m_lines.begin(), m_lines.begin() + kDropLines);
      if (bottom >= 0) bottom = bottom >= kDropLines ? bottom - kDropLines : -1;
    }
    if (!text || length < 0) length = 0;
    if (length > kLineUnits) length = kLineUnits;
    m_lines.emplace_back();
    if (length) m_lines.back().assign(text, static_cast<size_t>(length));
  }

  // Every line gone; the view follows the end.  The thread handle stays.
  void clear() {
    m_lines.clear();
    bottom = -1;
  }

  int count() const { return static_cast<int>(m_lines.size()); }
  // Line i (0 the oldest); the empty line outside the buffer.
  const line& at(int i) const {
    static const line none;
    return i >= 0 && i < count() ? m_lines[static_cast<size_t>(i)] : none;
  }

 private:
  std::deque<line> m_lines;
};

// Whole rows the view showed at its last paint (0 before the first); the
// scrolling below and the appends measure a page by it.
extern int g_visibleLines;

// Appends a text of UTF-8 lines (each ended by CR, LF or the text's 0): every
// non-empty line becomes one line of the buffer, so CR LF and empty lines add
// nothing.  A byte that is no part of a UTF-8 sequence is read as a
// Windows-1251 character, so that a service's 8-bit line still shows whole.
// A line longer than logBuffer::kLineUnits is cut there and the rest of that
// line is dropped; the lines after it are kept.  A view that followed the
// end (or stood on the last line) follows it still; one scrolled up keeps
// its line, and goes to the top of what is left (logScrollHome) when the
// drop of the oldest lines took the lines it stood on.  A null text adds
// nothing.
void appendLogText(logBuffer& buffer, const char* text, int visible);

// The scrolling of a view of `visible` whole rows over the buffer's N lines.
// Each leaves bottom -1 (an empty buffer) or on a line (0 to N - 1); a
// bottom of -1 (following the end) counts as standing on the last line.
//   logScrollToEnd        the last line
//   logScrollHome         the first page: line min(N, visible) - 1 (a page
//                         is at least one line, also before the first paint)
//   logStepDown/Up        one line; past either end: the end or the first page
//   logPageDown/Up        a page (visible lines), the same way
//   logScrollToPosition   the scroll bar's position p (its value is bottom -
//                         visible): bottom p + visible, never past the last
//                         line; p <= 0 is the first page
void logScrollToEnd(logBuffer& buffer);
void logScrollHome(logBuffer& buffer, int visible);
void logStepDown(logBuffer& buffer, int visible);
void logStepUp(logBuffer& buffer, int visible);
void logPageDown(logBuffer& buffer, int visible);
void logPageUp(logBuffer& buffer, int visible);
void logScrollToPosition(logBuffer& buffer, int visible, int position);

// What the page's scroll bar shows for the view (minimum 0, step 1): value
// bottom - visible when that is positive, else 0; maximum the larger of
// N - 1 and visible; page visible.
struct logScrollbarValues {
  int value = 0;
  int maximum = 0;
  int page = 0;
};
logScrollbarValues logScrollbarFor(const logBuffer& buffer, int visible);
