// Template and connection names of a terminal's configuration under Wine:
// every name that loads is written back by the next save, or was let go at
// load with a line in vkc.log naming the file, the name and why.
#include "vkc/tests/store/config_support.h"

using namespace cfg;

namespace {

// A .vkc file of any UTF-16 text: FF FE and the units.
std::string vkc16(const std::u16string& lines) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : lines) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string utf8(const std::u16string& text) { return wstringToUtf8(wideString(text.begin(), text.end())); }

}  // namespace

TEST(ConfigNames, ANameTheWriterCannotWriteBackIsLetGoAtLoad) {
  // 62 letters, a blank, then more: the 63 characters a stand-in keeps end
  // with the blank.
  const std::u16string longName = std::u16string(62, u'a') + u" bcd";
  const struct {
    const char* what;
    std::u16string name;  // in "connection <name>" (or the whole line when it starts with '=')
    std::u16string line;  // the line as the file holds it
    const char* why;
  } cases[] = {
      {"a backslash after '=' (the writer's blank would join lines)", u"\\srv", u"connection=\\srv",
       "name begins with a backslash"},
      {"a letter whose low byte is CR", u"\x00DA\x010D" u"et", u"connection \x00DA\x010D" u"et",
       "name holds a line end once kept as 8-bit text"},
      {"a letter whose low byte is '#'", u"Rig\x0123" u"a", u"connection Rig\x0123" u"a",
       "name holds '#' once kept as 8-bit text"},
      {"a TAB before a backslash", u"a\t\\b", u"connection a\t\\b", "name holds a blank before a backslash"},
      {"longer than a file's name", longName, u"connection " + longName, "longer than 63 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshDataRoot();
    writeBytes(connectionFile("rdp.vkc"), vkc("server=srv1\r\n"));
    loadConnectionFiles();
    const wideString path = terminalFile("config.vkc");
    ASSERT_TRUE(writeBytes(path, vkc16(u"bpp=16\r\n" + c.line + u"\r\nuser=u\r\nconnection rdp\r\nconnection gone\r\n")));

    GUIConfigFile config;
    ASSERT_TRUE(config.load(path.c_str()));
    const std::string expected = "File: " + wstringToUtf8(path) + ", error: Connection name \"" + utf8(c.name) +
                                 "\" cannot be saved back: " + c.why +
                                 "; the connection is kept without a connection file.";
    EXPECT_NE(fixture::readLog().find(expected), std::string::npos) << expected << "\n" << fixture::readLog();
    // The connection stays where it was, with its own options.
    const _screenType* screen = config.getScreen(0);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->connections.count, 3);
    EXPECT_TRUE(screen->connections.items[0]->name.empty());
    EXPECT_EQ(screen->connections.items[0]->connectionFile, nullptr);
    EXPECT_EQ(screen->connections.items[0]->options.size(), 1);
    EXPECT_EQ(screen->connections.items[1]->connectionFile, findConnectionFile("rdp"));

    // The rest of the configuration saves, and reads back the same.
    ASSERT_TRUE(config.save(path.c_str())) << fixture::readLog();
    const std::string saved = vkc("bpp=16\r\nconnection \r\nuser=u\r\nconnection rdp\r\nconnection gone\r\n");
    EXPECT_EQ(readBytes(path), saved);
    GUIConfigFile again;
    ASSERT_TRUE(again.load(path.c_str()));
    ASSERT_TRUE(again.save(path.c_str()));
    EXPECT_EQ(readBytes(path), saved);
    EXPECT_EQ(readBytes(path + ws(".broken")), "<missing>") << "nothing of the file is quarantined";
  }
}

TEST(ConfigNames, ATemplateNameTheWriterCannotWriteBackIsLeftOut) {
  freshDataRoot();
  writeBytes(templateFile("base.vkc"), vkc("keyboard=de\r\n"));
  loadTemplateFiles();
  const wideString path = terminalFile("config.vkc");
  // U+013D keeps '=' as its low byte: the line would read back another name.
  ASSERT_TRUE(writeBytes(path, vkc16(u"bpp=16\r\ntemplate \x013Dubica\r\ntemplate base\r\nconnection \r\n")));
  GUIConfigFile config;
  ASSERT_TRUE(config.load(path.c_str()));
  const std::string expected = "File: " + wstringToUtf8(path) + ", error: Template name \"" + utf8(u"\x013Dubica") +
                               "\" cannot be saved back: name begins with a blank or '=' once kept as 8-bit text; "
                               "the template is left out.";
  EXPECT_NE(fixture::readLog().find(expected), std::string::npos) << expected << "\n" << fixture::readLog();
  ASSERT_EQ(config.templates.size(), 1u);
  EXPECT_EQ(config.templates[0], findTemplateFile("base"));
  ASSERT_TRUE(config.save(path.c_str())) << fixture::readLog();
  EXPECT_EQ(readBytes(path), vkc("bpp=16\r\ntemplate base\r\nconnection \r\n"));
}

TEST(ConfigNames, NamesTheWriterTakesAreKeptAsTheyWere) {
  freshDataRoot();
  const wideString path = terminalFile("config.vkc");
  // 63 characters, the most a file's name has; a name cut to 8 bits that
  // the writer still takes; a name of no file.
  const std::string bytes = vkc16(u"connection " + std::u16string(63, u'x') + u"\r\nconnection a\x0130" +
                                  u"b\r\nconnection nowhere\r\ntemplate gone\r\n");
  ASSERT_TRUE(writeBytes(path, bytes));
  GUIConfigFile config;
  ASSERT_TRUE(config.load(path.c_str()));
  EXPECT_EQ(fixture::readLog().find("cannot be saved back"), std::string::npos) << fixture::readLog();
  ASSERT_TRUE(config.save(path.c_str()));
  GUIConfigFile again;
  ASSERT_TRUE(again.load(path.c_str()));
  ASSERT_EQ(again.getScreen(0)->connections.count, 3);
  EXPECT_EQ(std::string(again.getScreen(0)->connections.items[0]->name.text), std::string(63, 'x'));
  EXPECT_EQ(std::string(again.getScreen(0)->connections.items[1]->name.text), "a0b");
  EXPECT_EQ(std::string(again.getScreen(0)->connections.items[2]->name.text), "nowhere");
  ASSERT_EQ(again.templates.size(), 1u);
  EXPECT_STREQ(again.templates[0]->name, "gone");
}
