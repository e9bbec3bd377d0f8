// Version option tables under Wine: spec.dll of Bin\5.0.7 and Bin\5.0.10
// beside version folders without one and folders that are no version; the
// installed versions; the checks of options, lists and whole configurations;
// the placement of lines loaded with a version; where options come from.
#include <algorithm>
#include <set>

#include "vkc/tests/store/config_support.h"

using namespace cfg;

namespace {

// The table is looked up at each call, so the result is null until SetUpTestSuite has loaded the
// libraries.
const versionSpec* v507() { return findSpec("5.0.7"); }
const versionSpec* v5010() { return findSpec("5.0.10"); }

wideString wideOf(const char* s) { return stringToWString(s); }

// The folder is given without a trailing separator. The ASSERT leaves just this helper, so the
// set-up goes on after a failed copy and the tests then miss a table.
void copyInto(const wideString& folder, const char* dll) {
  // The result is ignored because the folder may exist already; a folder that could not be made
  // shows up as a failed copy.
  CreateDirectoryW(wptr(folder), nullptr);
  ASSERT_TRUE(CopyFileW(wptr(wideOf(dll)), wptr(folder + wideOf("\\spec.dll")), FALSE));
}

// Loads the option tables once for the whole program, as start-up does.
class Versions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The libraries' editors use the engine the program has loaded.
    LoadLibraryW(L"htmlayout.dll");
    // Static, so the folder outlives this function: s_bin is used by later tests to reach 5.0.9.
    static fixture::TempFolder programs;
    // The version names are appended directly, so this path has to end in a separator.
    const wideString bin = programs.path;
    copyInto(bin + wideOf("5.0.7"), VK_SPEC_DLL_5_0_7);
    copyInto(bin + wideOf("5.0.10"), VK_SPEC_DLL_5_0_10);
    // These two folders hold a real library, so their names alone must keep them out. 5.0.9 below
    // is the opposite case: a proper name without a library.
    copyInto(bin + wideOf("5.0.x"), VK_SPEC_DLL_5_0_7);
    copyInto(bin + wideOf("4.9"), VK_SPEC_DLL_5_0_7);
    CreateDirectoryW(wptr(bin + wideOf("5.0.9")), nullptr);
    loadSpecLibrariesFrom(bin.c_str());
    s_bin = bin;
  }
  // Runs before each test and renews the data root, while the option tables stay as the suite
  // loaded them.
  void SetUp() override { freshDataRoot(); }
  static wideString s_bin;
};
wideString Versions::s_bin;

}  // namespace

TEST_F(Versions, OnlyVersionFoldersWithALibraryGiveAnOptionTable) {
  // Must stop the test on failure, since the next line reads the first two table entries. They are
  // compared as a set, so their order is left open.
  ASSERT_EQ(specTableCount, 2);
  std::set<std::string> names{specTable[0]->name, specTable[1]->name};
  EXPECT_EQ(names, (std::set<std::string>{"5.0.7", "5.0.10"})) << "5.0.7 is found although \"?.?.??\" misses it";
  EXPECT_EQ(defaultSpec, v507());
  EXPECT_EQ(findSpec(wideOf("5.0.10").c_str()), v5010());
  EXPECT_EQ(findSpec("5.0.9"), nullptr);
  EXPECT_EQ(findSpec("5.0.x"), nullptr);

  ReportCount reports;
  EXPECT_FALSE(loadSpecLibrary((s_bin + wideOf("5.0.9")).c_str())) << "no spec.dll there";
  EXPECT_EQ(reports.count(), 1);
  // The failed load must leave the table count as it was.
  EXPECT_EQ(specTableCount, 2);

  // The last part may have one or two digits: "5.0.10" passes and "5.0.100" fails. A missing part,
  // a letter in a part or an empty name fails too.
  const struct {
    const char* name;
    bool version;
  } names2[] = {{"5.0.7", true}, {"5.0.10", true}, {"5.0.x", false}, {"4.9", false},
                {"5.0.100", false}, {"5.0.7a", false}, {"", false}};
  for (const auto& n : names2) EXPECT_EQ(isVersionFolderName(wideOf(n.name).c_str()), n.version) << n.name;
}

TEST_F(Versions, InstalledVersionsAreVersionFoldersHoldingTheBootFile) {
  fixture::TempFolder root;
  for (const char* name : {"5.0.7", "5.0.10", "5.0.11", "5.0.x", "4.9", "5.0.100"}) {
    CreateDirectoryW(wptr(root / name), nullptr);
    // 5.0.11 has a proper name but gets no boot file. The other folders all hold it, so 5.0.x, 4.9
    // and 5.0.100 can drop out by name alone.
    if (std::string(name) != "5.0.11") {
      ASSERT_TRUE(writeBytes(root / name + wideOf("\\velkor.pxe"), "pxe"));
    }
  }
  scanInstalledVersionsIn(root.path.c_str());
  std::set<std::string> found;
  // A set would hide a version listed twice; the count of 2 checked after the second scan covers
  // that.
  for (int i = 0; i < installedVersionCount(); ++i) found.insert(wstringToString(installedVersion(i)));
  EXPECT_EQ(found, (std::set<std::string>{"5.0.7", "5.0.10"}));

  ReportCount reports;
  scanInstalledVersionsIn(root.path.c_str());
  EXPECT_EQ(installedVersionCount(), 2) << "a second scan changes nothing";
  EXPECT_EQ(installedVersion(2), nullptr);
  // The total covers both the repeated scan and the request for index 2, which is one past the
  // last valid index.
  EXPECT_EQ(reports.count(), 2);
}

TEST_F(Versions, OneOptionAgainstAVersion) {
  const struct {
    const char* name;
    const char* value;
    // 1 stands for the global level and 2 for a connection's. Thus clipboard at 2 fits 5.0.7,
    // while 5.0.10 answers OPTION_WRONG_LEVEL.
    int mask;
    const char* version;  // null: no version table
    int expected;
  } cases[] = {
      {"bpp", "32", 1, "5.0.7", OPTION_FITS},
      {"BPP", "32", 1, "5.0.7", OPTION_FITS},
      {"bpp", "24", 1, "5.0.7", OPTION_BAD_VALUE},
      {"bpp", "32", 2, "5.0.7", OPTION_WRONG_LEVEL},
      {"mystery", "", 1, "5.0.7", OPTION_UNKNOWN},
      {"animation_speed", "5", 1, "5.0.7", OPTION_FITS},
      {"animation_speed", "5", 1, "5.0.10", OPTION_UNKNOWN},
      {"clipboard", "on", 2, "5.0.7", OPTION_FITS},
      {"clipboard", "on", 2, "5.0.10", OPTION_WRONG_LEVEL},
      {"sound_buffer", "60", 1, "5.0.7", OPTION_FITS},
      {"sound_buffer", "60", 1, "5.0.10", OPTION_BAD_VALUE},
      {"shell", "cmd /c \\\\srv\\app.exe", 1, "5.0.7", OPTION_BAD_VALUE},
      {"mystery", "x", 1, nullptr, OPTION_FITS},
  };
  for (const auto& c : cases) {
    // A null table turns the check off, which is why the made-up name "mystery" fits in the last
    // case.
    const versionSpec* spec = c.version ? findSpec(c.version) : nullptr;
    EXPECT_EQ(checkOptionAgainstSpec(c.name, stroka_base<unsigned short>(wideOf(c.value).c_str()), c.mask, spec),
              c.expected)
        << c.name << "=" << c.value << " at " << c.mask << " in " << (c.version ? c.version : "none");
  }
}

TEST_F(Versions, WholeConfigurationsAgainstAVersion) {
  // Under 5.0.10 animation_speed is unknown, so t1 must be named as unfit, while bpp=32 in t2 is
  // accepted by both versions.
  writeBytes(templateFile("t1.vkc"), vkc("animation_speed=3\r\n"));
  writeBytes(templateFile("t2.vkc"), vkc("bpp=32\r\n"));
  writeBytes(connectionFile("c0.vkc"), vkc("server=b\r\n"));
  writeBytes(connectionFile("c1.vkc"), vkc("server=a\r\nclipboard=on\r\n"));
  writeBytes(everyoneFile("all.vkc"), vkc(""));
  // Connections and templates are loaded before the configuration, because its lines refer to them
  // by name.
  loadConnectionFiles();
  loadTemplateFiles();
  // Under 5.0.10 this gives a bad value for sound_buffer at the top. On screen 0 the clipboard
  // line belongs to the terminal's own changes to c0, so c0's file stays compatible (flag 1) and
  // clipboard is listed. On screen 1 the clipboard line is inside c1's file, so the flag is 0 and
  // the lists are empty.
  writeBytes(terminalFile("config.vkc"),
             vkc("sound_buffer=60\r\ntemplate t1\r\ntemplate t2\r\nconnection c0\r\nclipboard=on\r\n"
                 "next screen\r\nconnection c1\r\nsound=on\r\n"));
  GUIConfigFile config;
  // Loaded without a version on purpose: with 5.0.10 given, the clipboard line would move to the
  // global options and the connection would have nothing to report.
  ASSERT_TRUE(config.load(terminalFile("config.vkc").c_str()));

  const struct {
    const char* version;
    bool fits;
    std::string own;          // unknown|wrong level|bad value
    std::string templates;    // names
    std::string connections;  // screen.connection:flag:unknown|wrong|bad ...
  } cases[] = {
      {nullptr, true, "||", "", ""},
      {"5.0.7", true, "||", "", ""},
      {"5.0.10", false, "||sound_buffer", "t1", "0.0:1:|clipboard| 1.0:0:|| "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "none");
    incompatibleOptions own;
    // The list starts with t2 in it, so the expected "" and "t1" also prove that the check
    // discards earlier contents.
    std::vector<GUITemplatesFile*> templates{findTemplateFile("t2")};
    std::vector<incompatibleConnection> connections;
    EXPECT_EQ(GUIConfigFile::checkVersion(&own, config, c.version ? findSpec(c.version) : nullptr, &templates,
                                          &connections),
              c.fits);
    if (!c.version) continue;  // outputs untouched without a version table
    EXPECT_EQ(optionNames(own.unknownOptions) + "|" + optionNames(own.wrongLevelOptions) + "|" +
                  optionNames(own.badValueOptions),
              c.own);
    std::string names;
    for (const GUITemplatesFile* t : templates) names += t->name;
    EXPECT_EQ(names, c.templates);
    std::string entries;
    for (const incompatibleConnection& e : connections)
      entries += std::to_string(e.screen) + "." + std::to_string(e.connection) + ":" +
                 std::to_string(e.fileCompatible) + ":" + optionNames(e.options.unknownOptions) + "|" +
                 optionNames(e.options.wrongLevelOptions) + "|" + optionNames(e.options.badValueOptions) + " ";
    EXPECT_EQ(entries, c.connections);
  }
  EXPECT_TRUE(GUIConfigFile::checkVersion(nullptr, config, v507(), nullptr, nullptr)) << "outputs are optional";
}

TEST_F(Versions, LinesLoadedWithAVersionArePlacedByItsLevelsAndNothingIsLost) {
  const struct {
    const char* what;
    const char* version;
    std::string lines;
    std::string globals;
    std::string firstConnection;
  } cases[] = {
      {"a key of both levels after a connection line", "5.0.7", "connection x\r\nclipboard=on\r\n", "", "clipboard"},
      {"the same key where the version allows it globally only", "5.0.10", "connection x\r\nclipboard=on\r\n",
       "clipboard", ""},
      {"the version's spelling", "5.0.7", "BPP=32\r\n", "bpp", ""},
      {"an unknown key is kept where it stood", "5.0.7", "MYSTERY=1\r\nconnection x\r\nother=2\r\n", "MYSTERY",
       "other"},
      {"a connection key before any connection is kept", "5.0.7", "displayName=A\r\n", "displayName", ""},
      {"without a version every key follows the connection line", nullptr, "connection x\r\nbpp=32\r\n", "",
       "bpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(terminalFile("config.vkc"), vkc(c.lines));
    GUIConfigFile config;
    fixture::clearLog();
    ReportCount reports;
    // With a version, its levels decide the place: clipboard after "connection x" stays with the
    // connection in 5.0.7, but goes to the globals in 5.0.10. Unknown keys stay where they stood,
    // to be reported by checkVersion later.
    ASSERT_TRUE(config.load(terminalFile("config.vkc").c_str(), c.version ? findSpec(c.version) : nullptr));
    EXPECT_FALSE(internalErrorReported(reports));
    EXPECT_EQ(optionNames(config.options), c.globals);
    // Some cases have no connection line, yet this entry is read without a check, so a loaded
    // configuration must hold a first screen with a first connection.
    EXPECT_EQ(optionNames(config.getScreen(0)->connections.items[0]->options), c.firstConnection);
    // A refused line would have moved the file aside under this name, so its absence shows that
    // every line was taken.
    EXPECT_EQ(readBytes(terminalFile(("config.vkc.broken"))), "<missing>");
  }
  // What the version refuses is reported by the check.
  writeBytes(terminalFile("config.vkc"), vkc("displayName=A\r\nMYSTERY=1\r\n"));
  GUIConfigFile config;
  ASSERT_TRUE(config.load(terminalFile("config.vkc").c_str(), v507()));
  incompatibleOptions own;
  // Both lines were kept among the globals by the load. MYSTERY is in no table, whereas
  // displayName is known but belongs to connections, so they land in different lists.
  EXPECT_FALSE(GUIConfigFile::checkVersion(&own, config, v507(), nullptr, nullptr));
  EXPECT_EQ(optionNames(own.unknownOptions), "MYSTERY");
  EXPECT_EQ(optionNames(own.wrongLevelOptions), "displayName");
}

TEST_F(Versions, SetOptionRefusals) {
  const stroka_base<unsigned short> v(wideOf("1").c_str());
  // Words that open a structural line, such as "Template" in any case, are refused as option names
  // even without a version, and silently. An unknown name under a version is refused with an
  // internal error; a known name at the wrong level is refused without one.
  const struct {
    const char* name;
    const char* version;
    int level;
    bool stored;
    int reports;
  } cases[] = {
      {"q", nullptr, 1, false, 0},           {"Template", nullptr, 1, false, 0},
      {"next", nullptr, 1, false, 0},        {"connection", nullptr, 2, false, 0},
      {"mystery", nullptr, 1, true, 0},      {"mystery", "5.0.7", 1, false, 1},
      {"displayName", "5.0.7", 1, false, 0}, {"displayName", "5.0.7", 2, true, 0},
  };
  for (const auto& c : cases) {
    optionList list(c.level);
    // Log and count start afresh for each case, so an error from an earlier one is not taken for
    // this one's.
    fixture::clearLog();
    ReportCount reports;
    EXPECT_EQ(list.setOption(c.name, v, c.version ? findSpec(c.version) : nullptr), c.stored) << c.name;
    EXPECT_EQ(internalErrorReported(reports) ? 1 : 0, c.reports) << c.name;
  }
}

TEST_F(Versions, WhereAnOptionTakesItsValue) {
  writeBytes(everyoneFile("all.vkc"), vkc("numlock=off\r\n"));
  writeBytes(templateFile("A.vkc"), vkc("keyboard=de\r\n"));
  // B repeats A's keyboard and comes later in the configuration, so "fr" wins over "de". Its bpp=8
  // loses to the terminal's own bpp=32.
  writeBytes(templateFile("B.vkc"), vkc("keyboard=fr\r\nbpp=8\r\n"));
  writeBytes(connectionFile("c1.vkc"), vkc("server=s1\r\n"));
  loadConnectionFiles();
  loadTemplateFiles();
  writeBytes(terminalFile("config.vkc"), vkc("bpp=32\r\ntemplate A\r\ntemplate B\r\nconnection c1\r\nuser=me\r\n"));
  GUIConfigFile config;
  ASSERT_TRUE(config.load(terminalFile("config.vkc").c_str()));

  const struct {
    const char* name;
    // -1 and -1 select the terminal's configuration itself. Screen 0 with connection 3, and screen
    // 2, do not exist and must give source 6.
    int screen, connection;
    const char* version;
    // 0 is the default, 1 the everyone file, 2 a template, 3 the connection's file, 4 the
    // terminal's change to that connection, 5 the terminal's configuration and 6 a selection that
    // does not exist.
    int source;
    // A default needs a version table: sound gives "off" with 5.0.7 and an empty value without
    // one.
    const char* value;
    std::u16string label;
  } cases[] = {
      {"bpp", -1, -1, nullptr, 5, "32", u"Конфигурация терминала"},
      {"keyboard", -1, -1, nullptr, 2, "fr", u"Шаблон B"},
      {"numlock", -1, -1, nullptr, 1, "off", u"Общая политика"},
      {"sound", -1, -1, nullptr, 0, "", u"Значение по умолчанию"},
      {"sound", -1, -1, "5.0.7", 0, "off", u"Значение по умолчанию"},
      {"user", 0, 0, nullptr, 4, "me", u"Корректирующий параметр соединения c1"},
      {"server", 0, 0, nullptr, 3, "s1", u"Соединение c1"},
      {"keyboard", 0, 0, nullptr, 2, "fr", u"Шаблон B"},
      {"bpp", 0, 3, nullptr, 6, "", u""},
      {"bpp", 2, 0, nullptr, 6, "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.screen) + "." + std::to_string(c.connection));
    // The lookups take configuration, version and position from this global, so it must be set
    // before they are called.
    g_optionSelection = {&config, c.version ? findSpec(c.version) : nullptr, c.screen, c.connection};
    stroka_base<unsigned short> value;
    stroka_base<char> sourceName;
    fixture::clearLog();
    ReportCount reports;
    EXPECT_EQ(currentOptionSource(c.name, value, sourceName), c.source);
    EXPECT_EQ(str(value), c.value);
    // Uses the name filled in by currentOptionSource above: "B" for a template, "c1" for a
    // connection.
    EXPECT_EQ(optionSourceLabel(c.source, sourceName.text), w16(c.label));
    EXPECT_EQ(str(currentOptionValue(c.name)), c.value);
    EXPECT_EQ(internalErrorReported(reports), c.source == 6);
  }
  // The selection points at the local configuration, so it is cleared before that goes out of
  // scope.
  g_optionSelection = {};
}
