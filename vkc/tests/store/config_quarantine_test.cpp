// Loading and saving terminal configurations under Wine: what is moved
// aside into "<file>.broken" and what is kept, byte for byte, and saves that
// fail leaving the old file whole.
#include <thread>

#include "vkc/tests/store/config_support.h"

using namespace cfg;

namespace {

// The 5.0.7 option table, loaded straight from its build folder.
const versionSpec* spec507() {
  // Loaded on the first call and kept. The library is not freed, as the table lies inside it. A
  // failed load or a missing export gives null, which is kept as well, so callers check for it.
  static const versionSpec* spec = [] {
    HMODULE library = LoadLibraryA(VK_SPEC_DLL_5_0_7);
    return library ? reinterpret_cast<const versionSpec*>(GetProcAddress(library, "spec")) : nullptr;
  }();
  return spec;
}

// Call it after freshDataRoot(), which empties the folders and lists, and before loading a
// configuration, whose names are looked up in these lists. The three files are the 3u in the file
// count below.
void sharedFiles() {
  writeBytes(templateFile("base.vkc"), vkc("keyboard=de\r\n"));
  writeBytes(connectionFile("rdp.vkc"), vkc("server=srv1\r\n"));
  writeBytes(everyoneFile("all.vkc"), vkc("numlock=on\r\n"));
  loadConnectionFiles();
  loadTemplateFiles();
}

// The same text readBytes() gives for an absent file, so the table can compare file contents and
// absence in one way.
const std::string kMissing = "<missing>";

}  // namespace

TEST(ConfigQuarantine, OnlyLinesTheReaderRefusesMoveTheFileAside) {
  const std::string refused = vkc("bpp=16\r\nq=1\r\n");
  // The record is a header line, an empty line and the refused file's bytes unchanged. u16() adds
  // no FF FE, so the mark stands where the copied file begins, not at the start of the record.
  const std::string refusedRecord = u16("# Failed to load line: q=1\r\n\r\n") + refused;
  // A complete record of another bad line; having content after its header is what makes it worth
  // keeping.
  const std::string earlier = u16("# Failed to load line: z=1\r\n\r\n") + vkc("z=1\r\n");
  const struct {
    const char* what;
    std::string config;          // kMissing: no file
    std::string brokenBefore;    // kMissing: none
    // Loads with the 5.0.7 option table instead of null.
    bool withSpec;
    bool loads;
    std::string configAfter;
    std::string brokenAfter;
    // Text that must occur in vkc.log; null skips the check.
    const char* logged;
  } cases[] = {
      {"a line the reader refuses: moved aside, header, empty line, bytes", refused, kMissing, false, false, kMissing,
       refusedRecord, "error: Failed to load line: q=1"},
      {"a structure line out of place (a second \"first\")", vkc("first screen\r\nnext screen\r\nfirst screen\r\n"),
       kMissing, false, false, kMissing,
       u16("# Failed to load line: first screen\r\n\r\n") + vkc("first screen\r\nnext screen\r\nfirst screen\r\n"),
       "Failed to load line: first screen"},
      {"a missing file: the header alone", kMissing, kMissing, false, false, kMissing, u16("# Failed to open file.\r\n"),
       "error: Failed to open file."},
      {"a missing template: logged, kept", vkc("template gone\r\nbpp=16\r\n"), kMissing, false, true,
       vkc("template gone\r\nbpp=16\r\n"), kMissing, "error: Template not found: gone"},
      {"a missing connection: logged, kept", vkc("connection nowhere\r\nserver=x\r\n"), kMissing, false, true,
       vkc("connection nowhere\r\nserver=x\r\n"), kMissing, "error: Connection not found: nowhere"},
      {"options the version refuses: kept", vkc("mystery=1\r\ndisplayName=x\r\n"), kMissing, true, true,
       vkc("mystery=1\r\ndisplayName=x\r\n"), kMissing, nullptr},
      {"an earlier quarantine is kept after the new record", refused, earlier, false, false, kMissing,
       refusedRecord + earlier, "WARNING! Rename"},
      {"an earlier header alone gives way", refused, u16("# Failed to open file.\r\n"), false, false, kMissing,
       refusedRecord, nullptr},
      {"a missing file keeps an earlier record", kMissing, earlier, false, false, kMissing,
       u16("# Failed to open file.\r\n") + earlier, nullptr},
  };
  // Only one case uses the table. With null it would quietly run like the cases without one and
  // prove nothing about refused options.
  ASSERT_NE(spec507(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Also clears the log, so a message found below was written by this case.
    freshDataRoot();
    sharedFiles();
    const wideString path = terminalFile("config.vkc");
    if (c.config != kMissing) {
      ASSERT_TRUE(writeBytes(path, c.config));
    }
    if (c.brokenBefore != kMissing) {
      ASSERT_TRUE(writeBytes(path + ws(".broken"), c.brokenBefore));
    }
    GUIConfigFile config;
    EXPECT_EQ(config.load(path.c_str(), c.withSpec ? spec507() : nullptr), c.loads);
    EXPECT_EQ(readBytes(path), c.configAfter);
    EXPECT_EQ(readBytes(path + ws(".broken")), c.brokenAfter);
    if (c.logged) {
      EXPECT_NE(fixture::readLog().find(c.logged), std::string::npos) << fixture::readLog();
    }
    // Nothing else appears beside them, and the shared files stay.
    auto files = dataFiles();
    EXPECT_EQ(files.count("Templates/base.vkc"), 1u);
    // Each comparison adds 1 when its file should exist. A refused configuration gives 3 + 0 + 1 =
    // 4, with only the record left; one with a missing template gives 3 + 1 + 0 = 4, with only the
    // configuration left.
    EXPECT_EQ(files.size(), 3u + (c.configAfter != kMissing) + (c.brokenAfter != kMissing));
  }
}

TEST(ConfigQuarantine, MissingNamesSurviveASave) {
  freshDataRoot();
  sharedFiles();
  // Known and unknown names alternate with options, so a name dropped or moved by the save would
  // change the bytes.
  const std::string bytes =
      vkc("bpp=16\r\ntemplate base\r\ntemplate gone\r\nconnection rdp\r\nconnection nowhere\r\nsound=on\r\n");
  const wideString path = terminalFile("config.vkc");
  ASSERT_TRUE(writeBytes(path, bytes));
  GUIConfigFile config;
  ASSERT_TRUE(config.load(path.c_str()));
  ASSERT_EQ(config.templates.size(), 2u);
  EXPECT_EQ(config.templates[0], findTemplateFile("base"));
  EXPECT_TRUE(config.templates[1]->missing);
  EXPECT_TRUE(config.getScreen(0)->connections.items[1]->connectionFile->missing);
  EXPECT_FALSE(config.isScreenEmpty(0));
  EXPECT_FALSE(saveTemplateFile(config.templates[1])) << "a stand-in has no file to write";
  ASSERT_TRUE(config.save(path.c_str()));
  EXPECT_EQ(readBytes(path), bytes);
  // Done after the bytes are compared. Saving needs only the missing template's name, but merging
  // needs its options.
  EXPECT_FALSE(config.compile()) << "a missing template cannot be merged";
}

TEST(ConfigQuarantine, SharedFilesWithABadLineStayInPlace) {
  freshDataRoot();
  // The bad line stands between two good ones, so the test can tell whether reading goes on after
  // it.
  const std::string badTemplate = vkc("keyboard=de\r\nq=1\r\nbpp=32\r\n");
  const std::string badPolicy = vkc("numlock=on\r\nq=1\r\nbpp=32\r\n");
  const std::string badConnection = vkc("server=a\r\nq=1\r\n");
  writeBytes(templateFile("bad.vkc"), badTemplate);
  writeBytes(templateFile("good.vkc"), vkc("bpp=32\r\n"));
  writeBytes(everyoneFile("all.vkc"), badPolicy);
  writeBytes(connectionFile("c.vkc"), badConnection);
  loadConnectionFiles();
  loadTemplateFiles();

  EXPECT_EQ(findTemplateFile("bad"), nullptr) << "left out of the list";
  EXPECT_NE(findTemplateFile("good"), nullptr);
  EXPECT_EQ(findConnectionFile("c"), nullptr);
  // Unlike a terminal's configuration, a shared file is copied to the record and not moved: the
  // original stays, with the same bytes.
  EXPECT_EQ(readBytes(templateFile("bad.vkc")), badTemplate);
  EXPECT_EQ(readBytes(templateFile("bad.vkc.broken")), u16("# Failed to load line: q=1\r\n\r\n") + badTemplate);
  EXPECT_EQ(readBytes(connectionFile("c.vkc")), badConnection);
  EXPECT_EQ(readBytes(connectionFile("c.vkc.broken")), u16("# Failed to load line: q=1\r\n\r\n") + badConnection);
  EXPECT_EQ(readBytes(everyoneFile("all.vkc")), badPolicy);
  EXPECT_EQ(readBytes(everyoneFile("all.vkc.broken")), u16("# Failed to load line: q=1\r\n\r\n") + badPolicy);

  // The common policy keeps what came before the bad line, and is never
  // written over its file.
  ASSERT_EQ(commonPolicy.options.size(), 1);
  // The one option is numlock; bpp=32 comes after the bad line and was not taken. Saving this
  // shortened set would lose that line from the file, which is why the flag blocks the save.
  EXPECT_TRUE(commonPolicy.partial);
  EXPECT_FALSE(saveTemplateFile(&commonPolicy));
  EXPECT_EQ(readBytes(everyoneFile("all.vkc")), badPolicy);
  // Shows that the refusal above comes from the partial policy and not from saving templates in
  // general.
  EXPECT_TRUE(saveTemplateFile(findTemplateFile("good")));

  // A terminal naming the broken template keeps its name.
  const std::string config = vkc("template bad\r\ntemplate good\r\nconnection \r\n");
  // "bad" was left out of the list, so it loads as a missing template and is written back by name.
  // The text already has the empty connection line the writer puts out, so the bytes can match
  // exactly.
  writeBytes(terminalFile("config.vkc"), config);
  GUIConfigFile terminal;
  ASSERT_TRUE(terminal.load(terminalFile("config.vkc").c_str()));
  ASSERT_TRUE(terminal.save(terminalFile("config.vkc").c_str()));
  EXPECT_EQ(readBytes(terminalFile("config.vkc")), config);
}

TEST(ConfigQuarantine, AFailedSaveLeavesTheOldFile) {
  freshDataRoot();
  const wideString path = terminalFile("config.vkc");
  const std::string old = vkc("bpp=16\r\n");
  // The save retries the replacement for some 300 ms (ten pauses of 30 ms).
  // A reader may hold the old file open without delete sharing: until the
  // save ends, or until the save is under way (its temporary written).
  enum class Hold { none, untilSaved, untilUnderWay };
  const struct {
    const char* what;
    const char* value;  // of "keyboard"
    Hold hold;
    // Whether save() must succeed; it also decides which bytes are expected in the file.
    bool saved;
  } cases[] = {
      {"a value the format cannot hold", "de # us", Hold::none, false},
      {"a value holding a line end", "de\r\nbpp=8", Hold::none, false},
      {"a reader holds the file past the retries", "de", Hold::untilSaved, false},
      {"a reader lets go within the retries", "de", Hold::untilUnderWay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the old bytes, whatever the one before it left.
    ASSERT_TRUE(writeBytes(path, old));
    GUIConfigFile config;
    ASSERT_TRUE(config.load(path.c_str()));
    // The option takes any text; a value that cannot be written is refused only by save().
    config.options.setOption("keyboard", stroka_base<unsigned short>(ws(c.value).c_str()));
    HANDLE reader = INVALID_HANDLE_VALUE;
    std::thread release;
    if (c.hold != Hold::none) {
      // Opened after the load and sharing only reads, so replacing the file fails for as long as
      // this handle is open.
      reader = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(reader, INVALID_HANDLE_VALUE);
      // The folder holds just config.vkc, so a second entry means that save() has written its
      // temporary. Letting go at that moment, and not after a fixed pause, leaves the retries time
      // to succeed on a slow machine too.
      if (c.hold == Hold::untilUnderWay)
        release = std::thread([reader] {
          // Listed only, not opened: an open would hold up the rename too.
          EXPECT_TRUE(vktest::waitUntil([] { return fixture::listFolder(g_velkorDirs.terminals()).size() > 1; }, 20000))
              << "the save wrote no temporary";
          CloseHandle(reader);
        });
    }
    EXPECT_EQ(config.save(path.c_str()), c.saved);
    // The thread must be joined before its object is destroyed, or the program would terminate. It
    // has closed the handle by then, so only the untilSaved case closes it here.
    if (release.joinable()) release.join();
    if (c.hold == Hold::untilSaved) CloseHandle(reader);
    // After a good save the new option follows bpp, and the writer adds an empty connection line
    // that the old file did not have.
    EXPECT_EQ(readBytes(path), c.saved ? vkc("bpp=16\r\nkeyboard=de\r\nconnection \r\n") : old);
    EXPECT_EQ(dataFiles().size(), 1u) << "no temporary is left behind";
  }
}

TEST(ConfigQuarantine, AFileIsDeletedOnlyOnceItsCopyIsInPlace) {
  freshDataRoot();
  const wideString path = terminalFile("config.vkc");
  const std::string bad = vkc("q=1\r\n");
  ASSERT_TRUE(writeBytes(path, bad));
  // A folder where the quarantine file should go: the copy cannot be made.
  ASSERT_TRUE(CreateDirectoryW(wptr(path + ws(".broken")), nullptr));
  GUIConfigFile config;
  // The load fails for the bad line as usual, but with no record written the original must stay as
  // the only copy.
  EXPECT_FALSE(config.load(path.c_str()));
  EXPECT_EQ(readBytes(path), bad);
  // freshDataRoot() deletes files but skips folders. Left here, this one would block the
  // quarantine of config.vkc in later tests.
  RemoveDirectoryW(wptr(path + ws(".broken")));
}
