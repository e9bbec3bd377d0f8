// The console functions against a real terminal: a pseudo-terminal whose
// slave the child program uses as its console (bound over /dev/console in a
// private mount namespace where the test needs CONSOLE_BEGIN).  Output is
// checked byte for byte; keys go into the terminal's input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "menu.h"
#include "misc.h"

using namespace harness;

namespace {

// Reverse video on and off. The row tests wrap a whole 80-column row between these two.
const std::string kInverse = "\033[7m";
const std::string kInverseOff = "\033[27m";
// 16 columns wide, which leaves 64 of the 80 in the top row for the title: "Setup" (5) is padded
// with 59 spaces, and a title of 64 touches the banner.
const std::string kBanner = "Velkor v.5.0.7  ";

// A terminal in its default settings sends "\n" as "\r\n". Dropping the carriage returns lets the
// expected text be written with plain "\n".
std::string withoutCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Expected as two upper-case hex digits per byte, joined by dots. The leading 0x00 checks that
// zeros are kept.
const unsigned char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Runs body in a child on a raw pseudo-terminal; its output, once it ended.
std::string outputOf(const std::function<void()>& body) {
  Pty pty(true);
  EXPECT_TRUE(pty.ok());
  TtyChild child(pty.terminal(), [&] {
    body();
    // The escape sequences may still sit in the stdio buffer, so they are pushed to the terminal
    // before the body returns.
    std::fflush(stdout);
    return 0;
  });
  // Read while waiting: a long output would otherwise fill the terminal.
  EXPECT_TRUE(waitFor([&] {
    // Called to drain the terminal; the text itself is fetched at the end.
    pty.output();
    return child.ended();
  }));
  EXPECT_EQ(child.wait(), 0);
  // Asked for once more because the child can write between the last drain and its end.
  return pty.output();
}

// ---- output bytes --------------------------------------------------------------------

TEST(ConsoleOutput, EscapeSequencesAreByteExact) {
  // 70 characters are accepted but do not all fit beside the address: 57 of them, the 22 of "MAC:
  // " plus the address, and one space make 80.
  const std::string text70(70, 'b');
  // Box positions follow from centring with halves rounded down. "A\nBC" is 2 wide and 2 high, so
  // its frame is 6 by 4. In an 80 by 25 area it starts at column 1 + 74/2 = 38 and row 1 + 21/2 =
  // 11, with the text two columns and one row further in. An odd remainder goes to the right:
  // "abc" on a whole line gets 38 spaces before it and 39 after.
  const struct {
    const char* name;
    std::function<void()> body;
    std::string expected;
  } cases[] = {
      {"xyprn", [] { xyprn(3, 7, "ab%d", 5); }, mv(3, 7) + "ab5"},
      {"xyprnc", [] { xyprnc(80, 25, FRAME_VERTICAL); }, mv(80, 25) + "\x83"},
      {"clearScreen", [] { clearScreen(); }, "\033[H\033[J"},
      {"cursors",
       [] {
         // The three sequences are expected in the order of these calls, with nothing between
         // them.
         CURSOR_OFF();
         CURSOR_ON();
         o_cursor();
       },
       "\033[?1;0;0c\033[?c\033[?8c"},
      {"prnWholeLine inverse", [] { prnWholeLine(5, "abc", true); },
       mv(1, 5) + kInverse + std::string(38, ' ') + "abc" + std::string(39, ' ') + kInverseOff},
      {"prnWholeLine 80", [] { prnWholeLine(2, std::string(80, 'x').c_str(), false); }, mv(1, 2) + std::string(80, 'x')},
      {"topline 64", [] { topline(std::string(64, 'T').c_str()); },
       mv(1, 1) + kInverse + std::string(64, 'T') + kBanner + kInverseOff},
      {"topline", [] { topline("Setup"); }, mv(1, 1) + kInverse + "Setup" + std::string(59, ' ') + kBanner + kInverseOff},
      {"bottomline cut", [] { bottomline((std::string(80, 's') + "cut").c_str()); },
       mv(1, 25) + kInverse + std::string(80, 's') + kInverseOff},
      {"bottomlineVsMac", [&] { bottomlineVsMac(text70.c_str(), kMac); },
       mv(1, 25) + kInverse + std::string(57, 'b') + "MAC: 00.1A.2B.3C.4D.5E" + " " + kInverseOff},
      {"textFrame", [] { textFrame(2, 3, 5, 4); }, frame(2, 3, 5, 4)},
      {"prnboxVsFrame", [] { prnboxVsFrame(1, 1, 80, 25, "A\nBC"); },
       frame(38, 11, 6, 4) + mv(40, 12) + "A" + mv(40, 13) + "BC"},
      {"prnboxVsFrame empty last line", [] { prnboxVsFrame(1, 1, 80, 25, "x\n"); },
       frame(38, 11, 5, 4) + mv(40, 12) + "x" + mv(40, 13)},
      {"prnbox", [] { prnbox(1, 1, 10, 3, "xy"); }, mv(5, 2) + "xy"},
      {"prnboxf", [] { prnboxf(1, 1, 80, 25, "%d-%s", 7, "q"); }, mv(39, 13) + "7-q"},
      {"prnboxVsFramef", [] { prnboxVsFramef(11, 1, 10, 5, "%s", "ab"); }, frame(13, 2, 6, 3) + mv(15, 3) + "ab"},
      {"waitScreen", [] { waitScreen(); },
       "\033[H\033[J" + frame(29, 12, 24, 3) + mv(31, 13) + "Пожалуйста, ждите..."_con},
  };
  for (const auto& c : cases) EXPECT_EQ(outputOf(c.body), c.expected) << c.name;
}

// Checks the bounds of randomly placed boxes as well as their spread, since a box drawn at one
// fixed place would pass the bounds alone.
TEST(ConsoleOutput, RandomBoxesStayOnTheScreen) {
  const std::string out = outputOf([] {
    for (unsigned seed = 1; seed <= 200; ++seed) {
      // A fixed seed for each box makes the 200 positions repeatable from run to run with the same
      // C library.
      std::srand(seed);
      prnboxVsFrameRnd("abc\nde");
    }
  });
  // Each box: its frame's top-left corner, 7 columns and 4 rows.
  const std::regex corner("\033\\[(\\d+)G\033\\[(\\d+)d\x80");
  std::set<std::pair<int, int>> places;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), corner); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
    EXPECT_GE(x, 1);
    EXPECT_GE(y, 1);
    // The last column used is x + 6, so x may be at most 74 for the box to end at column 80.
    // Likewise y may be at most 22, as the fourth row is y + 3.
    EXPECT_LE(x + 7, 81);
    EXPECT_LE(y + 4, 26);
    places.emplace(x, y);
  }
  // The set drops repeated positions. This also fails if the pattern matched nothing, in which
  // case the loop above would have checked nothing.
  EXPECT_GT(places.size(), 50u) << "boxes are placed at random";
}

// ---- fatal internal errors --------------------------------------------------------------

TEST(ConsoleFatal, DaemonReportsAndExitsOne) {
  // One character more than a whole line takes. The shorter texts are cut from it to be one over
  // their own limits: 65 for the top line (limit 64) and 71 for the bottom line with the address
  // (limit 70).
  const std::string longText(81, 'L');
  // Each input is just outside a limit. A frame 5 wide at column 77 would end at 81, one 3 high at
  // row 24 would end at 26, and "1234567" needs 7 + 4 = 11 columns where 10 are given. The whole
  // report is compared, so the right function failing at another check does not pass.
  const struct {
    const char* name;
    std::function<void()> trigger;
    std::string report;
  } cases[] = {
      {"prnWholeLine", [&] { prnWholeLine(1, longText.c_str(), false); }, reportLine("console", 374, "prnWholeLine")},
      {"topline", [&] { topline(longText.substr(16).c_str()); }, reportLine("console", 393, "topline")},
      {"bottomlineVsMac", [&] { bottomlineVsMac(longText.substr(10).c_str(), kMac); },
       reportLine("console", 421, "bottomlineVsMac")},
      {"frame x", [] { textFrame(0, 1, 5, 3); }, reportLine("console", 497, "textFrame")},
      {"frame y", [] { textFrame(1, 0, 5, 3); }, reportLine("console", 498, "textFrame")},
      {"frame right", [] { textFrame(77, 1, 5, 3); }, reportLine("console", 499, "textFrame")},
      {"frame bottom", [] { textFrame(1, 24, 5, 3); }, reportLine("console", 500, "textFrame")},
      {"box too wide", [] { prnboxVsFrame(1, 1, 10, 5, "1234567"); }, reportLine("console", 278, "prnboxInt")},
      {"box too high", [] { prnbox(1, 1, 5, 1, "a\nb"); }, reportLine("console", 278, "prnboxInt")},
      {"menu preselect",
       [] {
         int selected;
         menu2Clear();
         // The menu holds the single id 1, so the preselected id 7 passed below matches no item.
         menu2Add(1, "one");
         menu2Run(1, 25, selected, 7);
       },
       reportLine("menu", 209, "menu2Run")},
      {"menu end of input",
       [] {
         int selected;
         const int null = open("/dev/null", O_RDONLY);
         // Standard input becomes the null device, where a read returns end of file at once, so
         // the menu meets the end of its input in place of a key.
         dup2(null, 0);
         menu2Clear();
         menu2Add(1, "one");
         menu2Run(1, 25, selected, MENU2_NO_PRESELECT);
       },
       reportLine("menu", 223, "menu2Run")},
      {"direct", [] { fatalInternalError("config.cpp", 12, "load"); }, reportLine("config.cpp", 12, "load")},
  };
  for (const auto& c : cases) {
    Pty pty(true);
    TtyChild child(pty.terminal(), [&] {
      // Selects the daemon behaviour before anything fails: the report goes to the log and the
      // process exits with 1, with no screen drawn.
      g_console = 2;
      c.trigger();
      // Differs from the expected 1, so a trigger that comes back is noticed.
      return 3;  // not reached
    });
    EXPECT_EQ(child.wait(), 1) << c.name;
    EXPECT_EQ(child.log(), c.report + "\n") << c.name;
    EXPECT_EQ(pty.output().find("INTERNAL ERROR"), std::string::npos) << c.name << ": no screen in a daemon";
  }
}

// Builds the expected screen with carriage returns left out, so compare it with withoutCR()
// output. Each frame row is 18 + 1 + 42 + 1 + 18 = 80 columns and fills the screen width, which is
// why no "\n" stands between rows: the doubled pad is the end of one row and the start of the
// next.
std::string fatalScreen(const std::string& message) {
  const std::string rule(42, '\x81');
  const std::string pad(18, ' ');
  return "\n" + pad + "\x80" + rule + "\x82" + pad + pad + "\x83" + " При загрузке терминала произошла ошибка. "_con +
         "\x83" + pad + pad + "\x84" + rule + "\x85" + pad + "\n\n" + "ОШИБКА: "_con + message + "\n\n" +
         "Продолжение работы невозможно до тех пор, пока ошибка не будет исправлена.\n"_con;
}

// Follows directly after fatalScreen() when the test provides no tech.txt.
const std::string kContacts = std::string("Документацию можно найти по адресу "_con) + "http://velkor.example/docs/\n" +
                              "Служба поддержки, форум: "_con + "http://velkor.example/forum/\n" +
                              std::string(18, ' ') + "email: support@velkor.example\n" + std::string(20, ' ') +
                              "ICQ: 000000000\n";

TEST(ConsoleFatal, ConsoleProgramShowsTheFatalScreenAndKeepsAShell) {
  Pty pty(false);
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  TtyChild child(pty.terminal(), [] {
    // 65 characters, one over the limit, make topline fail after the console has been set up.
    topline(std::string(65, 't').c_str());
    return 3;  // not reached
  }, options);
  const std::string message =
      "INTERNAL ERROR\nVelkor v.5.0.7\nFile: console\nLine: 393\nFunction: topline\n"
      "Please, report this information to Velkor tech support.";
  // Waits for the last line of the contacts, so the whole screen has arrived before it is
  // compared.
  ASSERT_TRUE(pty.waitOutput("ICQ: 000000000")) << pty.output();
  const std::string out = withoutCR(pty.output());
  // The console was put back to its default settings first.
  EXPECT_NE(out.find(CONSOLE_CURSOR_ON), std::string::npos);
  EXPECT_NE(out.find(fatalScreen(message) + kContacts), std::string::npos) << out;
  EXPECT_EQ(child.log(), "ERROR: " + message + "\n");
  // Terminal settings belong to the terminal and not to a process, so the parent can read from its
  // own descriptor what the child has set.
  termios t;
  tcgetattr(pty.terminal().fd, &t);
  EXPECT_TRUE(t.c_lflag & ICANON) << "default settings restored";

  // A shell on the console; leaving it starts another one.
  ASSERT_TRUE(pty.waitOutput("# ")) << pty.output();
  // The typed text is echoed too, but it contains the expression and not its value. Finding
  // "first42" therefore proves that a shell ran the command.
  child.type("echo first$((6*7))\n");
  ASSERT_TRUE(pty.waitOutput("first42")) << pty.output();
  child.type("exit\n");
  // Printed each time a shell is started: cursor on, then a move to row 24.
  const std::string shellStart = std::string(CONSOLE_CURSOR_ON) + mv(1, 24);
  ASSERT_TRUE(waitFor([&] {
    const std::string& o = pty.output();
    // The search starts at the first shell's answer, so the start of that first shell, which lies
    // earlier in the output, cannot be taken for the second one.
    return o.find(shellStart, o.find("first42")) != std::string::npos;
  })) << pty.output();
  child.type("echo again$((1+1))\n");
  EXPECT_TRUE(pty.waitOutput("again2")) << pty.output();
  // The process must stay alive behind its shells; its end would leave the console without one.
  EXPECT_FALSE(child.exited());
}

TEST(ConsoleFatal, TechFileReplacesTheContacts) {
  Pty pty(false);
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  options.tmpFiles = {{"tech.txt", "Call 123\nRoom 4\n"}};
  // The return type is written out because the body has no return statement to deduce it from;
  // fsh() does not come back.
  TtyChild child(pty.terminal(), []() -> int {
    SCOPY(s_errorMsg, "Нет сети"_con);
    fsh();
  }, options);
  ASSERT_TRUE(pty.waitOutput("Room 4")) << pty.output();
  const std::string out = withoutCR(pty.output());
  EXPECT_NE(out.find(fatalScreen("Нет сети"_con) + "Call 123\nRoom 4\n"), std::string::npos) << out;
  // The file takes the place of the built-in contacts and is not merely added to them.
  EXPECT_EQ(out.find("email:"), std::string::npos);
  EXPECT_EQ(child.log(), "ERROR: Нет сети\n");
}

TEST(ConsoleFatal, EmptyMessageGoesStraightToTheShell) {
  Pty pty(false);
  TtyChild child(pty.terminal(), []() -> int {
    // An empty message means there is no error to show: neither the fatal screen nor a log entry
    // is expected, just the shell.
    s_errorMsg[0] = 0;
    fsh();
  });
  ASSERT_TRUE(pty.waitOutput("# ")) << pty.output();
  // fsh shows the cursor, then the shell's start does again.
  EXPECT_EQ(withoutCR(pty.output()).rfind(std::string(CONSOLE_CURSOR_ON) + CONSOLE_CURSOR_ON + mv(1, 24) + "\n", 0), 0u)
      << pty.output();
  EXPECT_EQ(child.log(), "");
}

TEST(ConsoleFatal, DieMessageShowsTheTextAndSleeps) {
  Pty pty(true);
  TtyChild child(pty.terminal(), []() -> int { dieMessage("Bye"); });
  ASSERT_TRUE(pty.waitOutput("Bye"));
  // "Bye" needs a frame of 3 + 4 = 7 columns, centred from 1 + 73/2 = 37, on a cleared screen.
  EXPECT_EQ(pty.output(), "\033[H\033[J" + frame(37, 12, 7, 3) + mv(39, 13) + "Bye");
  // Asleep for ever (clock_nanosleep or nanosleep), not ended.
  EXPECT_TRUE(waitFor([&] {
    // The first field of this file is the number of the system call the process is blocked in; 230
    // and 35 are the x86-64 numbers. The space after each keeps 35 from matching a longer number
    // such as 350. Polled, because the text can appear before the child has gone to sleep.
    const std::string s = readFile("/proc/" + std::to_string(child.pid()) + "/syscall");
    return s.rfind("230 ", 0) == 0 || s.rfind("35 ", 0) == 0;
  }));
  EXPECT_FALSE(child.exited());
}

// ---- console set-up ---------------------------------------------------------------------------

TEST(ConsoleBegin, TakesOverTheConsoleInRawMode) {
  Pty pty(false);
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  TtyChild child(pty.terminal(), [] {
    // Descriptors 0, 1 and 2 are the console: read-only, write-only, write-only.
    const int modes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd)
      if ((fcntl(fd, F_GETFL) & O_ACCMODE) != modes[fd]) return 10 + fd;
    if (!consoleSettingsLoaded()) return 20;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return 0;
  }, options);
  // Waiting for the end first means the output below is complete when it is compared as a whole.
  EXPECT_EQ(child.wait(), 0);
  // Raw: no line editing, no echo, no output translation of "\n".
  EXPECT_EQ(pty.output(), std::string(CONSOLE_CURSOR_OFF) + "ready\n");
  termios t;
  tcgetattr(pty.terminal().fd, &t);
  // With ISIG off as well, Ctrl-C arrives as an ordinary byte and raises no signal.
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
}

// CONSOLE_BEGIN itself fails here, before the body is run. The two file sizes must be caught by
// different checks, which the number in the message tells apart.
TEST(ConsoleBegin, MissingOrShortSettingsFileIsFatalWithoutTouchingTheTerminal) {
  const struct {
    int bytes;
    int line;
  } cases[] = {{0, 27}, {10, 28}};
  for (const auto& c : cases) {
    Pty pty(false);
    ChildOptions options;
    options.consoleDevice = true;
    options.defconsoleBytes = c.bytes;
    options.begin = true;
    TtyChild child(pty.terminal(), [] { return 3; }, options);
    ASSERT_TRUE(pty.waitOutput("ICQ:")) << pty.output();
    const std::string message = "INTERNAL ERROR\nVelkor v.5.0.7\nFile: error\nLine: " + std::to_string(c.line) +
                                "\nFunction: CONSOLE_BEGIN\nPlease, report this information to Velkor tech support.";
    EXPECT_NE(withoutCR(pty.output()).find(fatalScreen(message)), std::string::npos) << pty.output();
    // Settings never read were not applied: the terminal keeps its own.
    termios t;
    tcgetattr(pty.terminal().fd, &t);
    // All three flags are needed: raw mode clears each of them, so one left off would show that
    // settings had been applied.
    EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_oflag & OPOST)) << c.line;
    ASSERT_TRUE(pty.waitOutput("# ")) << pty.output();
  }
}

// ---- keys -------------------------------------------------------------------------------------

ChildOptions onConsole() {
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  return options;
}

// The byte sequences the Linux console sends for these keys. A lone Esc is also the first byte of
// the others, so a key is recognised from the whole read and not from its first byte.
const std::string F2 = "\033[[B", F9 = "\033[20~", F10 = "\033[21~", Esc = "\033", Up = "\033[A";

TEST(ConsoleKeyWait, AcceptsOnlyTheAllowedKeys) {
  // Flags of -1 have all bits set and allow every key. Otherwise a key outside the flags is
  // skipped and waiting goes on: with F2 and F10 allowed, Enter, Esc and space pass without effect
  // until F10 returns 6. Enter and space both give 1.
  const struct {
    int flags;
    std::vector<std::string> keys;
    int result;
  } cases[] = {
      {-1, {"\r"}, 1},
      {-1, {" "}, 1},
      {-1, {Esc}, 2},
      {-1, {F2}, 4},
      {-1, {F10}, 6},
      {KW_F2 | KW_F10, {"\r", Esc, " ", F10}, 6},
      {KW_F2 | KW_F10, {Esc, F2}, 4},
      {KW_ESC, {"\r", "a", Up, F2, F10, F9, Esc}, 2},
      {KW_ENTER, {Esc, F9, "\r"}, 1},
      // Two keys in one read are ignored as a whole.
      {KW_ESC | KW_ENTER, {"\r\r", "  ", Esc}, 2},
  };
  for (const auto& c : cases) {
    Pty pty(false);
    TtyChild child(pty.terminal(), [&] { return waitKeys(c.flags); }, onConsole());
    // Sent one by one, since keys that arrive in the same read would be ignored together.
    for (const auto& k : c.keys) ASSERT_TRUE(child.key(k)) << c.flags;
    EXPECT_EQ(child.wait(), c.result) << "flags " << c.flags;
  }
  // wait_key() reduces the answer to yes or no: Esc is false, Enter and F10 are true.
  for (const auto& [key, result] : std::vector<std::pair<std::string, int>>{{Esc, 0}, {"\r", 1}, {F10, 1}}) {
    Pty pty(false);
    TtyChild child(pty.terminal(), [] { return wait_key() ? 1 : 0; }, onConsole());
    ASSERT_TRUE(child.key(key));
    EXPECT_EQ(child.wait(), result);
  }
}

TEST(ConsoleKeyWait, F9OpensAShellAndReturnsWhenItEnds) {
  Pty pty(false);
  // F9 is not an answer by itself. The call is still waiting while the shell runs and returns true
  // (exit code 7) once the shell has ended.
  TtyChild child(pty.terminal(), [] { return wait_key() ? 7 : 8; }, onConsole());
  ASSERT_TRUE(child.key(F9));
  ASSERT_TRUE(pty.waitOutput(" [i] Наберите exit чтобы выйти из командной строки."_con)) << pty.output();
  ASSERT_TRUE(pty.waitOutput("# ")) << pty.output();
  // As the sum is computed by the shell, "shell5" cannot come from the echo of the typed line.
  child.type("echo shell$((2+3))\n");
  ASSERT_TRUE(pty.waitOutput("shell5"));
  // Unlike the shell after a fatal error, this one is not started again; control goes back to the
  // waiting call.
  child.type("exit\n");
  EXPECT_EQ(child.wait(), 7);
  // Left in the default settings with the cursor shown.
  termios t;
  tcgetattr(pty.terminal().fd, &t);
  EXPECT_TRUE(t.c_lflag & ICANON);
  const std::string out = withoutCR(pty.output());
  EXPECT_NE(out.find(std::string(CONSOLE_CURSOR_ON) + "\n\n\n\n [i] "), std::string::npos);
}

TEST(ConsoleKeyWait, MessageScreen) {
  {
    Pty pty(false);
    // "Hello" needs 5 + 4 = 9 columns, so the frame starts at 1 + 71/2 = 36. The status text of 10
    // characters is padded with 70 spaces to fill row 25.
    TtyChild child(pty.terminal(), [] { return messageScreen("Hello", "  ESC Exit", -1); }, onConsole());
    ASSERT_TRUE(child.key(Esc));
    EXPECT_EQ(child.wait(), 2);
    const std::string out = pty.output();
    EXPECT_NE(out.find("\033[H\033[J" + frame(36, 12, 9, 3) + mv(38, 13) + "Hello" + mv(1, 25) + kInverse +
                       "  ESC Exit" + std::string(70, ' ') + kInverseOff),
              std::string::npos);
    // The clearing sequence is 6 bytes long and must be the very last output.
    EXPECT_EQ(out.substr(out.size() - 6), "\033[H\033[J") << "cleared at the end";
  }
  {
    Pty pty(false);
    // A null status text leaves row 25 untouched. Enter and Esc are outside the flags, so the
    // screen stays until F10 gives 6.
    TtyChild child(pty.terminal(), [] { return messageScreen("Save?", nullptr, KW_F2 | KW_F10); }, onConsole());
    ASSERT_TRUE(child.key("\r"));
    ASSERT_TRUE(child.key(Esc));
    ASSERT_TRUE(child.key(F10));
    EXPECT_EQ(child.wait(), 6);
    EXPECT_EQ(pty.output().find(mv(1, 25)), std::string::npos) << "no status row";
  }
}

TEST(ConsoleKeyWait, ClearKbdBuffDropsWaitingInputAndStopsAtEndOfFile) {
  Pty pty(false);
  TtyChild child(pty.terminal(), [] {
    // Tells the parent that the console is set up, so the keys are typed into a raw terminal.
    std::fputs("ready", stdout);
    std::fflush(stdout);
    int pending = 0;
    // Flushing before all five bytes are queued could leave the late ones behind. In raw mode they
    // are counted without a newline having been typed.
    if (!waitFor([&] { return ioctl(0, FIONREAD, &pending) == 0 && pending == 5; })) return 10;
    clearKbdBuff();
    ioctl(0, FIONREAD, &pending);
    if (pending != 0) return 11;
    // End of file: reported once, and the flush ends.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    clearKbdBuff();
    return 0;
  }, onConsole());
  ASSERT_TRUE(pty.waitOutput("ready"));
  child.type("abcde");
  EXPECT_EQ(child.wait(), 0);
  // A single entry is expected, so the first flush, which found real input, must log nothing.
  EXPECT_EQ(child.log(), std::string("             console (  232),         clearKbdBuff: -- ERROR -- ") +
                             VK_INTERNAL_ERROR_TEXT + "\n");
}

// ---- the menu's output ------------------------------------------------------------------------

TEST(ConsoleMenuOutput, DrawIsByteExact) {
  Pty pty(false);
  TtyChild child(pty.terminal(), [] {
    menu2Clear();
    menu2Add(1, "ab");
    menu2Add(2, "c");
    int selected = 0;
    // The exit code carries both results: 100 plus the chosen id, or 50 when the menu was left
    // without a choice. Enter on the first item gives 101.
    return menu2Run(1, 25, selected, MENU2_NO_PRESELECT) ? 100 + selected : 50;
  }, onConsole());
  ASSERT_TRUE(child.key("\r"));
  EXPECT_EQ(child.wait(), 101);
  // Two items between rows 1 and 25: frame rows 11 to 14; W = 2, 8 columns
  // from column 37.  The highlight is switched on again after the text.
  EXPECT_EQ(pty.output(), std::string(CONSOLE_CURSOR_OFF) + mv(37, 11) + "\x80" + std::string(6, '\x81') + "\x82" +
                              mv(37, 12) + "\x83 " + kInverse + " ab" + kInverse + " " + kInverseOff + " \x83" +
                              mv(37, 13) + "\x83  c   \x83" + mv(37, 14) + "\x84" + std::string(6, '\x81') + "\x85");
}

// The widths straddle the limit of 74, the widest text for which the row of W + 6 columns still
// fits in 80.
TEST(ConsoleMenuOutput, WideItemsNeverLeaveTheScreen) {
  for (int width = 70; width <= 79; ++width) {
    Pty pty(false);
    TtyChild child(pty.terminal(), [&] {
      menu2Clear();
      menu2Add(1, std::string(width, 'w').c_str());
      // 30 items are more than rows 3 to 22 can show at once, so the long text is tested in a menu
      // that is also too high.
      for (int i = 2; i <= 30; ++i) menu2Add(i, "item");
      int selected = 0;
      return menu2Run(3, 22, selected, MENU2_NO_PRESELECT) ? 100 + selected : 50;
    }, onConsole());
    ASSERT_TRUE(child.key("\033"));
    EXPECT_EQ(child.wait(), 50);
    const std::string out = pty.output();
    // The optional minus sign lets a negative column be matched and reported, where a pattern of
    // digits alone would skip it.
    const std::regex move("\033\\[(-?\\d+)G");
    int moves = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), move); it != std::sregex_iterator(); ++it) {
      const int x = std::stoi((*it)[1]);
      EXPECT_TRUE(x >= 1 && x <= 80) << "column " << x << " for an item of " << width;
      ++moves;
    }
    // Guards the loop above: with no moves found, its column check would pass without having
    // looked at anything.
    EXPECT_GT(moves, 20);
    // Each drawn row is W + 6 <= 80 columns wide: the longest run of
    // printable bytes between two moves.
    EXPECT_EQ(out.find(std::string(75, 'w')), std::string::npos) << width;
    // An item of 72 must appear in full, while one of 78 is cut to its first 74 characters and no
    // further.
    EXPECT_NE(out.find(std::string(std::min(width, 74), 'w')), std::string::npos) << width;
  }
}

// ---- bell and font loader failures ----------------------------------------------------------------

TEST(ConsoleBell, ReportsFailuresWithTheErrorNumber) {
  Pty pty(true);
  TtyChild child(pty.terminal(), [] {
    // A private /dev whose /dev/vc/0 is first the null device, then missing.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    // The real /dev is bound here before it is covered, because the null device could not be
    // reached by its usual path afterwards.
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m") != 0 || mkdir("/tmp/realdev", 0755) != 0 ||
        mount("/dev", "/tmp/realdev", nullptr, MS_BIND, nullptr) != 0)
      return 11;
    if (mount("tmpfs", "/dev", "tmpfs", 0, "size=1m") != 0 || mkdir("/dev/vc", 0755) != 0) return 12;
    // A device node can be bound only over an existing file, so an empty one is made as the mount
    // point.
    const int f = open("/dev/vc/0", O_CREAT | O_WRONLY, 0644);
    if (f < 0 || close(f) != 0 || mount("/tmp/realdev/null", "/dev/vc/0", nullptr, MS_BIND, nullptr) != 0) return 13;
    // The null device can be opened but does not know the console's ioctl, which gives error 25
    // (ENOTTY).
    bell();
    // Unmounted first, as a file that serves as a mount point cannot be unlinked here. With the
    // name gone, the next call gets error 2 (ENOENT).
    if (umount("/dev/vc/0") != 0 || unlink("/dev/vc/0") != 0) return 14;
    bell();
    return 0;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.log(), "               error (  114),                 bell: -- ERROR -- INTERNAL ERROR (25). "
                         "Please, contact Velkor tech support.\n"
                         "               error (  112),                 bell: -- ERROR -- INTERNAL ERROR (2). "
                         "Please, contact Velkor tech support.\n");
}

TEST(ConsoleFontLoader, FailureIsReportedAndTheProgramGoesOn) {
  // The console keeps its own font; no shell opens (it would bypass the
  // setup password) and the boot goes on.
  const struct {
    const char* name;
    bool noConsole;  // else a pseudo-terminal as the console: no font ioctls
    int line;
  } cases[] = {{"no console device", true, 191}, {"not a virtual console", false, 201}};
  for (const auto& c : cases) {
    Pty pty(false);
    ChildOptions options;
    options.consoleDevice = !c.noConsole;
    TtyChild child(pty.terminal(), [&] {
      if (c.noConsole) {
        // An empty file system over /dev leaves no console device to open. Exit code 10 means this
        // preparation failed, while 11 means that load_fonts() returned.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "size=1m") != 0)
          return 10;
      }
      load_fonts();
      return 11;
    }, options);
    EXPECT_EQ(child.wait(), 11) << c.name;
    char place[64];
    // The number is padded to five places as in the log, for example "(  191)". The error text
    // after it is left out of the comparison.
    std::snprintf(place, sizeof place, "(%5d),           load_fonts: -- ERROR", c.line);
    EXPECT_NE(child.log().find(place), std::string::npos) << c.name << ": " << child.log();
    // The prompt "# " would mean that a shell had been opened.
    EXPECT_EQ(pty.output().find("# "), std::string::npos) << c.name << ": " << pty.output();
  }
}

}  // namespace
