// The .vkc writer: the exact bytes, the refusal of lines that would not read
// back unchanged, the round trip, and the replacement of the old file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configFile.h"
#include "log_capture.h"
#include "model_test_util.h"

namespace {

// Bytes as upper-case pairs with blanks between, so that a mismatch can be read in the test
// output. The loop variable is unsigned because a negative char would give a negative index into
// digits.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Saves f to path with the errors recorded; the result and the events.
std::pair<bool, std::string> saveRecorded(configFile& f, const std::string& path) {
  // Both recorders must exist before the call and stay alive through it. The events are copied
  // into the result before the recorders go away.
  recordingErrors errors;
  LogCapture log;
  bool ok = f.save(path.c_str());
  return {ok, errors.all()};
}

// The bytes saved to memory, with the errors recorded.
std::pair<bool, std::string> saveToMemoryRecorded(configFile& f, const std::string& path, std::string& bytes) {
  recordingErrors errors;
  LogCapture log;
  bool ok = f.saveToMemory(path.c_str(), bytes);
  return {ok, errors.all()};
}

// For loads where the result alone matters: errors and log lines are caught and dropped, so a
// failing load shows just as false.
bool loadQuiet(configFile& f, const std::string& path) {
  recordingErrors errors;
  LogCapture log;
  return f.load(path.c_str());
}

// An unset option gives "<unset>", which keeps it apart from an option that is set to an empty
// value.
std::u16string optionValue(const optionList& list, const char* name) {
  stroka_base<unsigned short> out;
  if (!list.isOptionSet(name, out)) return u"<unset>";
  return str16(out);
}

// Any name is an option of both parts: lets a test put names into lists that
// the registry would not take.
struct anyName : optionPolicy {
  // Writes the scope without looking at the pointer, so a caller has to pass a valid one.
  lookupResult lookup(const char*, const versionSpec*, const char**, int* scope) const override {
    *scope = 3;
    return OPTION;
  }
};

}  // namespace

TEST(Writer, ANewConfigurationSavesAsTheMarkAndOneConnectionLine) {
  scratchDir dir;
  std::string path = dir.file("new.vkc");
  configFile f;
  auto [ok, errors] = saveRecorded(f, path);
  ASSERT_TRUE(ok) << errors;
  // The mark FF FE, then "connection " and CR LF with the low byte first: 2 + 13 * 2 = 28 bytes.
  // The blank after the word stays although the connection has no name.
  EXPECT_EQ(hex(readBytes(path)),
            "FF FE 63 00 6F 00 6E 00 6E 00 65 00 63 00 74 00 69 00 6F 00 6E 00 20 00 0D 00 0A 00");
  configFile back;
  ASSERT_TRUE(loadQuiet(back, path));
  EXPECT_EQ(back.screens.count, 1);
  EXPECT_EQ(back.screens.items[0]->connections.count, 1);
  EXPECT_TRUE(back.screens.items[0]->connections.items[0]->name.empty());
  EXPECT_EQ(back.options.size(), 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"new.vkc"});
}

// Pins the order of the parts: global options, templates, then the screens, with the options of a
// connection right after its line. The first screen gets no line of its own while it is visible,
// and a screen without connections is written with one unnamed connection.
TEST(Writer, LinesAreWrittenExactly) {
  scratchDir dir;
  std::string path = dir.file("c.vkc");
  configFile f;
  f.options.setOption("keyboard", ws("de-ch"));
  f.options.setOption("user", ws(""));
  f.templates.add(new stroka_base<char>("base"));
  f.addScreen()->hidden = true;
  f.screens.items[0]->connections.add(new connectionVsCorrection("rdp"));
  f.screens.items[0]->connections.items[0]->options.setOption("server", ws("a b"));
  f.addScreen();
  ASSERT_TRUE(saveRecorded(f, path).first);
  EXPECT_EQ(readBytes(path), utf16le(u"keyboard=de-ch\r\nuser=\r\ntemplate base\r\nconnection rdp\r\nserver=a b\r\n"
                                     u"next screen hidden\r\nconnection \r\nnext screen\r\nconnection \r\n"));
  // Hiding the first screen is what brings in a line for it, between the templates and the first
  // connection. The comparison below stops after that line, as the rest was checked above.
  f.screens.items[0]->hidden = true;
  ASSERT_TRUE(saveRecorded(f, path).first);
  const std::string start = utf16le(u"keyboard=de-ch\r\nuser=\r\ntemplate base\r\nfirst screen hidden\r\n");
  EXPECT_EQ(readBytes(path).substr(0, start.size()), start);
}

TEST(Writer, EightBitNamesAreWidenedAsSignedBytes) {
  scratchDir dir;
  std::string path = dir.file("c.vkc");
  configFile f;
  f.screens.items[0]->connections.add(new connectionVsCorrection("\xD0\xB9"));
  f.templates.add(new stroka_base<char>("t\xE9"));
  ASSERT_TRUE(saveRecorded(f, path).first);
  // The byte 0xE9 is negative as a signed char and so becomes 0xFFE9, not 0x00E9. Reading cuts
  // each character back to its low byte, so the names return unchanged. The template line comes
  // first although the connection was added first.
  EXPECT_EQ(readBytes(path), utf16le(u"template t\xFFE9\r\nconnection \xFFD0\xFFB9\r\n"));
  configFile back;
  ASSERT_TRUE(loadQuiet(back, path));
  EXPECT_STREQ(back.templates.items[0]->text, "t\xE9");
  EXPECT_STREQ(back.screens.items[0]->connections.items[0]->name.text, "\xD0\xB9");
}

TEST(Writer, LinesThatWouldNotReadBackAreRefusedAndNothingIsWritten) {
  // The registry would not take keys such as "a b" or "k", so the policy that accepts any name has
  // to be in force before the options are set. The guard is declared after the policy and
  // therefore goes away before it.
  anyName policy;
  policyGuard guard(&policy);
  // One refused line per row: where tells which part of the model gets the value, and key stays
  // empty for names. reported is the text expected in the error, with '?' for a character above
  // 0x7F. Sizes lie just past the limits: "k" + "=" + 4095 characters make 4097, and a key has 64.
  struct row {
    const char* what;
    std::string key;
    std::u16string value;
    const char* where;  // "global", "connection", "template", "connection name"
    std::string reported;
  } rows[] = {
      {"'#' in a value", "wifi_key", u"ab#cd", "global", "wifi_key=ab#cd"},
      {"CR in a value", "user", u"x\rmanaged=on", "global", "user=x\rmanaged=on"},
      {"LF in a value", "user", u"x\nmanaged=on", "connection", "user=x\nmanaged=on"},
      {"space and backslash", "directory", u"cmd /c \\\\srv\\tool", "global", "directory=cmd /c \\\\srv\\tool"},
      {"TAB and backslash", "directory", u"a\t\\b", "global", "directory=a\t\\b"},
      {"a leading '='", "user", u"=x", "connection", "user==x"},
      {"a leading blank", "user", u" x", "global", "user= x"},
      {"a leading TAB", "user", u"\tx", "global", "user=\tx"},
      {"a trailing blank", "user", u"x ", "global", "user=x "},
      {"a trailing TAB", "user", u"x\t", "global", "user=x\t"},
      {"a line over 4096 characters", "k", std::u16string(4095, u'x'), "global", "k=" + std::string(4095, 'x')},
      {"a key over 63 characters", std::string(64, 'k'), u"1", "global", std::string(64, 'k') + "=1"},
      {"a key with a blank", "a b", u"1", "global", "a b=1"},
      {"a key with '='", "a=b", u"1", "global", "a=b=1"},
      {"a key with '#'", "a#b", u"1", "connection", "a#b=1"},
      {"a key above 0x7F", "k\xE9", u"1", "global", "k?=1"},
      {"a structure word as a key", "Template", u"x", "global", "Template=x"},
      {"an empty template name", "", u"", "template", "template "},
      {"a template name with '#'", "", u"a#b", "template", "template a#b"},
      {"a connection name starting with a backslash", "", u"\\srv", "connection name", "connection \\srv"},
      {"a connection name with a trailing blank", "", u"c ", "connection name", "connection c "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratchDir dir;
    std::string path = dir.file("config.vkc");
    const std::string old = utf16le(u"server=old\r\nconnection \r\n");
    // An older file is put in place so that a refused save can be shown to leave it byte for byte
    // as it was.
    ASSERT_TRUE(writeBytes(path, old));
    configFile f;
    // A good option comes before the bad line, so the test also shows that lines already accepted
    // do not reach the file when a later one is refused.
    f.options.setOption("server", ws("new"));
    connectionVsCorrection* c = new connectionVsCorrection("c1");
    f.screens.items[0]->connections.add(c);
    std::string where = r.where;
    if (where == "global") f.options.setOption(r.key.c_str(), ws(r.value));
    if (where == "connection") c->options.setOption(r.key.c_str(), ws(r.value));
    if (where == "template") f.templates.add(new stroka_base<char>(recordingErrors::narrow(ws(r.value).text).c_str()));
    if (where == "connection name") c->name = recordingErrors::narrow(ws(r.value).text).c_str();
    // Starts non-empty, so the check for "" below proves that a failed save clears the caller's
    // string and leaves no partial output in it.
    std::string memory = "left over";
    const auto [inMemory, memoryErrors] = saveToMemoryRecorded(f, path, memory);
    EXPECT_FALSE(inMemory);
    EXPECT_EQ(memoryErrors, "saveLineError " + r.reported + "\n");
    EXPECT_EQ(memory, "");
    auto [ok, errors] = saveRecorded(f, path);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, "saveLineError " + r.reported + "\n");
    EXPECT_EQ(readBytes(path), old);
    // The refused save must not leave a temporary file behind either.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"config.vkc"});
  }
}

TEST(Writer, WhatTheWriterAcceptsTheReaderGivesBackUnchanged) {
  // Every value of up to three characters over the characters that matter to
  // the format.  Accepted values must read back unchanged; refused ones must
  // not (TAB before a backslash is refused although it would read back).
  const std::u16string alphabet = u"a \t=#\\\r\n\x0439";
  std::vector<std::u16string> values{u""};
  // Each round appends the 9 characters to the strings of the previous length, which lie between
  // from and to. The end is fixed before the inner loop because values grows during it. The rounds
  // add 9, then 9 * 9 = 81, then 81 * 9 = 729 strings to the empty one.
  for (size_t from = 0, length = 0; length < 3; ++length) {
    size_t to = values.size();
    for (size_t i = from; i < to; ++i)
      for (char16_t c : alphabet) values.push_back(values[i] + c);
    from = to;
  }
  ASSERT_EQ(values.size(), 1u + 9u + 81u + 729u);
  scratchDir dir;
  std::string path = dir.file("v.vkc");
  int accepted = 0;
  for (const std::u16string& v : values) {
    for (const char* sep : {"=", " "}) {
      // A null result means that the line is accepted. Both separators are tried, since a line may
      // divide key and value by '=' or by a blank and the rules are checked for each.
      bool refused = configLineProblem("user", sep, ws(v).text) != nullptr;
      // What the reader makes of the line.
      struct one : CL {
        // Collects what the reader hands over instead of building a model, so the raw key and
        // value can be compared. Returning true takes every pair.
        std::vector<std::pair<std::string, std::u16string>> got;
        bool add(const char* key, const stroka_base<unsigned short>& value) override {
          got.push_back({key, str16(value)});
          return true;
        }
      } reader;
      // The line is written directly and not through the writer, because refused values must reach
      // the reader too.
      writeBytes(path, utf16le(u"user" + u16(sep) + v + u"\r\n"));
      bool ok;
      {
        recordingErrors errors;
        LogCapture log;
        ok = reader.load(path.c_str());
      }
      // Exactly one pair is required. A value with a line break can split into two lines, and then
      // its first part alone must not count as read back.
      bool readsBack = ok && reader.got.size() == 1 && reader.got[0].first == "user" && reader.got[0].second == v;
      bool tabBackslash = false;
      // Finds a TAB directly before a backslash, the one case where a refused value may still read
      // back. Starting at 1 keeps v[i - 1] in range and skips values too short to hold the pair.
      for (size_t i = 1; i < v.size(); ++i) tabBackslash |= v[i - 1] == u'\t' && v[i] == u'\\';
      if (!refused) {
        EXPECT_TRUE(readsBack) << "accepted but not read back: \"" << recordingErrors::narrow(ws(v).text) << "\" sep '" << sep << "'";
        ++accepted;
      } else if (!tabBackslash) {
        EXPECT_FALSE(readsBack) << "refused but reads back: \"" << recordingErrors::narrow(ws(v).text) << "\" sep '" << sep << "'";
      }
    }
  }
  // Without this, a check that refused everything would pass, as the read-back test above runs for
  // accepted values alone.
  EXPECT_GT(accepted, 100);
}

TEST(Writer, BoundariesOfTheLineLimit) {
  scratchDir dir;
  std::string path = dir.file("b.vkc");
  // One more character is refused in LinesThatWouldNotReadBackAreRefusedAndNothingIsWritten, so
  // the two tests together fix the limit from both sides. The key of 63 characters below does the
  // same for the key length.
  const std::u16string longest(4094, u'v');  // "k" "=" value: 4096 characters
  anyName policy;
  policyGuard guard(&policy);
  configFile f;
  f.options.setOption("k", ws(longest));
  // The value has characters that are allowed in this position: backslashes at the start, a blank
  // and a TAB that no backslash follows, and '=' past the first character.
  f.options.setOption(std::string(63, 'q').c_str(), ws(u"\\\\srv\\share a=b\tc"));
  ASSERT_TRUE(saveRecorded(f, path).first);
  configFile back;
  ASSERT_TRUE(loadQuiet(back, path));
  EXPECT_EQ(optionValue(back.options, "k"), longest);
  EXPECT_EQ(optionValue(back.options, std::string(63, 'q').c_str()), u"\\\\srv\\share a=b\tc");
}

TEST(Writer, ModelsRoundTripThroughTheWriter) {
  scratchDir dir;
  std::string path = dir.file("m.vkc");
  configFile f;
  f.options.setOption("keyboard", ws(u"\x0440\x0443"));
  f.options.setOption("directory", ws(u"\\\\srv\\share"));
  f.options.setOption("shell", ws(u"cmd.exe /c a=b"));
  f.templates.add(new stroka_base<char>("base"));
  f.templates.add(new stroka_base<char>("all"));
  f.screens.items[0]->hidden = true;
  f.addScreen();
  f.addScreen()->hidden = true;
  f.addScreen();
  // The four screens get 1, 0, 3 and 4 connections. The first on a screen is unnamed; the others
  // are named by screen and index, such as "c21". The one with index 1 also gets a display name,
  // which is read back below as connection 1 of screen 3.
  for (int s = 0; s < 4; ++s)
    for (int c = 0; c < (s == 1 ? 0 : s + 1); ++c) {
      connectionVsCorrection* conn = new connectionVsCorrection(c ? ("c" + std::to_string(s) + std::to_string(c)).c_str() : "");
      conn->options.setOption("server", ws("srv" + std::to_string(c)));
      if (c == 1) conn->options.setOption("displayName", ws(u"\x041E\x0444\x0438\x0441"));
      f.screens.items[s]->connections.add(conn);
    }
  ASSERT_TRUE(saveRecorded(f, path).first);
  const std::string first = readBytes(path);
  configFile back;
  ASSERT_TRUE(loadQuiet(back, path));
  EXPECT_EQ(optionValue(back.options, "keyboard"), u"\x0440\x0443");
  EXPECT_EQ(optionValue(back.options, "directory"), u"\\\\srv\\share");
  ASSERT_EQ(back.screens.count, 4);
  EXPECT_TRUE(back.screens.items[0]->hidden);
  EXPECT_FALSE(back.screens.items[1]->hidden);
  EXPECT_TRUE(back.screens.items[2]->hidden);
  EXPECT_EQ(back.screens.items[1]->connections.count, 1) << "an empty screen gets an unnamed connection";
  EXPECT_EQ(str16(back.connectionDisplayName(3, 1)), u"\x041E\x0444\x0438\x0441");
  ASSERT_TRUE(saveRecorded(back, path).first);
  // The bytes agree although the loaded model has one connection more: the writer gives the empty
  // second screen the same unnamed line that the reader then turned into a real connection.
  EXPECT_EQ(readBytes(path), first);
}

TEST(Writer, SaveLoadSaveGivesIdenticalBytesOverTheCorpus) {
  // Three encodings of corpus1 must end in the same output. The saved files are also used as
  // input, since saving what the writer itself produced must change nothing.
  struct corpusFile {
    const char* input;
    const char* saved;  // the writer's exact output
  } corpus[] = {
      {"corpus1-utf16.vkc", "corpus1.saved.vkc"},
      {"corpus1-utf8bom.vkc", "corpus1.saved.vkc"},
      {"corpus1-8bit.vkc", "corpus1.saved.vkc"},
      {"corpus2-utf16.vkc", "corpus2.saved.vkc"},
      {"corpus3-8bit.vkc", "corpus3.saved.vkc"},
      {"corpus1.saved.vkc", "corpus1.saved.vkc"},
      {"corpus2.saved.vkc", "corpus2.saved.vkc"},
  };
  for (const corpusFile& c : corpus) {
    SCOPED_TRACE(c.input);
    scratchDir dir;
    configFile f;
    ASSERT_TRUE(loadQuiet(f, dataFile(c.input)));
    std::string once = dir.file("once.vkc"), twice = dir.file("twice.vkc");
    ASSERT_TRUE(saveRecorded(f, once).first);
    configFile back;
    ASSERT_TRUE(loadQuiet(back, once));
    ASSERT_TRUE(saveRecorded(back, twice).first);
    const std::string expected = readBytes(dataFile(c.saved));
    // Guards against a data file that yields no bytes, which would be a useless expectation to
    // compare with.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(readBytes(once), expected);
    EXPECT_EQ(readBytes(twice), expected);
    // made in memory: the same bytes, and no file
    std::string memory;
    const std::string shown = dir.file("shown.vkc");
    // The path is passed in but nothing may appear there; the folder listing below still has just
    // the two saved files.
    ASSERT_TRUE(saveToMemoryRecorded(back, shown, memory).first);
    EXPECT_EQ(memory, expected);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"once.vkc", "twice.vkc"}));
  }
}

TEST(Writer, SavingReplacesTheOldFileAndLeavesNoTemporary) {
  scratchDir dir;
  std::string path = dir.file("config.vkc");
  // The old file is much longer than the new content, so writing over its start without replacing
  // it would leave a tail of 'x'.
  writeBytes(path, std::string(5000, 'x'));
  // The leftover has the name of the target plus ".tmp". It must neither stop the save nor be
  // there afterwards.
  writeBytes(path + ".tmp", "stale temporary of an interrupted save");
  configFile f;
  f.options.setOption("server", ws("a"));
  ASSERT_TRUE(saveRecorded(f, path).first);
  EXPECT_EQ(readBytes(path), utf16le(u"server=a\r\nconnection \r\n"));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"config.vkc"});
}

TEST(Writer, AFileThatCannotBeCreatedIsASaveError) {
  scratchDir dir;
  // The folder does not exist, and saving does not create it: the listing stays empty.
  std::string path = dir.file("missing-folder/config.vkc");
  configFile f;
  auto [ok, errors] = saveRecorded(f, path);
  EXPECT_FALSE(ok);
  EXPECT_EQ(errors, "saveError Failed to open file.\n");
  EXPECT_TRUE(dir.list().empty());
}

TEST(Writer, AModelWithoutScreensIsNotSaved) {
  scratchDir dir;
  std::string path = dir.file("config.vkc");
  writeBytes(path, "old");
  configFile f;
  // A new configuration starts with one screen, so this removes the last one. The save must then
  // fail with one logged error before the old file is touched.
  f.deleteScreen();
  LogCapture log;
  EXPECT_FALSE(f.save(path.c_str()));
  EXPECT_EQ(log.errors(), 1);
  EXPECT_EQ(readBytes(path), "old");
}

TEST(Writer, OptionListsAreWrittenOnTheirOwn) {
  scratchDir dir;
  std::string path = dir.file("initrd.vkc");
  optionList list(8);
  list.setOption("clientIP", ws("10.0.0.5"));
  list.setOption("netmedia", ws("wifi"));
  list.setOption("wifi_key", ws("secret"));
  CS saver;
  // Lives for the whole test, so events add up over the saves and are cleared before the part that
  // checks them again.
  recordingErrors errors;
  LogCapture log;
  configOutFile* file = saver.fileOpen(path.c_str());
  ASSERT_NE(file, nullptr);
  // The mark is written by the caller here, because saveOptionList adds the option lines alone.
  // This lets the list be one part of a larger file.
  const unsigned char mark[2] = {0xFF, 0xFE};
  ASSERT_TRUE(file->write(mark, 2));
  ASSERT_TRUE(saver.saveOptionList(list, file, path.c_str()));
  EXPECT_FALSE(fileExists(path)) << "the file appears only when it is complete";
  // The last argument decides the outcome: true puts the finished file in place under its name.
  ASSERT_TRUE(saver.fileClose(file, path.c_str(), true));
  EXPECT_EQ(readBytes(path), utf16le(u"clientIP=10.0.0.5\r\nnetmedia=wifi\r\nwifi_key=secret\r\n"));

  list.setOption("wifi_key", ws("se#cret"));
  file = saver.fileOpen(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(saver.saveOptionList(list, file, path.c_str()));
  // With false the new content is dropped and the old file stays. The result is still true, since
  // giving up the output worked as asked.
  EXPECT_TRUE(saver.fileClose(file, path.c_str(), false));
  EXPECT_EQ(readBytes(path), utf16le(u"clientIP=10.0.0.5\r\nnetmedia=wifi\r\nwifi_key=secret\r\n"));
  EXPECT_EQ(errors.all(), "saveLineError wifi_key=se#cret\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"initrd.vkc"});

  stroka_base<unsigned short> line = ws(u"abc");
  // A null file is answered with false and is not written to, so a failed open can be passed on
  // without a crash.
  EXPECT_FALSE(saver.wPutLine(line, nullptr, path.c_str()));
  EXPECT_FALSE(saver.saveOptionList(list, nullptr, path.c_str()));

  // The whole-file form: the same bytes, put in place only when complete.
  errors.events.clear();
  // The list still holds "se#cret" from above, so this save is refused as well and the earlier
  // file remains.
  EXPECT_FALSE(saver.saveOptionFile(list, path.c_str()));
  EXPECT_EQ(errors.all(), "saveLineError wifi_key=se#cret\n");
  list.setOption("wifi_key", ws("other"));
  ASSERT_TRUE(saver.saveOptionFile(list, path.c_str()));
  EXPECT_EQ(readBytes(path), utf16le(u"clientIP=10.0.0.5\r\nnetmedia=wifi\r\nwifi_key=other\r\n"));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"initrd.vkc"});
  optionList empty(8);
  ASSERT_TRUE(saver.saveOptionFile(empty, path.c_str()));
  // An empty list is not an error. The whole-file form writes the mark itself, so the file is
  // those two bytes.
  EXPECT_EQ(readBytes(path), "\xFF\xFE");
}
