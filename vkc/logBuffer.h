// The lines of one live log (a terminal's, or a service's): whether its
// live-log thread runs, the lines themselves and where the view stands.
// The view that draws them is built elsewhere; this holds the data only.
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
  // the end again once its line is gone.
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
