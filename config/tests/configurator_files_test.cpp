// The configurator's files as the terminal reads them: the golden files of
// data/configurator are the bytes that the configurator writes under Wine
// (its tests compare its output with them).  Here the model loads them,
// merges them as a terminal compiles its configuration, and writes them back
// unchanged, in both build trees.
#include <map>

#include "configFile.h"
#include "model_test_util.h"

namespace {

std::string golden(const std::string& name) { return dataFile("configurator/" + name); }

struct goldenLists : configListProvider {
  std::map<std::string, CLSI<1>*> templates;
  std::map<std::string, CLSI<2>*> connections;
  CLSI<1> common;
  ~goldenLists() override {
    for (auto& t : templates) delete t.second;
    for (auto& c : connections) delete c.second;
  }
  const optionList* getAllVkcOptionList() const override { return &common.options; }
  const optionList* getTemplateOptionList(const char* name) const override {
    auto it = templates.find(name);
    return it == templates.end() ? nullptr : &it->second->options;
  }
  const optionList* getConnectionOptionList(const char* name) const override {
    auto it = connections.find(name);
    return it == connections.end() ? nullptr : &it->second->options;
  }
};

}  // namespace

TEST(ConfiguratorFiles, GoldenFilesReadMergeAndWriteBackUnchanged) {
  recordingErrors errors;
  scratchDir dir;
  goldenLists lists;
  ASSERT_TRUE(lists.common.load(golden("Everyone/all.vkc").c_str()));
  for (const char* name : {"base", "office"}) {
    auto* t = new CLSI<1>;
    lists.templates[name] = t;
    ASSERT_TRUE(t->load(golden(std::string("Templates/") + name + ".vkc").c_str())) << name;
  }
  for (const char* name : {"rdp1", "citrix"}) {
    auto* c = new CLSI<2>;
    lists.connections[name] = c;
    ASSERT_TRUE(c->load(golden(std::string("Connections/") + name + ".vkc").c_str())) << name;
  }
  // Option set files: the writer gives the same bytes back.
  const std::pair<const char*, const optionList*> sets[] = {
      {"Everyone/all.vkc", &lists.common.options},
      {"Templates/base.vkc", &lists.templates["base"]->options},
      {"Templates/office.vkc", &lists.templates["office"]->options},
      {"Connections/rdp1.vkc", &lists.connections["rdp1"]->options},
      {"Connections/citrix.vkc", &lists.connections["citrix"]->options},
  };
  for (const auto& s : sets) {
    CS saver;
    ASSERT_TRUE(saver.saveOptionFile(*s.second, dir.file("set.vkc").c_str())) << s.first;
    EXPECT_EQ(readBytes(dir.file("set.vkc")), readBytes(golden(s.first))) << s.first;
  }

  // A terminal's own file, read as the terminal reads what it fetches; the
  // configurator writes these bytes when it saves it and when it copies it
  // onto another terminal.
  configFile config;
  ASSERT_TRUE(config.load(golden("config.vkc").c_str()));
  EXPECT_EQ(names(config.options), "keyboard,bpp");
  EXPECT_EQ(value(config.options, "keyboard"), "ru");
  EXPECT_EQ(value(config.options, "bpp"), "32");
  ASSERT_EQ(config.templates.count, 2);
  EXPECT_STREQ(config.templates.items[0]->text, "base");
  EXPECT_STREQ(config.templates.items[1]->text, "office");
  ASSERT_EQ(config.screens.count, 2);
  EXPECT_TRUE(config.screens.items[0]->hidden);
  EXPECT_FALSE(config.screens.items[1]->hidden);
  ASSERT_EQ(config.screens.items[0]->connections.count, 2);
  EXPECT_EQ(str16(config.screens.items[0]->connections.items[0]->options.getOption("user")->value), u"Иванов");
  EXPECT_TRUE(config.screens.items[0]->connections.items[1]->name.empty());
  ASSERT_TRUE(config.save(dir.file("config.vkc").c_str()));
  EXPECT_EQ(readBytes(dir.file("config.vkc")), readBytes(golden("config.vkc")));

  // Merged as the terminal merges: common policy, templates in order, own
  // options last; a connection's own options over its file's.
  ASSERT_TRUE(config.compile(lists));
  EXPECT_EQ(names(config.options), "clipboard,timezone,numlock,resolution,keyboard,printer,bpp");
  EXPECT_EQ(value(config.options, "keyboard"), "ru");
  const optionList& rdp = config.screens.items[0]->connections.items[0]->options;
  EXPECT_EQ(names(rdp), "server,displayName,user");
  EXPECT_EQ(value(config.screens.items[1]->connections.items[0]->options, "sound"), "on");
  EXPECT_EQ(errors.all(), "");
}

// What the options dialogs hand back, as the configurator writes it: a
// terminal's configuration with an option changed and a new template.  The
// terminal reads the same options and writes the same bytes back.
TEST(ConfiguratorFiles, OptionsDialogsResultsReadAndWriteBackUnchanged) {
  recordingErrors errors;
  scratchDir dir;
  configFile config;
  ASSERT_TRUE(config.load(golden("options/config.vkc").c_str()));
  EXPECT_EQ(names(config.options), "keyboard,bpp,domain,server");
  EXPECT_EQ(value(config.options, "server"), "rdp.example");
  EXPECT_EQ(value(config.options, "domain"), "corp");
  ASSERT_TRUE(config.save(dir.file("config.vkc").c_str()));
  EXPECT_EQ(readBytes(dir.file("config.vkc")), readBytes(golden("options/config.vkc")));

  CLSI<1> scratch;
  ASSERT_TRUE(scratch.load(golden("options/scratch.vkc").c_str()));
  EXPECT_EQ(names(scratch.options), "resolution");
  EXPECT_EQ(value(scratch.options, "resolution"), "1280x1024");
  CS saver;
  ASSERT_TRUE(saver.saveOptionFile(scratch.options, dir.file("set.vkc").c_str()));
  EXPECT_EQ(readBytes(dir.file("set.vkc")), readBytes(golden("options/scratch.vkc")));
}

// The templates tab's result after a screen was dragged before the first:
// the hidden flag went with its screen, the corrections with their entry.
TEST(ConfiguratorFiles, TemplatesTabResultReadsAndWritesBackUnchanged) {
  recordingErrors errors;
  scratchDir dir;
  configFile config;
  ASSERT_TRUE(config.load(golden("templates-tab/config.vkc").c_str()));
  ASSERT_EQ(config.templates.count, 1);
  EXPECT_STREQ(config.templates.items[0]->text, "base");
  ASSERT_EQ(config.screens.count, 3);
  EXPECT_TRUE(config.screens.items[0]->hidden);
  EXPECT_FALSE(config.screens.items[1]->hidden);
  EXPECT_FALSE(config.screens.items[2]->hidden);
  ASSERT_EQ(config.screens.items[1]->connections.count, 2);
  ASSERT_EQ(config.screens.items[2]->connections.count, 1);
  EXPECT_EQ(str16(config.screens.items[2]->connections.items[0]->options.getOption("sound")->value), u"on");
  ASSERT_TRUE(config.save(dir.file("config.vkc").c_str()));
  EXPECT_EQ(readBytes(dir.file("config.vkc")), readBytes(golden("templates-tab/config.vkc")));
}

namespace {

// The boot and network keys of a medium's settings file, taken as the
// terminal's local boot settings take them (scope 8).
struct mediumSettings : CL {
  optionList list{8};
  bool add(const char* key, const stroka_base<unsigned short>& value) override {
    return list.setOption(key, stroka_base<unsigned short>(value.text));
  }
};

// A terminal that boots with its configuration on the medium compiles it
// with nothing to fetch: it asks for no common policy, and a template or a
// named connection would stop its boot.
struct nothingToFetch : configListProvider {
  mutable std::vector<std::string> asked;
  const optionList* getAllVkcOptionList() const override { return nullptr; }
  const optionList* getTemplateOptionList(const char* name) const override {
    asked.push_back(std::string("template ") + (name ? name : ""));
    return nullptr;
  }
  const optionList* getConnectionOptionList(const char* name) const override {
    if (name && name[0]) asked.push_back(std::string("connection ") + name);
    return nullptr;
  }
};

std::string settingsText(const optionList& list) {
  std::string s;
  for (int i = 0; i < list.size(); ++i) s += std::string(list[i]->name.text) + "=" + value(list, list[i]->name.text) + ";";
  return s;
}

}  // namespace

// What the boot CD tool writes onto a medium (its images hold these bytes):
// the settings read back as written, and the configurations, compiled for
// the medium, load and compile without fetching anything.
TEST(ConfiguratorFiles, BootMediaFilesReadAsTheTerminalReadsThem) {
  recordingErrors errors;
  const struct {
    const char* file;
    const char* settings;
  } settings[] = {
      {"media/initrd_fixed.vkc",
       "clientIP=10.1.2.3;netmask=255.255.0.0;routerIP=10.1.0.1;nameserverIP=10.1.0.2;tftpIP=10.1.0.3;"
       "tftpPrefix=velkor\\Hall2;config=network;"},
      {"media/initrd_wifi.vkc", "clientIP=*;config=network;netmedia=wifi;wifi_ssid=Office5;wifi_channel=3;"},
      {"media/initrd_local.vkc", "clientIP=*;config=local;"},
  };
  for (const auto& s : settings) {
    mediumSettings medium;
    ASSERT_TRUE(medium.load(golden(s.file).c_str())) << s.file << errors.all();
    EXPECT_EQ(settingsText(medium.list), s.settings) << s.file;
  }

  const struct {
    const char* file;
    const char* options;
    std::vector<std::vector<std::string>> screens;  // each connection's options
    bool firstHidden;
  } configs[] = {
      {"media/config.vkc",
       "clipboard=on;timezone=Europe/Moscow;numlock=on;resolution=1024x768;keyboard=ru;printer=lp0;bpp=32;",
       {{"server=10.0.0.5;displayName=????;user=??????;", ""}, {"server=10.0.0.6;sound=on;"}},
       true},
      {"media/00.1A.2B.3C.4D.01.vkc",
       "clipboard=on;timezone=Europe/Moscow;keyboard=us;",
       {{"server=10.0.0.6;sound=off;"}},
       false},
  };
  for (const auto& c : configs) {
    SCOPED_TRACE(c.file);
    configFile config;
    ASSERT_TRUE(config.load(golden(c.file).c_str())) << errors.all();
    EXPECT_EQ(config.templates.count, 0);
    nothingToFetch lists;
    ASSERT_TRUE(config.compile(lists));
    EXPECT_TRUE(lists.asked.empty()) << lists.asked.front();
    EXPECT_EQ(settingsText(config.options), c.options);
    ASSERT_EQ(config.screens.count, static_cast<int>(c.screens.size()));
    EXPECT_EQ(config.screens.items[0]->hidden, c.firstHidden);
    for (size_t i = 0; i < c.screens.size(); ++i) {
      const _screenType* screen = config.screens.items[i];
      ASSERT_EQ(screen->connections.count, static_cast<int>(c.screens[i].size())) << i;
      for (size_t j = 0; j < c.screens[i].size(); ++j) {
        EXPECT_TRUE(screen->connections.items[j]->name.empty());
        EXPECT_EQ(settingsText(screen->connections.items[j]->options), c.screens[i][j]) << i << " " << j;
      }
    }
  }
  EXPECT_EQ(errors.all(), "");
}
