// The configuration editor on a pseudo-terminal bound over the console: the
// file is a fixture in the child's private /tmp (or on an ext2 image of its
// own), keys go in one read at a time, and the child reports the file's bytes
// and its directory's entries after the editor returned.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "editor.h"
#include "loop_device.h"
#include "termlib_support.h"

using namespace harness;
using namespace std::string_view_literals;

namespace {

const std::string Up = "\033[A", Down = "\033[B", Right = "\033[C", Left = "\033[D", Home = "\033[1~", Ins = "\033[2~",
                  Delete = "\033[3~", End = "\033[4~", PgUp = "\033[5~", PgDn = "\033[6~", Enter = "\r",
                  F2 = "\033[[B", F10 = "\033[21~", BackSpace = "\x7f", Tab = "\t", Esc = "\033";

constexpr const char* kFile = "/tmp/medium/config.vkc";

// The text as UTF-16LE, with the byte-order mark unless told otherwise.
std::string utf16(std::u16string_view text, bool mark = true) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (const char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Keys split into one key per character (typed text).
std::vector<std::string> typed(const std::string& text) {
  std::vector<std::string> keys;
  for (const char c : text) keys.emplace_back(1, c);
  return keys;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A private /dev whose /dev/vc/0 is a plain file: the bell is then a report
// line instead of a sound, so that the test can count it.
bool privateBellDevice() {
  return mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0 && mkdir("/dev/vc", 0755) == 0 &&
         writeTextFile("/dev/vc/0", "");
}

// The entries of a directory, sorted, blank-separated.
std::string entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." && std::string(e->d_name) != "lost+found")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// One editing session: the editor in a child on a raw pseudo-terminal.
class Session {
 public:
  // file: the fixture's bytes at kFile (none: no file); setUp runs in the
  // child before the editor (false fails the child); the editor edits path.
  explicit Session(std::optional<std::string> file, std::function<bool()> setUp = {}, std::string path = kFile)
      : pty_(true) {
    ChildOptions options;
    options.consoleDevice = true;
    options.begin = true;
    child_ = std::make_unique<TtyChild>(pty_.terminal(), [file, setUp, path] {
      failOnFatal();
      if (mkdir("/tmp/medium", 0755) != 0 || (file && !writeTextFile(kFile, *file))) return 89;
      if (setUp && !setUp()) return 90;
      if (!privateBellDevice()) return 91;
      editor(path.c_str());
      const std::string directory = path.substr(0, path.rfind('/'));
      struct stat st;
      const bool present = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      loggerMsgOutMsg(("file " + (present ? hex(readTextFile(path)) : std::string("none"))).c_str());
      loggerMsgOutMsg(("entries " + entriesOf(directory)).c_str());
      return 0;
    }, options);
  }

  TtyChild& child() { return *child_; }
  Pty& pty() { return pty_; }

  // Each key after the screen drawn for the one before was taken off the
  // terminal, so that the child never waits for room to draw.
  bool keys(const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      pty_.output();
      if (!child_->key(k)) return false;
    }
    return true;
  }

  // After the editor returned: the file's bytes (nullopt: no file) and what
  // its directory holds.
  std::optional<std::string> file() {
    const std::string v = reported("file ");
    if (v == "none") return std::nullopt;
    return unhex(v);
  }
  std::string entries() { return reported("entries "); }
  int bells() { return count(child_->log(), " bell: -- ERROR"); }

  // The screen the editor drew last, while it waits for a key.
  std::string lastDraw() {
    child_->waitReading();
    const std::string& out = pty_.output();
    const size_t at = out.rfind(CONSOLE_CURSOR_OFF);
    return at == std::string::npos ? "" : out.substr(at);
  }

 private:
  std::string reported(const std::string& tag) {
    const std::string log = "\n" + child_->log();
    const size_t at = log.rfind("\n" + tag);
    if (at == std::string::npos) return "none";
    const size_t from = at + 1 + tag.size();
    return log.substr(from, log.find('\n', from) - from);
  }

  Pty pty_;
  std::unique_ptr<TtyChild> child_;
};

// Text row y (2 to 24) of a drawn screen: the 80 columns written after the
// move to its first column.
std::string shownRow(const std::string& draw, int y) {
  const std::string move = mv(1, y);
  const size_t at = draw.find(move);
  if (at == std::string::npos) return "<row not drawn>";
  return draw.substr(at + move.size(), CONSOLE_COLUMNS);
}

std::string padded(const std::string& text) { return text + std::string(CONSOLE_COLUMNS - text.size(), ' '); }

}  // namespace

// ---- keys and the saved bytes -------------------------------------------------------------

TEST(Editor, KeysAndSavedBytes) {
  const std::string abc = "abc\n", twoLines = "ab\ncd\n";
  const struct {
    const char* what;
    std::optional<std::string> file;
    std::vector<std::string> keys;
    std::optional<std::string> saved;  // nullopt: no file after leaving
  } cases[] = {
      // Encodings in; always UTF-16LE with a mark and LF line ends out.
      {"UTF-16 with mark, CR LF, trailing blanks", utf16(u"a=1 \t\r\n\r\nb=2\t\r\n"), {F2}, utf16(u"a=1\n\nb=2\n")},
      {"8-bit without a final LF", "a=1\n\nb=2", {F2}, utf16(u"a=1\n\nb=2\n")},
      {"UTF-16 without mark", utf16(u"x=1\ny", false), {F2}, utf16(u"x=1\ny\n")},
      {"UTF-16 with a trailing odd byte", utf16(u"a\n") + "b", {F2}, utf16(u"a\n")},
      {"a single byte", "a", {F2}, utf16(u"a\n")},
      {"UTF-8 with mark", "\xEF\xBB\xBF# \xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\nserver=a\n", {F2},
       utf16(u"# Сервер\nserver=a\n")},
      {"UTF-8 without mark, beyond 16 bits", "a=\xE2\x82\xAC\xF0\x9F\x98\x80\n", {F2}, utf16(u"a=€\U0001F600\n")},
      {"Windows-1251", "# \xD1\xE5\xF0\xE2\xE5\xF0 \xB9 1\n", {F2}, utf16(u"# Сервер № 1\n")},
      {"a stray 0 unit", utf16(u"a\0b\n"sv), {F2}, utf16(u"ab\n")},
      // Typing on an empty, a missing file.
      {"empty file, x", "", typed("x") + std::vector{F2}, utf16(u"x\n")},
      {"missing file, x", std::nullopt, typed("x") + std::vector{F2}, utf16(u"x\n")},
      {"missing file, F10", std::nullopt, typed("x") + std::vector{F10}, std::nullopt},
      {"empty file, Enter", "", {Enter, F2}, utf16(u"\n")},
      // Splits, joins, deletions.
      {"Enter after ab", "abcd\n", {Right, Right, Enter, F2}, utf16(u"ab\ncd\n")},
      {"BackSpace at the start of the second line", twoLines, {Down, BackSpace, F2}, utf16(u"abcd\n")},
      {"BackSpace at the start of the text", twoLines, {BackSpace, F2}, utf16(u"ab\ncd\n")},
      {"BackSpace after the last line", twoLines, {Down, Down, BackSpace, F2}, utf16(u"ab\ncd\n")},
      {"BackSpace in a line", abc, {End, BackSpace, BackSpace, F2}, utf16(u"a\n")},
      {"Delete at the end of a line", twoLines, {End, Delete, F2}, utf16(u"abcd\n")},
      {"Delete at the end of the last line", twoLines, {Down, End, Delete, F2}, utf16(u"ab\ncd\n")},
      {"Delete on a unit", abc, {Right, Delete, F2}, utf16(u"ac\n")},
      // Typing in insert and overwrite mode.
      {"insert in the middle, a blank", abc, std::vector{Right} + typed("X ") + std::vector{F2}, utf16(u"aX bc\n")},
      {"overwrite replaces, appends at the end", abc, std::vector{Ins} + typed("X") + std::vector{End} + typed("Y") +
           std::vector{F2}, utf16(u"XbcY\n")},
      {"Ins twice is insert again", abc, std::vector{Ins, Ins} + typed("X") + std::vector{F2}, utf16(u"Xabc\n")},
      {"typing after the last line", "a\n", std::vector{Down, Down} + typed("z") + std::vector{F2}, utf16(u"a\nz\n")},
      {"Left from the end", abc, std::vector{End, Left} + typed("X") + std::vector{F2}, utf16(u"abXc\n")},
      {"Tab does nothing", abc, {Tab, F2}, utf16(u"abc\n")},
      {"Home after End", abc, std::vector{End, Home} + typed("-") + std::vector{F2}, utf16(u"-abc\n")},
      {"F10 leaves the file as it was", "a=1 \r\n", typed("x") + std::vector{F10}, "a=1 \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.file);
    ASSERT_TRUE(s.keys(c.keys));
    ASSERT_EQ(s.child().wait(), 0);
    const auto file = s.file();
    ASSERT_EQ(file.has_value(), c.saved.has_value());
    if (c.saved) {
      EXPECT_EQ(hex(*file), hex(*c.saved));
    }
    // Nothing but the file itself is left beside it.
    EXPECT_EQ(s.entries(), c.saved ? "config.vkc" : "");
    EXPECT_EQ(s.bells(), 0);
  }
}

// ---- the screen and the cursor ------------------------------------------------------------

TEST(Editor, ScreenAndCursor) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "L" + std::to_string(i) + "\n";
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> keys;
    int x, y;                                    // the cursor on the screen
    std::vector<std::pair<int, std::string>> rows;  // screen row, its text
    bool block = false;                          // overwrite mode's cursor
  } cases[] = {
      {"first draw", "a=1\n\nb=2\n", {}, 1, 2, {{2, "a=1"}, {3, ""}, {4, "b=2"}, {5, ""}, {24, ""}}},
      {"End on a line of 100", hundred + "\n", {End}, 80, 2, {{2, hundred.substr(21)}}},
      {"End, then Home", hundred + "\n", {End, Home}, 1, 2, {{2, hundred.substr(0, 80)}}},
      {"End, then Down to a shorter line", hundred + "\nabc\n", {End, Down}, 4, 3,
       {{2, hundred.substr(0, 80)}, {3, "abc"}}},
      {"Right stops at the end of the line", "ab\n", {Right, Right, Right}, 3, 2, {{2, "ab"}}},
      {"Down past the last line", "a\nb\n", {Down, Down}, 1, 4, {{2, "a"}, {3, "b"}, {4, ""}}},
      {"and Down again does nothing", "a\nb\n", {Down, Down, Down}, 1, 4, {{2, "a"}, {3, "b"}}},
      {"Up at the top does nothing", "a\n", {Up}, 1, 2, {{2, "a"}}},
      {"Enter after ab", "abcd\n", {Right, Right, Enter}, 1, 3, {{2, "ab"}, {3, "cd"}}},
      {"BackSpace joins at the old end", "ab\ncd\n", {Down, BackSpace}, 3, 2, {{2, "abcd"}, {3, ""}}},
      {"PgDn", thirty, {PgDn}, 1, 24, {{2, "L1"}, {24, "L23"}}},
      {"PgDn twice: after the last line", thirty, {PgDn, PgDn}, 1, 24, {{2, "L8"}, {23, "L29"}, {24, ""}}},
      {"then PgUp", thirty, {PgDn, PgDn, PgUp}, 1, 2, {{2, "L7"}, {24, "L29"}}},
      {"Cyrillic shown, other characters as #", "\xD0\xB8\xD0\xBC\xD1\x8F=\xD0\x81\xD0\xB6 \xE2\x82\xAC\tx\x1B[\n", {},
       1, 2, {{2, "имя=Ёж #"_con + std::string(" x#[")}}},
      {"Ins: block cursor", "ab\n", {Ins, Right}, 2, 2, {{2, "ab"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.file);
    ASSERT_TRUE(s.keys(c.keys));
    const std::string draw = s.lastDraw();
    EXPECT_NE(draw.find("  Редактор конфигурационного файла"_con), std::string::npos);
    EXPECT_NE(draw.find("   F2 Сохранить   F10 Выйти без сохранения"_con), std::string::npos);
    for (const auto& [y, text] : c.rows) EXPECT_EQ(shownRow(draw, y), padded(text)) << "row " << y;
    EXPECT_TRUE(draw.ends_with(mv(c.x, c.y) + (c.block ? CONSOLE_CURSOR_BLOCK : CONSOLE_CURSOR_ON)))
        << draw.substr(draw.size() > 24 ? draw.size() - 24 : 0);
    ASSERT_TRUE(s.child().key(F10));
    ASSERT_EQ(s.child().wait(), 0);
    // The editor leaves with the cursor hidden and the file as it was.
    EXPECT_TRUE(s.pty().output().ends_with(CONSOLE_CURSOR_OFF));
    EXPECT_EQ(s.file(), c.file);
  }
}

// ---- the length of a line -----------------------------------------------------------------

TEST(Editor, LinesStopAt4096Units) {
  const std::string a4085(4085, 'a'), a4000(4000, 'A'), b96(96, 'B'), b97(97, 'B');
  const std::u16string w4085(4085, u'a'), w4000(4000, u'A'), w96(96, u'B'), w97(97, u'B');
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> keys;
    std::u16string saved;
    int bells;
  } cases[] = {
      {"typing up to 4096, then the bell", a4085 + "\n",
       std::vector{End} + typed(std::string(12, 'b')) + std::vector{F2}, w4085 + std::u16string(11, u'b') + u"\n", 1},
      {"overwriting in a full line is fine", a4085 + "\n",
       std::vector{End} + typed(std::string(11, 'b')) + std::vector{Home, Ins} + typed("zz") + std::vector{F2},
       u"zz" + w4085.substr(2) + std::u16string(11, u'b') + u"\n", 0},
      {"joining to 4096 with BackSpace", a4000 + "\n" + b96 + "\n", {Down, BackSpace, F2}, w4000 + w96 + u"\n", 0},
      {"joining past 4096 with BackSpace", a4000 + "\n" + b97 + "\n", {Down, BackSpace, F2},
       w4000 + u"\n" + w97 + u"\n", 1},
      {"joining past 4096 with Delete", a4000 + "\n" + b97 + "\n", {End, Delete, F2}, w4000 + u"\n" + w97 + u"\n", 1},
      {"a joined full line takes no more", a4000 + "\n" + b96 + "\n", std::vector{End, Delete} + typed("x") +
           std::vector{F2}, w4000 + w96 + u"\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.file);
    ASSERT_TRUE(s.keys(c.keys));
    ASSERT_EQ(s.child().wait(), 0);
    const auto file = s.file();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file == utf16(c.saved), true) << "saved " << file->size() << " bytes";
    EXPECT_EQ(s.bells(), c.bells);
  }
}

// ---- files it cannot read or write --------------------------------------------------------

TEST(Editor, UnreadableFileIsRefused) {
  const struct {
    const char* what;
    std::optional<std::string> file;
    std::function<bool()> setUp;
    std::string path;
    int line;  // of the report
  } cases[] = {
      {"a line of 4086 units", std::string(4086, 'a') + "\n", {}, kFile, 550},
      {"a line of 4086 units after trimming", "a\n" + std::string(4080, 'a') + "      \n", {}, kFile, 550},
      {"a directory", std::nullopt, [] { return mkdir("/tmp/dir", 0755) == 0; }, "/tmp/dir", 491},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.file, c.setUp, c.path);
    // The user is told, and leaves the message with Esc.
    ASSERT_TRUE(s.child().waitReading());
    EXPECT_EQ(s.pty().output().find("Редактор конфигурационного файла"_con), std::string::npos);
    EXPECT_NE(s.pty().output().find(c.path), std::string::npos);
    ASSERT_TRUE(s.child().key(Esc));
    ASSERT_EQ(s.child().wait(), 0);
    EXPECT_NE(s.child().log().find(reportLine("edit", c.line, "editor")), std::string::npos) << s.child().log();
    if (c.file) {
      EXPECT_EQ(s.file(), c.file);
    }
  }
}

TEST(Editor, FailedSaveKeepsTheOldFile) {
  static const std::string old = utf16(u"server=old\n");
  const struct {
    const char* what;
    std::function<bool()> setUp;
    const char* told;  // in the message
    int line;          // of the report
  } cases[] = {
      // An ext2 medium filled to its last block: the new file cannot be written.
      {"full medium",
       [] {
         if (shell("truncate -s 1M /tmp/m.img && mkfs.ext2 -q -m 0 -b 1024 /tmp/m.img") != 0) return false;
         auto* loop = new loopDevice("/tmp/m.img");  // the child's to the end: the mount clears it
         return loop->ok() && mkdir("/tmp/m", 0755) == 0 &&
                mount(loop->path().c_str(), "/tmp/m", "ext2", 0, nullptr) == 0 &&
                writeTextFile("/tmp/m/config.vkc", old) &&
                shell("dd if=/dev/zero of=/tmp/m/fill bs=1k 2>/dev/null; sync") >= 0 &&
                shell("dd if=/dev/zero of=/tmp/m/fill2 bs=1 count=1 2>/dev/null") != 0;
       },
       "нет места"_con, 462},
      // A medium that was not made writable.
      {"read-only medium",
       [] {
         return mkdir("/tmp/m", 0755) == 0 && mount("tmpfs", "/tmp/m", "tmpfs", 0, "size=64k") == 0 &&
                writeTextFile("/tmp/m/config.vkc", old) &&
                mount(nullptr, "/tmp/m", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
       },
       "не удалось сохранить"_con, 456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(std::nullopt, c.setUp, "/tmp/m/config.vkc");
    ASSERT_TRUE(s.keys(std::vector{End} + typed("new") + std::vector{F2}));
    // The user is told; Esc leaves the message and the editor.
    ASSERT_TRUE(s.child().waitReading());
    EXPECT_NE(s.pty().output().find(c.told), std::string::npos);
    ASSERT_TRUE(s.child().key(Esc));
    ASSERT_EQ(s.child().wait(), 0);
    EXPECT_EQ(s.file(), old);
    EXPECT_EQ(s.entries().find("config.vkc."), std::string::npos) << s.entries();
    EXPECT_NE(s.child().log().find(reportLine("edit", c.line, "save")), std::string::npos) << s.child().log();
  }
}
