// The text entry screen and the list menu on a pseudo-terminal: the program
// runs in a child with the terminal bound over its console, keys go into the
// terminal's input one read at a time, and the bytes it draws are checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <malloc.h>
#include <sys/ioctl.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "log_capture.h"
#include "md5.h"
#include "menu5.h"
#include "termlib_support.h"
#include "textInput.h"

using namespace harness;

// Every array this program frees is looked at first: while a text is
// watched, a freed block that still holds it is counted.  The entry keeps
// its work copy in such an array.  (new[] and delete[] are replaced as a
// pair, on malloc, so that the sanitizer sees matching calls.)
namespace {
const char* volatile s_watched = nullptr;
int s_freedWithText = 0;
int s_freedWatching = 0;

void lookAtFreed(void* block) {
  const char* text = s_watched;
  if (!block || !text) return;
  ++s_freedWatching;
  if (memmem(block, malloc_usable_size(block), text, std::strlen(text))) ++s_freedWithText;
}
}  // namespace

void* operator new[](std::size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete[](void* block) noexcept {
  lookAtFreed(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  lookAtFreed(block);
  std::free(block);
}

namespace {

const std::string kInverse = "\033[7m";
const std::string kInverseOff = "\033[27m";

const std::string Home = "\033[1~", End = "\033[4~", Left = "\033[D", Right = "\033[C", Delete = "\033[3~",
                  BackSpace = "\x7f", BackSpaceUtf8 = "\xE2\x8C\x82", Enter = "\r", Esc = "\033", Up = "\033[A",
                  Down = "\033[B", PgDn = "\033[6~", F1 = "\033[[A", F10 = "\033[21~";

// The console bound over /dev/console, raw mode (CONSOLE_BEGIN), and a
// private /dev whose /dev/vc/0 is a plain file: the bell is then a report
// line ("bell", errno 25) instead of a sound, so the test can count it.
ChildOptions onConsole() {
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  return options;
}

bool privateBellDevice() {
  return mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0 && mkdir("/dev/vc", 0755) == 0 &&
         writeTextFile("/dev/vc/0", "");
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The child's report of its result: one log line "result <text>".
void logResult(const char* text) { loggerMsgOutMsg((std::string("result ") + text).c_str()); }

std::string resultOf(TtyChild& child) {
  const std::string& log = child.log();
  const size_t at = log.rfind("result ");
  if (at == std::string::npos) return "<none>";
  return log.substr(at + 7, log.find('\n', at) - at - 7);
}

// The entry field as last drawn: its text between the inverse-video
// sequences at column, row 12, and the cursor's column behind it.
struct Field {
  std::string text;
  int cursor = -1;
};

Field lastField(const std::string& out, int column) {
  Field f;
  const std::string start = mv(column, 12) + kInverse;
  const size_t at = out.rfind(start);
  if (at == std::string::npos) return f;
  const size_t textAt = at + start.size();
  const size_t end = out.find(kInverseOff, textAt);
  if (end == std::string::npos) return f;
  f.text = out.substr(textAt, end - textAt);
  std::smatch m;
  const std::string rest = out.substr(end + kInverseOff.size());
  if (std::regex_search(rest, m, std::regex("^\033\\[(\\d+)G\033\\[12d"))) f.cursor = std::stoi(m[1]) - column;
  return f;
}

// ---- the text entry -----------------------------------------------------------------------

struct EntryRun {
  std::string prompt;
  std::string initial;
  int size;
  int mode;
};

// Runs textInputScreen in a child; the result goes to the log, the exit
// status is 1 for true and 0 for false.
std::unique_ptr<TtyChild> startEntry(Pty& pty, const EntryRun& r) {
  return std::make_unique<TtyChild>(pty.terminal(), [r] {
    failOnFatal();
    std::vector<char> buffer(r.size + 8, '#');
    std::snprintf(buffer.data(), r.size, "%s", r.initial.c_str());
    const bool ok = textInputScreen(r.prompt.c_str(), buffer.data(), r.size, r.mode);
    // The bytes behind the caller's size stay untouched.
    for (int i = r.size; i < r.size + 8; ++i)
      if (buffer[i] != '#') return 50;
    logResult(buffer.data());
    return ok ? 1 : 0;
  }, onConsole());
}

TEST(TextInput, LayoutAndFirstDrawAreByteExact) {
  const struct {
    const char* name;
    EntryRun run;
    std::string expected;
  } cases[] = {
      // No prompt: the frame centred on the field alone.  Size 17: 17 columns.
      {"no prompt, size 17", {"", "", 17, TEXT_INPUT_MASKED},
       frame(29, 11, 21, 3) + mv(31, 12) + kInverse + std::string(17, ' ') + kInverseOff + mv(31, 12)},
      // A prompt of 5 shown characters (its trailing blanks, tab, CR and LF
      // are not shown) and a field of 40 columns for size 64.
      {"prompt, size 64", {"Name: \t\r\n", "abc", 64, TEXT_INPUT_PLAIN},
       frame(15, 11, 50, 3) + mv(17, 12) + "Name:" + mv(23, 12) + kInverse + "abc" + std::string(37, ' ') +
           kInverseOff + mv(23, 12)},
      // Masked text already there is shown as '*'.
      {"masked initial text", {"Pin", "1234", 8, TEXT_INPUT_MASKED},
       frame(32, 11, 16, 3) + mv(34, 12) + "Pin" + mv(38, 12) + kInverse + "****" + std::string(4, ' ') +
           kInverseOff + mv(38, 12)},
  };
  for (const auto& c : cases) {
    Pty pty(false);
    auto child = startEntry(pty, c.run);
    ASSERT_TRUE(child->waitReading()) << c.name;
    const std::string out = pty.output();
    const size_t on = out.find(CONSOLE_CURSOR_ON);
    ASSERT_NE(on, std::string::npos) << c.name;
    EXPECT_EQ(out.substr(on), CONSOLE_CURSOR_ON + c.expected) << c.name;
    ASSERT_TRUE(child->key(Esc));
    EXPECT_EQ(child->wait(), 0) << c.name;
    EXPECT_TRUE(pty.output().ends_with(CONSOLE_CURSOR_OFF)) << c.name;
  }
}

// A step of a key script: keys, then (when given) the field as drawn then.
struct Step {
  std::vector<std::string> keys;
  const char* field = nullptr;
  int cursor = -1;
};

std::vector<std::string> chars(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.push_back(std::string(1, c));
  return out;
}

TEST(TextInput, KeyScripts) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string first39 = alphabet.substr(0, 39);
  const struct {
    const char* name;
    EntryRun run;
    int column;  // of the field
    std::vector<Step> steps;
    int result;
    std::string buffer;
  } cases[] = {
      {"size 17 masked: 16 characters, 17 columns",
       {"", "", 17, TEXT_INPUT_MASKED},
       31,
       {{chars("abcdefghijklmnopqrst"), "****************" " ", 16}, {{Enter}}},
       1,
       "abcdefghijklmnop"},
      // The cursor needs the cell behind the text: with 40 columns the 40th
      // character moves the text one column left, each further one again.
      {"size 64: the field scrolls with the cursor",
       {"", "", 64, TEXT_INPUT_PLAIN},
       20,
       {{chars(first39), nullptr, 39},
        {{"n"}, nullptr, 39},
        {{"o"}, nullptr, 39},
        {{Home}, nullptr, 0},
        {{Right, Right, Right}, nullptr, 3},
        {{End}, nullptr, 39},
        {{Enter}}},
       1,
       first39 + "no"},
      {"digits mode takes digits and '.' only",
       {"", "", 16, TEXT_INPUT_DIGITS},
       32,
       {{{"1", "a", " ", "Z", "2", ".", "-", "3", "~"}, "12.3            ", 4}, {{Enter}}},
       1,
       "12.3"},
      {"mode 2 takes every printable character but the blank",
       {"", "", 16, 2},
       32,
       {{{"a", " ", "!", "~", "\t", "1"}, "a!~1            ", 4}, {{Enter}}},
       1,
       "a!~1"},
      {"plain text never takes the blank either",
       {"", "x", 16, TEXT_INPUT_PLAIN},
       32,
       {{{End, " ", "y"}, "xy              ", 2}, {{Enter}}},
       1,
       "xy"},
      {"Home then Delete removes the first character",
       {"", "hello", 16, TEXT_INPUT_PLAIN},
       32,
       {{{End, Home, Delete}, "ello            ", 0}, {{Enter}}},
       1,
       "ello"},
      {"BackSpace at the start does nothing, elsewhere removes backwards",
       {"", "hello", 16, TEXT_INPUT_PLAIN},
       32,
       {{{BackSpace, BackSpaceUtf8}, "hello           ", 0},
        {{End, BackSpace, Left, Left, BackSpaceUtf8}, "hll             ", 1},
        {{"E"}, "hEll            ", 2},
        {{End, Delete, Right, "!"}, "hEll!           ", 5},
        {{Enter}}},
       1,
       "hEll!"},
      {"a full text takes nothing more",
       {"", "abc", 4, TEXT_INPUT_PLAIN},
       38,
       {{{Home, "x", End, "y"}, "abc ", 3}, {{Enter}}},
       1,
       "abc"},
      {"Esc after editing leaves the caller's text",
       {"Key", "keep", 16, TEXT_INPUT_MASKED},
       0,
       {{{"x", Home, Delete, Delete, "y"}}, {{Esc}}},
       0,
       "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty(false);
    auto child = startEntry(pty, c.run);
    for (const auto& step : c.steps) {
      for (const auto& k : step.keys) ASSERT_TRUE(child->key(k));
      if (step.cursor < 0) continue;
      ASSERT_TRUE(child->waitReading());
      const Field f = lastField(pty.output(), c.column);
      if (step.field) {
        EXPECT_EQ(f.text, step.field);
      }
      EXPECT_EQ(f.cursor, step.cursor);
    }
    EXPECT_EQ(child->wait(), c.result);
    EXPECT_EQ(resultOf(*child), c.buffer);
  }
}

TEST(TextInput, ScrollingWindowShowsTheCharactersAroundTheCursor) {
  // 41 characters in a 40-column field: the window follows the cursor.
  const std::string text = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";
  Pty pty(false);
  auto child = startEntry(pty, {"", "", 64, TEXT_INPUT_PLAIN});
  for (int i = 0; i < 39; ++i) ASSERT_TRUE(child->key(std::string(1, text[i])));
  ASSERT_TRUE(child->waitReading());
  EXPECT_EQ(lastField(pty.output(), 20).text, text.substr(0, 39) + " ");
  ASSERT_TRUE(child->key(std::string(1, text[39])));
  ASSERT_TRUE(child->waitReading());
  EXPECT_EQ(lastField(pty.output(), 20).text, text.substr(1, 39) + " ");
  ASSERT_TRUE(child->key(std::string(1, text[40])));
  ASSERT_TRUE(child->waitReading());
  EXPECT_EQ(lastField(pty.output(), 20).text, text.substr(2, 39) + " ");
  ASSERT_TRUE(child->key(Home));
  ASSERT_TRUE(child->waitReading());
  EXPECT_EQ(lastField(pty.output(), 20).text, text.substr(0, 40));
  ASSERT_TRUE(child->key(Enter));
  EXPECT_EQ(child->wait(), 1);
  EXPECT_EQ(resultOf(*child), text);
}

// A masked text leaves no copy on the heap, whether it is taken or not.
TEST(TextInput, AMaskedEntryIsWipedBeforeItsCopyIsFreed) {
  static const char kSecret[] = "Zq7!xW";
  const struct {
    const char* what;
    std::string end;
    int result;
  } cases[] = {
      {"taken with Enter", Enter, 1},
      {"dropped with Esc", Esc, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(false);
    TtyChild child(pty.terminal(), [] {
      failOnFatal();
      char buffer[SETUP_PASSWORD_MAX + 1] = {};
      s_watched = kSecret;
      const bool ok = textInputScreen("", buffer, sizeof buffer, TEXT_INPUT_MASKED);
      s_watched = nullptr;
      if (s_freedWatching == 0) return 40;  // the work copy was never seen freed
      if (s_freedWithText) return 41;
      if (ok != (std::strcmp(buffer, kSecret) == 0)) return 42;
      return ok ? 1 : 0;
    }, onConsole());
    for (const std::string& k : chars(kSecret)) ASSERT_TRUE(child.key(k));
    ASSERT_TRUE(child.key(c.end));
    EXPECT_EQ(child.wait(), c.result) << "40: no copy freed, 41: a freed copy holds the text";
  }
}

// The entry on a stack of the test's own (a context of its own, which
// returns here when the entry does), so that what the entry's frames left
// on it can be looked at once it has returned.
namespace onOwnStack {
alignas(64) char s_stack[1 << 20];
ucontext_t s_caller, s_entry;
char s_buffer[SETUP_PASSWORD_MAX + 1];
bool s_accepted = false;

// The prompt is copied into the entry's frame: found on the stack, it shows
// that the entry's frames were there.
const char kPrompt[] = "Own-stack";
void runEntry() { s_accepted = textInputScreen(kPrompt, s_buffer, sizeof s_buffer, TEXT_INPUT_MASKED); }

// Runs the entry; false when the context could not be made.
bool enter() {
  if (getcontext(&s_entry) != 0) return false;
  s_entry.uc_stack.ss_sp = s_stack;
  s_entry.uc_stack.ss_size = sizeof s_stack;
  s_entry.uc_link = &s_caller;
  makecontext(&s_entry, runEntry, 0);
  return swapcontext(&s_caller, &s_entry) == 0;
}

bool stackHolds(const std::string& text) { return memmem(s_stack, sizeof s_stack, text.data(), text.size()); }
}  // namespace onOwnStack

// Keys typed fast come in one read.  When the read that ends the entry
// holds more than its Enter, what came behind it is dropped, and no trace
// of it stays in the stack memory the entry used.
TEST(TextInput, KeysReadWithTheEnterLeaveNoTraceOnTheStack) {
  static const char kTyped[] = "pw", kBehind[] = "Zq7!xW";
  Pty pty(false);
  TtyChild child(pty.terminal(), [] {
    failOnFatal();
    if (!onOwnStack::enter()) return 40;
    int pending = -1;
    if (ioctl(0, TIOCINQ, &pending) != 0 || pending != 0) return 41;  // the keys came in more than one read
    if (onOwnStack::stackHolds(kBehind)) return 42;
    if (!onOwnStack::stackHolds(onOwnStack::kPrompt)) return 43;  // the entry's frames were not there
    if (!onOwnStack::s_accepted || std::strcmp(onOwnStack::s_buffer, kTyped) != 0) return 44;
    return 1;
  }, onConsole());
  for (const std::string& k : chars(kTyped)) ASSERT_TRUE(child.key(k));
  ASSERT_TRUE(child.key(Enter + kBehind));
  EXPECT_EQ(child.wait(), 1) << "40: no context, 41: not one read, 42: the stack holds the keys, 43: the entry "
                                "ran elsewhere, 44: the entry's result";
}

// ---- a console that gives no more input ------------------------------------------------

// How the console stops giving input.
enum class InputEnd { EndOfFile, HangUp, ReadError };

// Runs body (its exit status is its result) until it waits for a key, then
// ends the input as given; the child's exit status, or -1.
int runUntilInputEnds(InputEnd how, const std::function<int()>& body, std::string& log) {
  auto pty = std::make_unique<Pty>(false);
  const int master = pty->master();
  TtyChild child(pty->terminal(), [&] {
    failOnFatal();
    // The test's end of the terminal came along with the fork; closing it
    // leaves the test's own as the last one.
    close(master);
    // Hanging up the terminal would end the session leader otherwise.
    signal(SIGHUP, SIG_IGN);
    if (how == InputEnd::ReadError) close(0);
    return body();
  });
  if (how != InputEnd::ReadError) {
    if (!child.waitReading()) return -2;
    if (how == InputEnd::EndOfFile)
      child.type("\x04");  // end of file on a terminal in line mode
    else
      pty.reset();
  }
  const int status = child.wait();
  log = child.log();
  return status;
}

TEST(InputEnd, EndsTheEntryAsEscAndTheMenuWithNothingChosen) {
  const struct {
    const char* name;
    InputEnd how;
  } ends[] = {{"end of file", InputEnd::EndOfFile},
              {"hung-up terminal", InputEnd::HangUp},
              {"read error", InputEnd::ReadError}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    std::string log;
    const int entry = runUntilInputEnds(e.how, [] {
      char buffer[16] = "keep";
      const bool ok = textInputScreen("Name", buffer, sizeof buffer, TEXT_INPUT_PLAIN);
      logResult(buffer);
      return ok ? 1 : 0;
    }, log);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(log, reportLine("textInput", 245, "textInputScreen") + "\nresult keep\n");

    const int menu = runUntilInputEnds(e.how, [] {
      menu5<int> m;
      m.add(7, "seven");
      int selected = 3;
      const int r = m.run(selected, 7);
      return selected == -1 ? 10 + r : 99;
    }, log);
    EXPECT_EQ(menu, 10 + menu5<int>::ENTER);
    EXPECT_EQ(log, reportLine("menu5", 412, "run") + "\n");
  }
}

// ---- the list menu ------------------------------------------------------------------------

TEST(Menu5, RefusesA65thItemWithBothReports) {
  LogCapture log;
  menu5<int> m;
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(m.add(i, "item"));
  ASSERT_TRUE(m.addSeparator());
  EXPECT_EQ(log.errors(), 0);
  EXPECT_FALSE(m.add(64, "one too many"));
  EXPECT_FALSE(m.addSeparator());
  EXPECT_EQ(m.count(), 64);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("vkvector"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" add: -- ERROR -- "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], reportLine("menu5", 100, "add"));
  EXPECT_NE(lines[2].find("vkvector"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], reportLine("menu5", 122, "addSeparator"));
  EXPECT_EQ(m.item(63)->id, -1);
  EXPECT_STREQ(m.item(62)->text, "item");
}

TEST(Menu5, AddKeepsTheColouredAndThePlainText) {
  menu5<unsigned> m;
  const std::string coloured = std::string(COLOR_RED) + "Free" + COLOR_END + " 54 Mb/s";
  ASSERT_TRUE(m.add(5u, coloured.c_str()));
  ASSERT_TRUE(m.add(6u, std::string(200, 'w').c_str()));
  ASSERT_TRUE(m.addSeparator());
  EXPECT_EQ(m.item(0)->id, 5u);
  EXPECT_EQ(m.item(0)->text, coloured);
  EXPECT_STREQ(m.item(0)->plain, "Free 54 Mb/s");
  EXPECT_EQ(m.item(0)->length, 12);
  EXPECT_EQ(m.item(1)->length, 127);
  EXPECT_EQ(m.item(2)->id, static_cast<unsigned>(-1));
  EXPECT_STREQ(m.item(2)->text, "-");
}

TEST(Menu5, EmptyMenuIsReportedAndChoosesNothing) {
  LogCapture log;
  menu5<int> m;
  int selected = 5;
  EXPECT_EQ(m.run(selected, -1), menu5<int>::ENTER);
  EXPECT_EQ(selected, -1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], reportLine("menu5", 348, "run"));
}

// Runs a menu of ids 1, 2, 3 with flags in a child on the console; the exit
// status is 10 * result + selected + 1.
TEST(Menu5, FunctionKeysOnlyWithTheirFlags) {
  const struct {
    unsigned flags;
    std::vector<std::string> keys;
    int result;
    int bells;
  } cases[] = {
      {menu5<int>::FLAG_F10, {F1, "x", F10}, menu5<int>::F10, 2},
      {0, {F1, F10, Esc}, menu5<int>::ESC, 2},
      {menu5<int>::FLAG_F1, {F10, F1}, menu5<int>::F1, 1},
      {menu5<int>::FLAG_F1 | menu5<int>::FLAG_F10, {Down, F10}, menu5<int>::F10, 0},
      {menu5<int>::FLAG_F1 | menu5<int>::FLAG_F10, {Down, Enter}, menu5<int>::ENTER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    Pty pty(false);
    TtyChild child(pty.terminal(), [&] {
      failOnFatal();
      if (!privateBellDevice()) return 98;
      menu5<int> m;
      m.flags = c.flags;
      m.add(1, "one");
      m.add(2, "two");
      m.add(3, "three");
      int selected = 0;
      const int r = m.run(selected, -1);
      return 10 * r + selected + 1;
    }, onConsole());
    for (const auto& k : c.keys) ASSERT_TRUE(child.key(k));
    const int selected = c.result == menu5<int>::ENTER ? 2 : -1;
    EXPECT_EQ(child.wait(), 10 * c.result + selected + 1);
    EXPECT_EQ(count(child.log(), "bell: -- ERROR -- INTERNAL ERROR (25)"), c.bells);
  }
}

TEST(Menu5, CurrentItemIsPlainTextInInverseVideo) {
  const std::string red = std::string(COLOR_RED) + "red" + COLOR_END + " x";
  Pty pty(false);
  TtyChild child(pty.terminal(), [&] {
    failOnFatal();
    menu5<int> m;
    m.add(1, red.c_str());
    m.add(2, "two");
    int selected = 0;
    return m.run(selected, -1) == menu5<int>::ENTER ? selected : 99;
  }, onConsole());
  // Two items between rows 1 and 25: frame rows 11 to 14; W = 5 ("red x"),
  // 11 columns from column 35.
  const std::string top = mv(35, 11) + "\x80" + std::string(9, '\x81') + "\x82";
  const std::string bottom = mv(35, 14) + "\x84" + std::string(9, '\x81') + "\x85";
  const std::string redCurrent = mv(35, 12) + "\x83 " + kInverse + " red x " + kInverseOff + " \x83";
  const std::string redShown = mv(35, 12) + "\x83  " + red + "  \x83";
  const std::string twoCurrent = mv(35, 13) + "\x83 " + kInverse + " two   " + kInverseOff + " \x83";
  const std::string twoShown = mv(35, 13) + "\x83  two    \x83";
  ASSERT_TRUE(child.waitReading());
  const std::string first = pty.output();
  ASSERT_TRUE(first.ends_with(top + redCurrent + twoShown + bottom)) << first;
  pty.clear();
  ASSERT_TRUE(child.key(Down));
  ASSERT_TRUE(child.waitReading());
  EXPECT_EQ(pty.output(), top + redShown + twoCurrent + bottom);
  ASSERT_TRUE(child.key(Enter));
  EXPECT_EQ(child.wait(), 2);
}

// Both id types: the separators carry -1 of their own type.
template <typename T>
int separatorScript(const std::vector<std::string>& keys, T preselect, Pty& pty, std::string& out) {
  TtyChild child(pty.terminal(), [&] {
    failOnFatal();
    menu5<T> m;
    m.addSeparator();
    m.add(T(10), "ten");
    m.addSeparator();
    m.add(T(20), "twenty");
    m.addSeparator();
    m.addSeparator();
    T selected = T(0);
    m.run(selected, preselect);
    return static_cast<int>(selected);
  }, onConsole());
  for (const auto& k : keys)
    if (!child.key(k)) return -2;
  const int status = child.wait();
  out = pty.output();
  return status;
}

TEST(Menu5, CursorSkipsSeparators) {
  const struct {
    const char* name;
    std::vector<std::string> keys;
    int preselect;
    int selected;
  } cases[] = {
      {"Down skips a separator", {Down, Enter}, 10, 20},
      {"nothing to go to below: stays", {Down, Down, Down, Enter}, 10, 20},
      {"Up skips a separator", {Up, Enter}, 20, 10},
      {"nothing to go to above: stays", {Up, Up, Enter}, 10, 10},
      {"End goes back over the separators at the end", {End, Enter}, 10, 20},
      {"PgDn as End", {PgDn, Enter}, 10, 20},
      {"Home goes forward over the separator at the start", {Home, Enter}, 20, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Pty ptyInt(false);
    EXPECT_EQ(separatorScript<int>(c.keys, c.preselect, ptyInt, out), c.selected);
    Pty ptyUnsigned(false);
    EXPECT_EQ(separatorScript<unsigned>(c.keys, static_cast<unsigned>(c.preselect), ptyUnsigned, out), c.selected);
  }
  // A separator is a rule of W + 2 '-' (W = 6, "twenty"); 6 items fit
  // between rows 1 and 25: frame rows 9 to 16, 12 columns from column 35.
  std::string out;
  Pty pty(false);
  EXPECT_EQ(separatorScript<int>({Enter}, 10, pty, out), 10);
  EXPECT_NE(out.find(mv(35, 10) + "\x83 " + std::string(8, '-') + " \x83"), std::string::npos) << out;
  EXPECT_NE(out.find(mv(35, 14) + "\x83 " + std::string(8, '-') + " \x83"), std::string::npos) << out;
}

TEST(Menu5, PreselectAndTheCursorKeptBetweenRuns) {
  // Ids 100 to 109 in rows 1 to 6: four item rows, scrolling.  The result:
  // the ids chosen in the two runs.
  const struct {
    const char* name;
    int preselect1;
    std::vector<std::string> keys1;
    int preselect2;
    std::vector<std::string> keys2;
    int chosen1, chosen2;
  } cases[] = {
      {"preselect in the first rows", 102, {Enter}, -1, {Enter}, 102, 102},
      {"preselect further down scrolls", 107, {Enter}, -1, {Down, Enter}, 107, 108},
      {"an unknown id starts where the cursor stood", 55, {Down, Enter}, 999, {Enter}, 101, 101},
      {"a second preselect moves the cursor", -1, {Down, Down, Enter}, 109, {Up, Enter}, 102, 108},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty(false);
    TtyChild child(pty.terminal(), [&] {
      failOnFatal();
      menu5<int> m;
      m.top = 1;
      m.bottom = 6;
      for (int i = 0; i < 10; ++i) m.add(100 + i, ("item " + std::to_string(i)).c_str());
      int a = 0, b = 0;
      m.run(a, c.preselect1);
      m.run(b, c.preselect2);
      logResult((std::to_string(a) + " " + std::to_string(b)).c_str());
      return 0;
    }, onConsole());
    for (const auto& k : c.keys1) ASSERT_TRUE(child.key(k));
    for (const auto& k : c.keys2) ASSERT_TRUE(child.key(k));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(resultOf(child), std::to_string(c.chosen1) + " " + std::to_string(c.chosen2));
  }
  // Item 7 preselected in four rows: items 4 to 7 shown, 7 in the last row,
  // the position mark near the bottom and the '?' marks in column 46.
  Pty pty(false);
  TtyChild child(pty.terminal(), [] {
    failOnFatal();
    menu5<int> m;
    m.bottom = 6;
    for (int i = 0; i < 10; ++i) m.add(100 + i, ("item " + std::to_string(i)).c_str());
    int a = 0;
    return m.run(a, 107) == menu5<int>::ENTER ? a - 100 : 99;
  }, onConsole());
  ASSERT_TRUE(child.waitReading());
  const std::string out = pty.output();
  // W = 6: 12 columns from column 35.
  EXPECT_NE(out.find(mv(35, 2) + "\x83  item 4  \x83" + mv(35, 3) + "\x83  item 5  \x83" + mv(35, 4) +
                     "\x83  item 6  \x83" + mv(35, 5) + "\x83 " + kInverse + " item 7 " + kInverseOff + " \x83"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(mv(46, 2) + "?" + mv(46, 5) + "?" + mv(46, 4) + "\xA6"), std::string::npos) << out;
  ASSERT_TRUE(child.key(Enter));
  EXPECT_EQ(child.wait(), 7);
}

}  // namespace
