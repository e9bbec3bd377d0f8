// The .vkc text reader: encodings, logical lines, comments, joining, limits,
// the key and value split, and what the loader reports for bad lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_test_util.h"
#include "textConfigFile.h"

namespace {

// A loader that records every setting ("key=value", non-ASCII units as \uXXXX).
struct recordingLoader : CL {
  // Holds one entry for each add call in file order, including the call that is refused.
  std::vector<std::string> settings;
  // The key that add turns down, compared with exact case; null accepts every key.
  const char* refuse = nullptr;
  bool add(const char* key, const stroka_base<unsigned short>& value) override {
    std::string s = std::string(key) + "=";
    for (int i = 0; i < value.length; ++i) {
      unsigned short c = value.text[i];
      if (c < 0x80) {
        s.push_back(static_cast<char>(c));
      } else {
        char hex[8];
        // A 16-bit unit gives a backslash, a u and four hex digits. With the terminator that is 7
        // bytes, which fit in hex.
        std::snprintf(hex, sizeof hex, "\\u%04X", c);
        s += hex;
      }
    }
    // Recording comes before the answer, so a test can see which setting the load stopped at.
    settings.push_back(s);
    return !(refuse && std::strcmp(key, refuse) == 0);
  }
  std::string all() const {
    std::string s;
    // The separator is left out only while s is empty. Every entry contains '=', so this happens
    // just for the first one.
    for (auto& e : settings) s += (s.empty() ? "" : "|") + e;
    return s;
  }
};

struct loadCase {
  // Names the case in the trace, since all cases of a table run inside one test.
  const char* what;
  std::string bytes;
  std::string settings;  // "k=v|k=v"
  std::string error;     // the reported error; "" when the load succeeds, "*" for any one error
};

// Loads the case's bytes with a recording loader and checks what came out.
void checkLoad(const loadCase& c) {
  // The trace must be set before the first check so that a failure in any of them names its case.
  SCOPED_TRACE(c.what);
  scratchDir dir;
  std::string path = dir.file("case.vkc");
  ASSERT_TRUE(writeBytes(path, c.bytes));
  // Errors given to the handler and lines written to the log are captured separately, because a
  // load can fail through the first without touching the second.
  recordingErrors errors;
  LogCapture log;
  recordingLoader loader;
  bool ok = loader.load(path.c_str());
  // Checked for failing loads too: the settings before the bad line have already been handed to
  // add and stay recorded.
  EXPECT_EQ(loader.all(), c.settings);
  if (c.error.empty()) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(errors.all(), "");
    // A load that succeeds must be silent in both places, the error handler and the log.
    EXPECT_EQ(log.errors(), 0);
  } else {
    EXPECT_FALSE(ok);
    // For "*" only the number of reports is checked, not the text.
    if (c.error == "*")
      EXPECT_EQ(errors.events.size(), 1u);
    else
      EXPECT_EQ(errors.all(), c.error + "\n");
  }
}

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

}  // namespace

TEST(Reader, LogicalLinesAndSettingsInEightBitFiles) {
  // The two lengths lie on either side of the key limit: 63 characters are accepted and 64 are
  // refused.
  const std::string key63 = repeat('k', 63), key64 = repeat('k', 64);
  // "k " adds two characters, so 4094 and 4095 x's give lines of 4096 and 4097. The report for the
  // longer one holds just the first 4096 characters.
  const std::string line4096 = "k " + repeat('x', 4094), line4097 = "k " + repeat('x', 4095);
  const loadCase cases[] = {
      {"empty file", "", "", ""},
      {"comments and blank lines only", "# c\n\n   \t \n#x\r\n\t# y", "", ""},
      {"blank", "video VESA(f)", "video=VESA(f)", ""},
      {"equals", "video=VESA(f)", "video=VESA(f)", ""},
      {"blank equals blank", "video = VESA(f)", "video=VESA(f)", ""},
      {"tab", "video\tVESA(f)", "video=VESA(f)", ""},
      {"mixed separators and blanks around", " video  ==  VESA(f)  ", "video=VESA(f)", ""},
      {"blanks, '=' and tabs inside a value stay", "shell a = b\tc", "shell=a = b\tc", ""},
      {"comment after a value", "shell cmd.exe # start", "shell=cmd.exe", ""},
      {"'#' inside a value starts a comment", "wifi_key ab#cd", "wifi_key=ab", ""},
      {"a key alone has the empty value", "key", "key=", ""},
      {"a leading '=' gives the empty key", "=x", "=x", ""},
      {"line ends CR, LF and CR LF mixed", "a 1\rb 2\nc 3\r\nd 4\n\re 5", "a=1|b=2|c=3|d=4|e=5", ""},
      {"space backslash joins the next line", "server srv1, \\\n    srv2", "server=srv1,srv2", ""},
      {"blanks before the join are removed", "server a  \t \\  \r\n\tb", "server=ab", ""},
      {"joins in a row", "k a \\\n b \\\r\n c", "k=abc", ""},
      {"a join at the end of the data keeps the line", "server a \\", "server=a", ""},
      {"a join followed by blanks at the end", "server a \\  \t", "server=a", ""},
      {"a comment goes on after a join", "# note \\\nserver a\nuser b", "user=b", ""},
      {"tab backslash does not join", "directory a\t\\b", "directory=a\t\\b", ""},
      {"space backslash followed by text", "directory \\\\srv\\share", "", "loadLineError directory"},
      {"a backslash after a non-blank is text", "directory c:\\srv\\", "directory=c:\\srv\\", ""},
      {"space backslash and more text", "directory c:\\x \\srv", "", "loadLineError directory c:\\x"},
      {"space backslash in a comment", "# see \\x\nserver a", "", "loadLineError "},
      {"key of 63 characters", key63 + " v", key63 + "=v", ""},
      {"key of 64 characters", key64 + " v", "", "loadLineError " + key64 + " v"},
      {"key character above 0x7F", "us\xE9r v", "", "loadLineError us?r v"},
      {"line of 4096 characters", line4096, "k=" + repeat('x', 4094), ""},
      {"line of 4097 characters", line4097, "", "loadLineError k " + repeat('x', 4094)},
      {"4096 characters after leading blanks", "\t  " + line4096 + "\n", "k=" + repeat('x', 4094), ""},
      {"trailing blanks count towards the limit", line4096 + " ", "", "loadLineError k " + repeat('x', 4094)},
      {"a bad line after good ones", "server a\nuser b\ndirectory c:\\x \\y\nshell c", "server=a|user=b", "loadLineError directory c:\\x"},
      {"UTF-8 mark skipped, bytes not decoded", "\xEF\xBB\xBFuser \xD0\xB9", "user=\\uFFD0\\uFFB9", ""},
      {"one byte", "a", "a=", ""},
  };
  for (const loadCase& c : cases) checkLoad(c);
}

TEST(Reader, KeysOfSixtyFourCharactersAreReportedAsInternalErrors) {
  scratchDir dir;
  std::string path = dir.file("k.vkc");
  // The line itself is short, so it is the length of the key alone that makes the load fail.
  writeBytes(path, repeat('k', 64) + "=1");
  recordingErrors errors;
  LogCapture log;
  recordingLoader loader;
  EXPECT_FALSE(loader.load(path.c_str()));
  EXPECT_EQ(log.errors(), 1);
  // A key character above 0x7F is refused without a report.
  writeBytes(path, "k\xC0y=1");
  LogCapture quiet;
  recordingLoader second;
  EXPECT_FALSE(second.load(path.c_str()));
  EXPECT_EQ(quiet.errors(), 0);
}

// Passing false to utf16le leaves out the mark, so the reader has to go by the second byte: "s" is
// stored as 73 00, and that zero selects UTF-16.
TEST(Reader, EncodingsAreRecognisedByTheMarkOrTheZeroSecondByte) {
  // Both letters need their high byte (0440 is stored as 40 04), so a reader that kept only the
  // low bytes would give different units.
  const std::u16string cyrillic = u"\x0440\x0443";  // "ру"
  const loadCase cases[] = {
      {"UTF-16LE with the mark", utf16le(u"server=a\r\nkeyboard=" + cyrillic + u"\r\n"),
       "server=a|keyboard=\\u0440\\u0443", ""},
      {"UTF-16LE without a mark", utf16le(u"server a\nuser b", false), "server=a|user=b", ""},
      {"UTF-16LE with several marks", utf16le(u"\xFEFF\xFEFFserver a"), "server=a", ""},
      {"a mark later in the file is a character", utf16le(u"server a\n\xFEFFuser b"), "server=a",
       "loadLineError ?user b"},
      {"an odd final byte is ignored", utf16le(u"server a") + "\x41", "server=a", ""},
      {"two bytes with a zero second byte", std::string("a\0", 2), "a=", ""},
      {"UTF-16 comments, joins and separators", utf16le(u"  # c\r\nserver x, \\\r\n  y # z\r\nuser\t=\tq"),
       "server=x,y|user=q", ""},
      {"UTF-16 over-long line", utf16le(u"k " + std::u16string(4095, u'x')), "", "*"},
      {"only a mark", utf16le(u""), "", ""},
  };
  for (const loadCase& c : cases) checkLoad(c);
}

TEST(Reader, MissingFileAndRefusedSetting) {
  scratchDir dir;
  recordingErrors errors;
  LogCapture log;
  // The folder is new and empty, so none.vkc cannot exist and the open itself fails.
  recordingLoader missing;
  EXPECT_FALSE(missing.load(dir.file("none.vkc").c_str()));
  EXPECT_EQ(errors.all(), "loadError Failed to open file.\n");
  EXPECT_EQ(log.lines().size(), 0u) << "a missing file is not logged by the reader";

  // The recorder keeps adding events, so it is emptied before each new load whose reports are
  // compared as a whole.
  errors.events.clear();
  std::string path = dir.file("r.vkc");
  // The blanks around the second line are gone in the report, which shows the line as "colour
  // red".
  writeBytes(path, "server a\n  colour red  \nuser b");
  recordingLoader loader;
  loader.refuse = "colour";
  EXPECT_FALSE(loader.load(path.c_str()));
  // user b never reaches add, because the load stops at the first setting that is refused.
  EXPECT_EQ(loader.all(), "server=a|colour=red");
  EXPECT_EQ(errors.all(), "loadLineError colour red\n");

  // The base loader refuses every key.
  errors.events.clear();
  // CL's own add accepts nothing, so the load already ends at server a.
  CL plain;
  EXPECT_FALSE(plain.load(path.c_str()));
  EXPECT_EQ(errors.all(), "loadLineError server a\n");
  // A file with only a comment produces no setting, so add is not called and even the base loader
  // succeeds.
  EXPECT_TRUE(writeBytes(path, "# nothing\n"));
  EXPECT_TRUE(plain.load(path.c_str()));
}

TEST(Reader, UTF16PathsAreAccepted) {
  scratchDir dir;
  std::string path = dir.file("wide.vkc");
  writeBytes(path, "server a");
  // Kept in a named variable because load gets a bare pointer into its buffer, which must stay
  // valid during the call.
  std::u16string wide = u16(path);
  recordingErrors errors;
  recordingLoader loader;
  // char16_t and unsigned short are distinct types in C++, so the cast is needed to reach the
  // overload for 16-bit paths.
  EXPECT_TRUE(loader.load(reinterpret_cast<const unsigned short*>(wide.c_str())));
  EXPECT_EQ(loader.all(), "server=a");
}

TEST(Reader, SystemFileReaderCountsLeadingTabs) {
  scratchDir dir;
  std::string path = dir.file("ids");
  // Covers a joined line, tabs at depth 0 to 2, a line of tabs only, a comment, blanks before a
  // tab and bytes above 0x7F. The two lines without content must be skipped, which leaves five
  // results.
  writeBytes(path, "8086  Intel\n\t1234  Device \\\n  more\n\t\t5678 9abc  Sub\n\t\t\n# c\n  \tx y\n\xC0\xC1 z");
  textConfigFile_tmpl<char, char> reader;
  ASSERT_TRUE(reader.open(path.c_str()));
  struct expect {
    // Tabs before the key, also when blanks come first: "  \tx y" counts as 1.
    int tabs;
    const char* key;
    const char* value;
  } lines[] = {{0, "8086", "Intel"}, {1, "1234", "Devicemore"}, {2, "5678", "9abc  Sub"},
               {1, "x", "y"}, {0, "\xC0\xC1", "z"}};
  for (const expect& e : lines) {
    // 99 is not a possible result here, so a line without tabs passes only if read really writes
    // 0.
    unsigned char tabs = 99;
    ASSERT_TRUE(reader.read(true, &tabs)) << e.key;
    EXPECT_EQ(tabs, e.tabs) << e.key;
    stroka_base<char> key, value;
    // configline splits the line that the last read left in the reader. Only the first gap
    // separates, so "5678 9abc  Sub" gives the value "9abc  Sub" with its inner blanks.
    ASSERT_TRUE(reader.configline(key, value));
    EXPECT_STREQ(key.text, e.key);
    EXPECT_STREQ(value.text, e.value);
  }
  // read also gives false when it fails, so eof is needed to show that the data simply ended.
  EXPECT_FALSE(reader.read(true));
  EXPECT_TRUE(reader.eof());

  // Without joining a space and a backslash are text.
  writeBytes(path, "/dev/sda1 /mnt \\x\n");
  // The same reader is opened again after reaching the end, so open must reset its position and
  // end state.
  ASSERT_TRUE(reader.open(path.c_str()));
  // With joining off, the space and backslash before x do not make the line bad, as they would in
  // a .vkc file.
  ASSERT_TRUE(reader.read(false));
  EXPECT_STREQ(reader.line.text, "/dev/sda1 /mnt \\x");

  LogCapture log;
  EXPECT_FALSE(reader.open(dir.file("missing").c_str()));
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST(Reader, TheLoaderSeesOneReaderOrReportsItsAbsence) {
  LogCapture log;
  // No reader is attached, so each of the four calls below must give a false or empty result and
  // log one error.
  anytextConfigFile none;
  stroka_base<char> key;
  stroka_base<unsigned short> value;
  EXPECT_FALSE(none.read(true));
  EXPECT_FALSE(none.configline(key, value));
  EXPECT_FALSE(none.eof());
  EXPECT_TRUE(none.line().empty());
  EXPECT_EQ(log.errors(), 4);

  scratchDir dir;
  std::string path = dir.file("one.vkc");
  writeBytes(path, utf16le(u"server  a "));
  textConfigFile_tmpl<unsigned short, unsigned short> wide;
  ASSERT_TRUE(wide.open(path.c_str()));
  anytextConfigFile reader;
  // Only the pointer is set and the file stays with the local reader, which is declared earlier
  // and so outlives this object.
  reader.wide = &wide;
  ASSERT_TRUE(reader.read(true));
  // The blank at the end is trimmed, while the two blanks between key and value stay until
  // configline splits the line.
  EXPECT_EQ(str16(reader.line()), u"server  a");
  // Clears the current line only; nothing new is read from the file.
  reader.clearLine();
  EXPECT_TRUE(reader.line().empty());
}
