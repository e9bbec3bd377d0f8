// The configuration file model: where each line goes, the structure lines,
// the limits, bad lines, compilation and the accessors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "configFile.h"
#include "log_capture.h"
#include "model_test_util.h"

namespace {


// A short picture of a model: global options; templates; per screen its
// hidden mark and its connections with their options.
std::string describe(const configFile& f) {
  // Prints options in list order, so comparing pictures also checks the order. An empty value
  // shows as "user=".
  auto opts = [](const optionList& l) {
    std::string s;
    for (int i = 0; i < l.size(); ++i)
      s += std::string(i ? " " : "") + l[i]->name.text + "=" + recordingErrors::narrow(l[i]->value.text);
    return s;
  };
  // For example "[server=a] T:base Sh{C:c1[server=b]}": global options, one template, and a hidden
  // screen holding connection c1. An unnamed connection shows as "C:[]". List scopes are not
  // shown.
  std::string s = "[" + opts(f.options) + "]";
  for (int i = 0; i < f.templates.count; ++i) s += " T:" + std::string(f.templates.items[i]->text);
  for (int i = 0; i < f.screens.count; ++i) {
    const _screenType* sc = f.screens.items[i];
    s += std::string(" S") + (sc->hidden ? "h" : "") + "{";
    for (int j = 0; j < sc->connections.count; ++j) {
      const connectionVsCorrection* c = sc->connections.items[j];
      s += std::string(j ? " " : "") + "C:" + c->name.text + "[" + opts(c->options) + "]";
    }
    s += "}";
  }
  return s;
}

// What one load produced: its result, the picture of the model, the recorded error reports and the
// number of log lines about unknown parameter names.
struct loaded {
  bool ok;
  std::string model;
  std::string errors;
  int unknownKeyLines;
};

// Goes through a real file, so the test covers reading as well as parsing. With into the caller
// keeps the model for further checks; otherwise a local one is used and dropped.
loaded loadText(const std::string& text, configFile* into = nullptr) {
  scratchDir dir;
  std::string path = dir.file("config.vkc");
  writeBytes(path, text);
  recordingErrors errors;
  LogCapture log;
  configFile own;
  configFile& f = into ? *into : own;
  bool ok = f.load(path.c_str());
  // Everything is copied into the result here, before the scratch directory, the error recorder
  // and the log capture go out of scope.
  return {ok, describe(f), errors.all(), log.count("Incorrect parameter name:")};
}

// Numbers from 1 and ends each line: lines(2, "connection c") gives "connection c1" and
// "connection c2", so a caller can append another line directly.
std::string lines(int n, const std::string& prefix) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

}  // namespace

// The unnamed connection comes from loading: a fresh object has a screen with no connection, while
// loading even an empty or comment-only file adds one.
TEST(ConfigFile, ANewOrEmptyConfigurationHasOneScreenWithOneUnnamedConnection) {
  configFile fresh;
  EXPECT_EQ(describe(fresh), "[] S{}");
  loaded l = loadText("");
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.model, "[] S{C:[]}");
  EXPECT_EQ(loadText("# only a comment\n\n").model, "[] S{C:[]}");
}

// A key allowed in both places goes where the reading stands: "server a" before any connection
// line is global, "server b" after "connection c1" belongs to c1. Rows without a connection line
// still end in "C:[]", and a screen left without one gets the same.
TEST(ConfigFile, LinesGoToTheGlobalOptionsOrTheCurrentConnection) {
  struct row {
    const char* what;
    const char* text;
    const char* model;
  } rows[] = {
      {"scope-3 keys follow the connection section", "server a\nconnection c1\nserver b",
       "[server=a] S{C:c1[server=b]}"},
      {"scope-1 keys stay global after a connection", "connection c1\nvideo VESA(f)",
       "[video=VESA(f)] S{C:c1[]}"},
      {"displayName names the connection", "connection c1\ndisplayName Office",
       "[] S{C:c1[displayName=Office]}"},
      {"keys are stored under the registry's spelling", "KEYBOARD de\nconnection\nServer x",
       "[keyboard=de] S{C:[server=x]}"},
      {"a later equal key replaces the value in place", "server a\nvideo v\nSERVER b",
       "[server=b video=v] S{C:[]}"},
      {"next screen starts an unnamed connection", "server g\nnext screen\nserver s2\nuser u",
       "[server=g] S{C:[]} S{C:[server=s2 user=u]}"},
      {"first screen hidden", "first screen hidden\nconnection a", "[] Sh{C:a[]}"},
      {"first screen", "first  screen\nconnection a", "[] S{C:a[]}"},
      {"hidden screens, any case", "next SCREEN Hidden\nNext screen\nnext screenhidden",
       "[] S{C:[]} Sh{C:[]} S{C:[]} Sh{C:[]}"},
      {"templates anywhere, any case", "template base\nconnection x\nTEMPLATE b2\ntemplate  all",
       "[] T:base T:b2 T:all S{C:x[]}"},
      {"connections in file order", "connection a\nserver 1\nconnection b\nconnection\nuser u",
       "[] S{C:a[server=1] C:b[] C:[user=u]}"},
      {"four screens", "next screen\nnext screen\nnext screen\nconnection d",
       "[] S{C:[]} S{C:[]} S{C:[]} S{C:d[]}"},
      {"empty values", "user\nconnection c\nuser =", "[user=] S{C:c[user=]}"},
  };
  for (const row& r : rows) {
    loaded l = loadText(r.text);
    EXPECT_TRUE(l.ok) << r.what;
    EXPECT_EQ(l.model, r.model) << r.what;
    EXPECT_EQ(l.errors, "") << r.what;
  }
}

// Each text holds exactly one bad line, and the load must fail and name that line alone. The limit
// rows exceed the limit by one, so only the last line is reported.
TEST(ConfigFile, MalformedLinesAreLineErrors) {
  struct row {
    const char* what;
    std::string text;
    std::string reported;  // the line the error names
    // 1 only where the key itself is unknown. A known key in the wrong place, such as displayName
    // before any connection, fails without that log line.
    int unknownKey;        // "Incorrect parameter name" lines
  } rows[] = {
      {"displayName before any connection", "server a\ndisplayName Office", "displayName Office", 0},
      {"a network key", "clientIP 10.0.0.5", "clientIP 10.0.0.5", 0},
      {"an unknown key", "colour red", "colour red", 1},
      {"the empty key", "= red", "= red", 1},
      {"template without a name", "template", "template", 0},
      {"template with blanks only after it", "template   ", "template", 0},
      {"first screen after next screen", "next screen\nfirst screen", "first screen", 0},
      {"a fifth screen", "next screen\nnext screen\nnext screen\nnext screen", "next screen", 0},
      {"first without screen", "first", "first", 0},
      {"next with another word", "next page", "next page", 0},
      {"a screen word with more text", "next screens", "next screens", 0},
      {"hidden twice with a blank", "first screen hidden hidden", "first screen hidden hidden", 0},
      {"a 21st connection in a screen", lines(21, "connection c"), "connection c21", 0},
      {"a 101st template", lines(101, "template t"), "template t101", 0},
      {"an over-long line", "user " + std::string(4092, 'x'), "user " + std::string(4091, 'x'), 0},
      {"a key with a letter above 0x7F", "k\xE9y 1", "k?y 1", 0},
      {"a space and a backslash before text", "directory \\\\srv\\share", "directory", 0},
  };
  // In the over-long row the line has 5 + 4092 = 4097 characters and the report shows the first
  // 4096.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    loaded l = loadText(r.text);
    EXPECT_FALSE(l.ok);
    // Compared as a whole, so a second report would fail the row too.
    EXPECT_EQ(l.errors, "loadLineError " + r.reported + "\n");
    EXPECT_EQ(l.unknownKeyLines, r.unknownKey);
  }
}

TEST(ConfigFile, TheUnknownKeyLineNamesTheKey) {
  scratchDir dir;
  std::string path = dir.file("c.vkc");
  writeBytes(path, "colour red");
  recordingErrors errors;
  LogCapture log;
  configFile f;
  EXPECT_FALSE(f.load(path.c_str()));
  // The message quotes the key without its value. The check below allows further log errors from
  // the same load.
  EXPECT_EQ(log.count("Incorrect parameter name: \"colour\"."), 1);
  EXPECT_GE(log.errors(), 1);
}

TEST(ConfigFile, LimitsAreKeptAndNothingIsMerged) {
  // Twenty connections and a hundred templates load; the line after the limit
  // is refused rather than merged into the last entry.
  loaded twenty = loadText(lines(20, "connection c") + "server s20");
  EXPECT_TRUE(twenty.ok);
  EXPECT_NE(twenty.model.find("C:c20[server=s20]"), std::string::npos);

  configFile f;
  // The refused c21 line is followed by an option, which would overwrite s20 if it fell into the
  // twentieth connection. The model keeps what was read before the bad line although load returns
  // false.
  loaded over = loadText(lines(20, "connection c") + "server s20\nconnection c21\nserver s21", &f);
  EXPECT_FALSE(over.ok);
  ASSERT_EQ(f.screens.items[0]->connections.count, 20);
  EXPECT_EQ(value(f.screens.items[0]->connections.items[19]->options, "server"), "s20");

  configFile t;
  EXPECT_TRUE(loadText(lines(100, "template t"), &t).ok);
  EXPECT_EQ(t.templates.count, 100);
}

// The policy here accepts every name, so "template", "first screen hidden" and "connection" would
// be stored as plain options if the policy were asked before the structure lines were recognised.
TEST(ConfigFile, StructureWordsStayStructureWhateverThePolicy) {
  struct anyName : optionPolicy {
    // Leaves canonical untouched, which means the key's own spelling, and gives scope 3 so that
    // colour fits both the global options and a connection.
    lookupResult lookup(const char*, const versionSpec*, const char**, int* scope) const override {
      *scope = 3;
      return OPTION;
    }
  } policy;
  policyGuard guard(&policy);
  loaded l = loadText("colour red\ntemplate base\nfirst screen hidden\nconnection c\ncolour blue");
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.model, "[colour=red] T:base Sh{C:c[colour=blue]}");
}

TEST(ConfigFile, TheVersionsOptionTableReachesThePolicy) {
  static int specObject;
  // Only an address to hand through: the policy below tests it against null and never reads
  // through it.
  const versionSpec* spec = reinterpret_cast<const versionSpec*>(&specObject);
  struct specPolicy : optionPolicy {
    mutable int withSpec = 0;
    lookupResult lookup(const char* key, const versionSpec* s, const char** canonical,
                        int* scope) const override {
      // Without a spec the registry decides, and it does not know colour.
      if (!s) return optionPolicy::lookup(key, s, canonical, scope);
      ++withSpec;
      *canonical = "Colour";
      *scope = 2;
      return OPTION;
    }
  } policy;
  policyGuard guard(&policy);
  scratchDir dir;
  std::string path = dir.file("c.vkc");
  writeBytes(path, "connection c\ncolour red");
  recordingErrors errors;
  configFile f;
  ASSERT_TRUE(f.load(path.c_str(), spec));
  // The capital letter comes from the policy's canonical spelling, and scope 2 puts the option
  // into the connection.
  EXPECT_EQ(describe(f), "[] S{C:c[Colour=red]}");
  // A lower bound, because load may ask the policy more than once for a line.
  EXPECT_GE(policy.withSpec, 1);
  LogCapture log;
  configFile without;
  // The same file and policy fail once the spec is left out, so the success above is due to the
  // spec alone.
  EXPECT_FALSE(without.load(path.c_str()));
}

namespace {

// An in-memory list provider. It returns null for a name it does not hold and records each
// template or connection request in asked, so tests can check both the merge result and the order
// of the questions.
struct mapLists : configListProvider {
  std::map<std::string, optionList> templates, connections;
  optionList common{1};
  bool haveCommon = false;
  mutable std::vector<std::string> asked;
  const optionList* getAllVkcOptionList() const override { return haveCommon ? &common : nullptr; }
  const optionList* getTemplateOptionList(const char* name) const override {
    asked.push_back(std::string("T:") + name);
    auto i = templates.find(name);
    return i == templates.end() ? nullptr : &i->second;
  }
  const optionList* getConnectionOptionList(const char* name) const override {
    asked.push_back(std::string("C:") + name);
    auto i = connections.find(name);
    return i == connections.end() ? nullptr : &i->second;
  }
  // emplace leaves an existing entry alone, so repeated calls with one name add to the same list.
  // Templates get scope 1 and connections scope 2, and each list takes only keys that share its
  // bit.
  optionList& tmpl(const std::string& name) { return templates.emplace(name, optionList(1)).first->second; }
  optionList& conn(const std::string& name) { return connections.emplace(name, optionList(2)).first->second; }
};

}  // namespace

// Later sources win: bpp goes 16, 24, 32 through common, base and later; keyboard goes en-us, de
// and finally fr from the file itself. In rdp1 the entry's own user replaces u1 while server comes
// from the connection list.
TEST(ConfigFile, CompileMergesCommonTemplatesOwnAndConnectionFiles) {
  mapLists lists;
  lists.haveCommon = true;
  lists.common.setOption("keyboard", ws("en-us"));
  lists.common.setOption("video", ws("VESA(f)"));
  lists.common.setOption("bpp", ws("16"));
  lists.tmpl("base").setOption("keyboard", ws("de"));
  lists.tmpl("base").setOption("bpp", ws("24"));
  lists.tmpl("later").setOption("bpp", ws("32"));
  lists.conn("rdp1").setOption("server", ws("srv"));
  lists.conn("rdp1").setOption("user", ws("u1"));
  configFile f;
  ASSERT_TRUE(loadText("template base\ntemplate later\nkeyboard fr\nconnection rdp1\nuser own\nconnection\nserver x",
                       &f)
                  .ok);
  ASSERT_TRUE(f.compile(lists));
  // The templates have left the model, since their options are now merged in.
  EXPECT_EQ(describe(f),
            "[keyboard=fr video=VESA(f) bpp=32] S{C:rdp1[server=srv user=own] C:[server=x]}");
  // Templates are asked for in file order, then connections. The unnamed connection is asked for
  // as well, and the null it gets is no failure.
  EXPECT_EQ(lists.asked, (std::vector<std::string>{"T:base", "T:later", "C:rdp1", "C:"}));
}

TEST(ConfigFile, CompileWithAMissingTemplateFailsAndChangesNothing) {
  mapLists lists;
  lists.tmpl("base").setOption("keyboard", ws("de"));
  configFile f;
  // The template that exists comes first, so a merge done step by step would already have added
  // keyboard before the missing one was noticed.
  ASSERT_TRUE(loadText("template base\ntemplate gone\nvideo v\nconnection c", &f).ok);
  std::string before = describe(f);
  LogCapture log;
  EXPECT_FALSE(f.compile(lists));
  EXPECT_EQ(log.errors(), 1);
  EXPECT_EQ(describe(f), before);
}

TEST(ConfigFile, CompileUsesTheProviderInForce) {
  configFile f;
  ASSERT_TRUE(loadText("template base\nconnection c", &f).ok);
  {
    LogCapture log;
    EXPECT_FALSE(f.compile()) << "the default provider gives no template";
  }
  mapLists lists;
  lists.tmpl("base").setOption("keyboard", ws("de"));
  setConfigListProvider(&lists);
  EXPECT_TRUE(f.compile());
  // Puts the default back while lists still exists, so no pointer to a destroyed provider stays in
  // force.
  setConfigListProvider(nullptr);
  EXPECT_EQ(describe(f), "[keyboard=de] S{C:c[]}");
  // The compile before this one removed the template from the model, so even the default provider
  // is enough now.
  EXPECT_TRUE(f.compile()) << "no template is left to merge";
}

TEST(ConfigFile, DisplayNames) {
  configFile f;
  // Four connections: a name only, a display name only, neither, and a name with an empty display
  // name. The last falls back to its name, c3.
  ASSERT_TRUE(loadText("connection a\nconnection\ndisplayName Office\nconnection\nconnection c3\ndisplayName", &f).ok);
  EXPECT_EQ(str16(f.connectionDisplayName(0, 0)), u"a");
  EXPECT_EQ(str16(f.connectionDisplayName(0, 1)), u"Office");
  EXPECT_EQ(str16(f.connectionDisplayName(0, 2)), u"Connection 2");
  EXPECT_EQ(str16(f.connectionDisplayName(0, 3)), u"c3");
  EXPECT_EQ(str16(f.screens.items[0]->connections.items[2]->displayName(false)), u"Connection");
  EXPECT_EQ(str16(f.screens.items[0]->connections.items[2]->displayName(true)), u"");
  LogCapture log;
  // Valid indexes are 0 to 3 here. The pair -1, -1, which addresses the global options in other
  // accessors, is an error for this one.
  EXPECT_EQ(str16(f.connectionDisplayName(0, 4)), u"ERROR");
  EXPECT_EQ(str16(f.connectionDisplayName(-1, -1)), u"ERROR");
  EXPECT_EQ(log.errors(), 2);
  EXPECT_EQ(log.count("connectionDisplayName"), 2);
}

TEST(ConfigFile, AccessorsAddressGlobalOptionsOrOneConnection) {
  configFile f;
  ASSERT_TRUE(loadText("keyboard de\nconnection c\nkeyboard fr\nconnection d", &f).ok);
  EXPECT_EQ(str16(f.getConnectionOption_RAW("keyboard", 0, 0)), u"fr");
  // Connection d has no keyboard of its own, so the global value is given. The search ignores
  // case.
  EXPECT_EQ(str16(f.getConnectionOption_RAW("KEYBOARD", 0, 1)), u"de");
  EXPECT_EQ(str16(f.getConnectionOption_RAW("keyboard", -1, -1)), u"de");
  EXPECT_EQ(f.getConnectionOption_RAW("server", 0, 0), nullptr);

  EXPECT_TRUE(f.setConnectionOption("video", ws("v"), -1, -1));
  // video has scope 1 and shares no bit with a connection's list, whereas displayName below does.
  EXPECT_FALSE(f.setConnectionOption("video", ws("v"), 0, 1)) << "a global-only key in a connection";
  EXPECT_TRUE(f.setConnectionOption("displayName", ws("D"), 0, 1));
  EXPECT_TRUE(f.removeConnectionOption("keyboard", 0, 0));
  // With the connection's own value removed, the global one shows through again. Removing does not
  // reach that global value, so the second removal returns false.
  EXPECT_EQ(str16(f.getConnectionOption_RAW("keyboard", 0, 0)), u"de");
  EXPECT_FALSE(f.removeConnectionOption("keyboard", 0, 0));

  optionList list(2);
  list.setOption("server", ws("s"));
  f.setOptions(list, 0, 0);
  EXPECT_EQ(str16(f.getConnectionOption_RAW("server", 0, 0)), u"s");
  f.setOptions(f.options, -1, -1);  // itself: kept
  EXPECT_EQ(names(f.options), "keyboard,video");

  LogCapture log;
  // Each call uses a bad address: -1 paired with a real index, a second screen that does not
  // exist, connection 2 of two, and a real screen with -1. Each must log one error that names its
  // function.
  EXPECT_EQ(f.getConnectionOption_RAW("keyboard", -1, 0), nullptr);
  EXPECT_FALSE(f.setConnectionOption("server", ws("x"), 1, 0));
  EXPECT_FALSE(f.removeConnectionOption("server", 0, 2));
  f.setOptions(list, 0, -1);
  EXPECT_EQ(log.errors(), 4);
  for (const char* fn : {"getConnectionOption_RAW", "setConnectionOption", "removeConnectionOption", "setOptions"})
    EXPECT_EQ(log.count(fn), 1) << fn;
}

TEST(ConfigFile, ScreensAreAddedAndRemovedAtTheEnd) {
  configFile f;
  // A new configuration already has one screen, so three additions reach the limit of four and the
  // next returns null with one logged error.
  EXPECT_NE(f.addScreen(), nullptr);
  EXPECT_NE(f.addScreen(), nullptr);
  EXPECT_NE(f.addScreen(), nullptr);
  {
    LogCapture log;
    EXPECT_EQ(f.addScreen(), nullptr);
    EXPECT_EQ(log.errors(), 1);
  }
  EXPECT_EQ(f.screens.count, 4);
  // Even the last screen can be deleted; only a call on an empty configuration fails.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.deleteScreen());
  LogCapture log;
  EXPECT_FALSE(f.deleteScreen());
  EXPECT_EQ(log.errors(), 1);
  // Checked after the error count, so this test does not settle whether getScreen logs for a
  // missing screen.
  EXPECT_EQ(f.getScreen(0), nullptr);
}

TEST(ConfigFile, CopiesAndScreenOperationsAreDeep) {
  configFile f;
  ASSERT_TRUE(loadText("video v\ntemplate t\nfirst screen hidden\nconnection a\nserver s\nnext screen", &f).ok);
  configFile copy(f);
  EXPECT_EQ(describe(copy), describe(f));
  // Changes a global option and one deep inside a connection of the copy. The original must show
  // neither, which proves that no level is shared.
  copy.options.setOption("video", ws("changed"));
  copy.screens.items[0]->connections.items[0]->options.setOption("server", ws("changed"));
  EXPECT_EQ(describe(f), "[video=v] T:t Sh{C:a[server=s]} S{C:[]}");

  // A screen whose only connection is unnamed and has no options counts as empty, as does one
  // without connections, checked further down.
  EXPECT_TRUE(f.isScreenEmpty(1));
  EXPECT_FALSE(f.isScreenEmpty(0));
  // Setting screen 3 of a two-screen model creates screen 2 on the way, without any connection.
  // The source is a screen of the same model, so it must survive the growth.
  ASSERT_TRUE(f.setScreen(3, *f.getScreen(0)));
  EXPECT_EQ(describe(f), "[video=v] T:t Sh{C:a[server=s]} S{C:[]} S{} Sh{C:a[server=s]}");
  EXPECT_TRUE(f.isScreenEmpty(2));
  LogCapture log;
  EXPECT_FALSE(f.setScreen(4, *f.getScreen(0)));
  // Index 4 is past the last allowed screen. The answer is false and an error is logged, so false
  // alone does not mean the screen has content.
  EXPECT_FALSE(f.isScreenEmpty(4));
  EXPECT_EQ(log.errors(), 2);
  // Assignment must replace the copy's two altered screens with the four that f has now.
  copy = f;
  EXPECT_EQ(describe(copy), describe(f));
}
