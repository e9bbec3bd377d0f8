// The logline entry natively, over the same corpus (vkc/tests/fuzz/corpus/logline;
// fuzz_logline.cpp runs the whole dispatch under Wine): the first byte picks
// the way in, the second the source, the peer or the terminal, the rest is
// the text.  Every way ends with text of a service or a terminal appended to
// a live log's lines (appendLogText), which is the portable part and what
// runs here: the text, up to its first NUL as the dispatch hands it on, goes
// into a buffer the two bytes pick (empty, a few lines, or one line short of
// full, its view following the end or scrolled up) with a view of 0 to 39
// rows.
//
// Each non-empty line of the text (ended by CR, LF or its end) becomes one
// line, cut to the line's length, with no line end or NUL in it; ASCII text
// stays as it came.  The oldest lines go as the buffer fills; a view that
// followed the end follows it still, one scrolled up keeps its line in view
// or, when that line went, stands on the first page.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/store/logBuffer.h"

namespace {

// The lines a buffer starts with, each its own text: one unit, short
// enough for the string's own room, so that filling a buffer stays cheap.
logBuffer::line fillLine(int i) { return logBuffer::line(1, static_cast<unsigned short>(0x100 + i)); }

void fill(logBuffer& buffer, int lines) {
  for (int i = 0; i < lines; ++i) {
    const logBuffer::line line = fillLine(i);
    buffer.add(line.data(), static_cast<int>(line.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned char way = data[0], pick = data[1];
  const char* raw = reinterpret_cast<const char*>(data + 2);
  const std::string text(raw, strnlen(raw, size - 2));

  logBuffer buffer;
  const int start = (way & 1) ? logBuffer::kMaxLines - 1 : (pick & 1) ? 12 : 0;
  fill(buffer, start);
  // Scrolled up: on a line of the first page, or further down.
  const bool scrolled = start > 0 && (pick & 2);
  const int was = (pick & 4) ? 3 : start - 4;
  if (scrolled) buffer.bottom = was;
  const int visible = (pick >> 3) % 40;
  const int page = visible > 0 ? visible : 1;
  const logBuffer::line standing = scrolled ? buffer.at(buffer.bottom) : logBuffer::line();

  appendLogText(buffer, text.c_str(), visible);

  // The lines of the text, as bytes.
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(piece);

  // What the buffer holds after them: each line more past the last drops
  // the oldest ones first.
  int expected = start, dropped = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (expected >= logBuffer::kMaxLines) {
      expected -= logBuffer::kDropLines;
      dropped += logBuffer::kDropLines;
    }
    ++expected;
  }
  if (buffer.count() != expected) fuzz::fail("%d lines, expected %d", buffer.count(), expected);

  const int added = std::min<int>(static_cast<int>(pieces.size()), buffer.count());
  for (int k = 0; k < added; ++k) {
    const logBuffer::line& line = buffer.at(buffer.count() - added + k);
    const std::string& bytes = pieces[pieces.size() - static_cast<size_t>(added) + static_cast<size_t>(k)];
    if (line.empty() || static_cast<int>(line.size()) > logBuffer::kLineUnits || line.size() > bytes.size())
      fuzz::fail("a line of %zu units for %zu bytes", line.size(), bytes.size());
    for (unsigned short unit : line)
      if (unit == 0 || unit == '\r' || unit == '\n')
        fuzz::fail("line %d holds the unit %u (from %s)", k, unit, fuzz::hex(bytes.data(), bytes.size()).c_str());
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const size_t kept = std::min<size_t>(bytes.size(), logBuffer::kLineUnits);
    if (ascii && (line.size() != kept || !std::equal(line.begin(), line.end(), bytes.begin())))
      fuzz::fail("an ASCII line changed");
  }

  // Where the view stands.
  if (buffer.bottom < -1 || buffer.bottom >= buffer.count())
    fuzz::fail("the view stands on line %d of %d", buffer.bottom, buffer.count());
  if (!scrolled) {
    if (!pieces.empty() && buffer.bottom != buffer.count() - 1)
      fuzz::fail("a view that followed the end stands on line %d of %d", buffer.bottom, buffer.count());
  } else if (dropped > was) {
    if (buffer.bottom != std::min(buffer.count(), page) - 1)
      fuzz::fail("the view stands on line %d after its line went", buffer.bottom);
  } else {
    const int at = was - dropped;
    if (buffer.at(at) != standing) fuzz::fail("the view's line is not where the drops put it");
    if (buffer.bottom < at || buffer.bottom - page >= at)
      fuzz::fail("the view's line %d is out of its view at %d (%d rows)", at, buffer.bottom, visible);
  }
  return 0;
}
