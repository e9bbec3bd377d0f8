// The lines of a live log and the scrolling of its view, natively: how a
// text splits into lines, the drop of the oldest lines, long lines, and every
// scroll step at the ends of the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vkc/store/logBuffer.h"
#include "unicode.h"

namespace {

using Lines = std::vector<std::string>;

std::string utf8(const logBuffer::line& line) {
  std::string out;
  char bytes[3];
  for (unsigned short unit : line) out.append(bytes, static_cast<size_t>(putUTF8Char(bytes, unit)));
  return out;
}

Lines lines(const logBuffer& buffer) {
  Lines out;
  for (int i = 0; i < buffer.count(); ++i) out.push_back(utf8(buffer.at(i)));
  return out;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Fills a buffer with lines "1" to "n", the view following the end.
void fill(logBuffer& buffer, int n, int visible = 40) {
  for (int i = 1; i <= n; ++i) appendLogText(buffer, std::to_string(i).c_str(), visible);
}

TEST(LogBufferAppend, SplitsTextIntoLines) {
  const std::string x1022 = repeat("x", 1022);
  const std::string zh1022 = repeat("ж", 1022);
  const struct {
    const char* what;
    std::string text;
    Lines expected;
  } cases[] = {
      {"CR LF", "a\r\nb\r\nc", {"a", "b", "c"}},
      {"LF", "a\nb\nc\n", {"a", "b", "c"}},
      {"LF LF and lone CRs", "a\n\nb\r\rc\n\n", {"a", "b", "c"}},
      {"nothing but line ends", "\r\n\n\r", {}},
      {"empty", "", {}},
      {"UTF-8", "третья строка", {"третья строка"}},
      {"not UTF-8: Windows-1251, unassigned byte as '?'", "cp1251 \xC0\xE1\x98", {"cp1251 Аб?"}},
      {"a broken sequence mid-line", "a\xD0z", {"aРz"}},
      {"a longer form of LF or NUL is no line end: Windows-1251", "a\xC0\x8A" "b\xC0\x80" "c", {"aАЉbАЂc"}},
      {"exactly a buffer line", x1022, {x1022}},
      {"one unit over", x1022 + "y", {x1022}},
      {"1100 bytes cut, the next lines kept", repeat("x", 1100) + "\r\nnext\nlast", {x1022, "next", "last"}},
      {"a cut line's CR LF ends it", repeat("x", 1500) + "\r\n\r\nafter", {x1022, "after"}},
      {"a cut in two-byte characters", repeat("ж", 1100) + "\nend", {zh1022, "end"}},
      {"over 1022 bytes but within 1022 units: whole", repeat("ж", 600), {repeat("ж", 600)}},
  };
  for (const auto& c : cases) {
    logBuffer buffer;
    appendLogText(buffer, c.text.c_str(), 40);
    EXPECT_EQ(lines(buffer), c.expected) << c.what;
    EXPECT_EQ(buffer.bottom, buffer.count() - 1) << c.what << ": a view that followed the end follows it";
  }
  logBuffer buffer;
  appendLogText(buffer, nullptr, 40);
  EXPECT_EQ(buffer.count(), 0);
}

TEST(LogBufferAppend, TheTenThousandthLineDropsTheOldest3000) {
  const int visible = 40;
  logBuffer following;
  fill(following, 9999, visible);
  EXPECT_EQ(following.count(), 9999);
  appendLogText(following, "10000", visible);
  ASSERT_EQ(following.count(), 7000);
  EXPECT_EQ(utf8(following.at(0)), "3001");
  EXPECT_EQ(utf8(following.at(following.bottom)), "10000") << "the view shows the newest line";

  // A view scrolled up keeps its line while lines arrive, across the drop.
  logBuffer scrolled;
  fill(scrolled, 6000, visible);
  scrolled.bottom = 4999;
  fill(scrolled, 4000, visible);
  ASSERT_EQ(scrolled.count(), 7000);
  EXPECT_EQ(utf8(scrolled.at(scrolled.bottom)), "5000");

  // A view whose lines were dropped stands at the top of what is left.
  logBuffer top;
  fill(top, 9999, visible);
  top.bottom = 100;
  appendLogText(top, "new", visible);
  EXPECT_EQ(top.bottom, visible - 1);
  EXPECT_EQ(utf8(top.at(0)), "3001");

  // Back to the end, the view follows it again.
  logScrollToEnd(scrolled);
  appendLogText(scrolled, "newest", visible);
  EXPECT_EQ(utf8(scrolled.at(scrolled.bottom)), "newest");
}

TEST(LogBufferAppend, ClearThenAppendShowsTheNewLinesFromTheEnd) {
  logBuffer buffer;
  fill(buffer, 500);
  buffer.bottom = 100;
  buffer.clear();
  EXPECT_EQ(buffer.count(), 0);
  EXPECT_EQ(buffer.bottom, -1);
  appendLogText(buffer, "one\ntwo", 40);
  EXPECT_EQ(lines(buffer), (Lines{"one", "two"}));
  EXPECT_EQ(buffer.bottom, 1);
}

enum class op { end, home, stepDown, stepUp, pageDown, pageUp, position };

void apply(logBuffer& buffer, op what, int visible, int position) {
  switch (what) {
    case op::end: logScrollToEnd(buffer); break;
    case op::home: logScrollHome(buffer, visible); break;
    case op::stepDown: logStepDown(buffer, visible); break;
    case op::stepUp: logStepUp(buffer, visible); break;
    case op::pageDown: logPageDown(buffer, visible); break;
    case op::pageUp: logPageUp(buffer, visible); break;
    case op::position: logScrollToPosition(buffer, visible, position); break;
  }
}

TEST(LogScroll, EachStepAtTheBoundaries) {
  const struct {
    int count, visible, bottom;
    op what;
    int position;
    int expected;
  } cases[] = {
      {100, 10, 50, op::end, 0, 99},
      {100, 10, 50, op::home, 0, 9},
      {5, 10, 2, op::home, 0, 4},        // all lines fit: the first page ends at the last line
      {0, 10, -1, op::home, 0, -1},
      {100, 0, 50, op::home, 0, 0},      // before the first paint a page is one line
      {100, 10, 50, op::stepDown, 0, 51},
      {100, 10, 98, op::stepDown, 0, 99},
      {100, 10, 99, op::stepDown, 0, 99},
      {100, 10, -1, op::stepDown, 0, 99},  // following the end
      {100, 10, 50, op::stepUp, 0, 49},
      {100, 10, 10, op::stepUp, 0, 9},
      {100, 10, 9, op::stepUp, 0, 9},
      {100, 10, -1, op::stepUp, 0, 98},
      {100, 0, 0, op::stepUp, 0, 0},
      {100, 10, 50, op::pageDown, 0, 60},
      {100, 10, 89, op::pageDown, 0, 99},
      {100, 10, 95, op::pageDown, 0, 99},
      {100, 10, 50, op::pageUp, 0, 40},
      {100, 10, 19, op::pageUp, 0, 9},
      {100, 10, 15, op::pageUp, 0, 9},
      {100, 10, -1, op::pageUp, 0, 89},
      {100, 10, 50, op::position, 0, 9},
      {100, 10, 50, op::position, -3, 9},
      {100, 10, 50, op::position, 5, 15},
      {100, 10, 50, op::position, 89, 99},
      {100, 10, 50, op::position, 90, 99},  // past the last line: stops there
      {100, 10, 50, op::position, 99, 99},  // the bar's maximum
      {100, 10, 50, op::position, 100, 99},
      {100, 10, 50, op::position, 5000, 99},
      {0, 10, -1, op::stepDown, 0, -1},
      {0, 10, -1, op::stepUp, 0, -1},
      {0, 10, -1, op::pageUp, 0, -1},
      {0, 10, -1, op::position, 5, -1},
  };
  for (const auto& c : cases) {
    logBuffer buffer;
    fill(buffer, c.count);
    buffer.bottom = c.bottom;
    apply(buffer, c.what, c.visible, c.position);
    EXPECT_EQ(buffer.bottom, c.expected) << "count " << c.count << " visible " << c.visible << " from " << c.bottom
                                         << " op " << static_cast<int>(c.what) << " position " << c.position;
  }
}

// Whatever the bar or the keys ask, the view stands on a line of the buffer
// (a view past the last line would draw nothing and stay stuck).
TEST(LogScroll, TheViewNeverLeavesTheLines) {
  for (int count : {0, 1, 5, 10, 11, 100}) {
    for (int visible : {0, 1, 10, 150}) {
      logBuffer buffer;
      fill(buffer, count);
      for (int start = -1; start < count; ++start) {
        for (op what : {op::end, op::home, op::stepDown, op::stepUp, op::pageDown, op::pageUp, op::position}) {
          const int last = what == op::position ? count + visible + 2 : -2;
          for (int position = -2; position <= last; ++position) {
            buffer.bottom = start;
            apply(buffer, what, visible, position);
            const int b = buffer.bottom;
            ASSERT_TRUE(count == 0 ? b == -1 : b >= 0 && b < count)
                << "count " << count << " visible " << visible << " from " << start << " op "
                << static_cast<int>(what) << " position " << position << " gave " << b;
          }
        }
      }
    }
  }
}

TEST(LogScroll, TheScrollBarRange) {
  const struct {
    int count, visible, bottom;
    int value, maximum;
  } cases[] = {
      {3, 10, 2, 0, 10},  // all lines fit: the maximum is the visible rows, the value 0
      {0, 10, -1, 0, 10},
      {100, 10, 99, 89, 99},
      {100, 10, 9, 0, 99},
      {100, 10, 10, 0, 99},
      {100, 10, 11, 1, 99},
  };
  for (const auto& c : cases) {
    logBuffer buffer;
    fill(buffer, c.count);
    buffer.bottom = c.bottom;
    const logScrollbarValues bar = logScrollbarFor(buffer, c.visible);
    EXPECT_EQ(bar.value, c.value) << c.count << "/" << c.bottom;
    EXPECT_EQ(bar.maximum, c.maximum) << c.count << "/" << c.bottom;
    EXPECT_EQ(bar.page, c.visible);
  }
  // Every position the bar can take shows a line, and the bar goes back to
  // where the view then stands.
  logBuffer buffer;
  fill(buffer, 100);
  const int visible = 10;
  for (int position = 0; position <= logScrollbarFor(buffer, visible).maximum; ++position) {
    logScrollToPosition(buffer, visible, position);
    ASSERT_LT(buffer.bottom, buffer.count()) << position;
    const int value = logScrollbarFor(buffer, visible).value;
    EXPECT_EQ(value, std::min(position, buffer.count() - 1 - visible)) << position;
  }
}

}  // namespace
