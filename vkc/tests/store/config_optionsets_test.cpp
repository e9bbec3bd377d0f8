// Templates, connections and the common policy under Wine: which files are
// loaded, the order of the lists, the lookups, the list items of the
// templates panel, and the golden files written back byte for byte.
#include <algorithm>

#include "vkc/tests/store/config_support.h"

using namespace cfg;

namespace {

// Copies the names in the list's current order. The loading test sorts the result first, so it
// checks which files got in, not where they stand.
std::vector<std::string> templateNames() {
  std::vector<std::string> names;
  for (const GUITemplatesFile* t : templateList) names.push_back(t->name);
  return names;
}

// The listed template of exactly that name, or null.
GUITemplatesFile* listed(const char* name) {
  // The comparison is case-sensitive, unlike findTemplateFile, which finds "b" when asked for "B".
  // Comparing the two pointers shows that the lookup ignores case and returns the listed object
  // itself.
  for (GUITemplatesFile* t : templateList)
    if (std::string(t->name) == name) return t;
  return nullptr;
}

// Works on its own copy and orders by byte value, so capitals come first: "ALL" stands before "a"
// in the expected list.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// For plain ASCII values; text outside ASCII is built with w16() from a u"" literal instead.
stroka_base<unsigned short> value(const char* s) { return stroka_base<unsigned short>(ws(s).c_str()); }

}  // namespace

TEST(OptionSets, WhichTemplateFilesAreLoaded) {
  freshDataRoot();
  const std::string cyrillic = vkc("bpp=8\r\n");
  writeBytes(templateFile("b.vkc"), vkc("keyboard=de\r\n"));
  writeBytes(templateFile("a.vkc"), vkc("bpp=32\r\n"));
  // A name ending in ".broken" is a quarantine record, not a template: it must be neither listed
  // nor changed.
  writeBytes(templateFile("x.vkc.broken"), "old");
  ASSERT_TRUE(writeBytes(g_velkorDirs.templates() + w16(u"Шаблон.vkc"), cyrillic));
  // Proves that the Cyrillic name really reached the disk. Otherwise the "<missing>" expected
  // after the load could also mean that the file was never created.
  ASSERT_EQ(readBytes(g_velkorDirs.templates() + w16(u"Шаблон.vkc")), cyrillic);
  // This file and the policy in the Everyone folder hold different options, so the option names
  // found later tell which of the two was read.
  writeBytes(templateFile("ALL.vkc"), vkc("ignored=1\r\n"));
  writeBytes(everyoneFile("all.vkc"), vkc("numlock=off\r\n"));
  // 64 characters, one more than the 63 a file's name may have. Such a file is skipped where it
  // lies, without a quarantine copy.
  const std::string longName = std::string(64, 'n') + ".vkc";
  writeBytes(templateFile(longName.c_str()), vkc("bpp=8\r\n"));
  loadTemplateFiles();

  EXPECT_EQ(sorted(templateNames()), (std::vector<std::string>{"ALL", "a", "b"}));
  // The name matches both the listed "ALL" and the common policy when case is ignored; the common
  // policy has to win.
  EXPECT_EQ(findTemplateFile("All"), &commonPolicy);
  EXPECT_EQ(findTemplateFile("B"), listed("b"));
  // ALL.vkc is read from the Everyone folder, beside the common policy.
  ASSERT_NE(listed("ALL"), nullptr);
  EXPECT_EQ(optionNames(listed("ALL")->options), "numlock");
  EXPECT_EQ(optionNames(commonPolicy.options), "numlock");
  EXPECT_EQ(readBytes(templateFile("x.vkc.broken")), "old");
  EXPECT_EQ(readBytes(g_velkorDirs.templates() + w16(u"Шаблон.vkc")), "<missing>");
  // The moved file holds just its old bytes, with no "# Failed" header in front, unlike the record
  // of a line that could not be read.
  EXPECT_EQ(readBytes(g_velkorDirs.templates() + w16(u"Шаблон.vkc.broken")), cyrillic) << "content only";
  EXPECT_EQ(readBytes(templateFile(longName.c_str())), vkc("bpp=8\r\n")) << "a name too long is left alone";
  EXPECT_EQ(readBytes(templateFile((longName + ".broken").c_str())), "<missing>");

  // Additions go by byte order, equal names after the existing ones.
  for (GUITemplatesFile* t : templateList) delete t;
  // The entries were just deleted, so the list must drop its pointers before anything is added.
  // The four objects added next belong to the list and are deleted by the next freshDataRoot().
  templateList.clear();
  GUITemplatesFile *a = new GUITemplatesFile("a"), *b = new GUITemplatesFile("b"), *B = new GUITemplatesFile("B"),
                   *b2 = new GUITemplatesFile("b");
  for (GUITemplatesFile* t : {a, b, B, b2}) addTemplateFile(t);
  // Traced: a; then a, b; then B goes in front, as 'B' is 0x42 and 'a' is 0x61; then b2 lands
  // behind the equal b. Pointers are compared because the names alone could not tell b from b2.
  EXPECT_EQ(templateList, (std::vector<GUITemplatesFile*>{B, a, b, b2}));
}

TEST(OptionSets, AMissingCommonPolicyIsRecordedAndStaysEmpty) {
  freshDataRoot();
  // Also loads the common policy, whose file does not exist after freshDataRoot().
  loadTemplateFiles();
  EXPECT_EQ(commonPolicy.options.size(), 0);
  // The flag stands for a policy cut short by a bad line, which saveTemplateFile refuses to write.
  // A file that is absent does not set it.
  EXPECT_FALSE(commonPolicy.partial);
  EXPECT_EQ(readBytes(everyoneFile("all.vkc.broken")), u16("# Failed to open file.\r\n"));
  // The second load meets the record left by the first. A record that is only a header is
  // replaced; if it were kept behind the new one, the file would grow with each load.
  loadTemplate(&commonPolicy);
  EXPECT_EQ(readBytes(everyoneFile("all.vkc.broken")), u16("# Failed to open file.\r\n")) << "no growth per start";
}

TEST(OptionSets, ConnectionsAreSortedByDisplayName) {
  freshDataRoot();
  writeBytes(connectionFile("z.vkc"), vkc("displayName=Alpha\r\n"));
  writeBytes(connectionFile("a.vkc"), vkc("displayName=Beta\r\n"));
  writeBytes(connectionFile("m.vkc"), vkc("server=x\r\n"));
  // An empty display name counts as none: this connection is shown as "e", just as the one without
  // the option is shown as "m".
  writeBytes(connectionFile("e.vkc"), vkc("displayName=\r\n"));
  loadConnectionFiles();
  std::vector<std::string> shown;
  for (const GUIConnectionsFile* c : connectionList) shown.push_back(wstringToString(connectionDisplayName(c)));
  EXPECT_EQ(shown, (std::vector<std::string>{"Alpha", "Beta", "e", "m"}));
  EXPECT_EQ(findConnectionFile("Beta"), nullptr) << "found by file name only";
  // The lookup ignores case, as for templates. The assertion stops the test before the next line
  // dereferences a null result.
  ASSERT_NE(findConnectionFile("A"), nullptr);
  EXPECT_STREQ(findConnectionFile("A")->name, "a");

  GUIConnectionsFile *first = new GUIConnectionsFile("q1"), *second = new GUIConnectionsFile("q2");
  first->options.setOption("displayName", value("Beta"));
  second->options.setOption("displayName", value("Beta"));
  addConnectionFile(first);
  addConnectionFile(second);
  // The list was Alpha, Beta, e, m. Both new entries go behind the existing Beta, at indexes 2 and
  // 3, in the order they were added.
  EXPECT_EQ(connectionList[2], first);
  EXPECT_EQ(connectionList[3], second) << "equal display names keep their order";
  // With neither a display name nor a file name, a fixed word is shown.
  EXPECT_EQ(wstringToString(connectionDisplayName(new GUIConnectionsFile(""))), "Connection");
}

TEST(OptionSets, ListItemsAreExactAndEscaped) {
  GUITemplatesFile t("a&b");
  t.options.setOption("keyboard", value("de"));
  t.options.setOption("shell", value("x<y>"));
  t.options.setOption("user", value("\"q\""));
  t.options.setOption("bpp", value("32"));
  // Starting from non-empty text shows that the item is appended and the caller's HTML stays.
  std::string html = "<ul>";
  // The last argument becomes both an extra class and the titleid. Of the four options the first
  // three are shown, the third followed by dots, and bpp is left out.
  templateListItemHTML(&t, html, false, "error_ver");
  EXPECT_EQ(html,
            "<ul><li  class = \"template error_ver\" id=\"template\" titleid = \"error_ver\"  file=\"a&amp;b\">\n"
            "\t<img src=\"template_l.png\">\n"
            "\t<div class=\"policontext\">\n"
            "\t\t<label>a&amp;b</label>\n"
            "<p>keyboard=de</p>\n"
            "<p>shell=x&lt;y&gt;</p>\n"
            "<p>user=&quot;q&quot; ... </p>\n"
            "\t</div>\n"
            "</li>\n");

  GUITemplatesFile three("base");
  three.options.setOption("keyboard", value("de"));
  three.options.setOption("bpp", value("8"));
  three.options.setOption("numlock", value("on"));
  html.clear();
  // With exactly three options the dots still appear, so they mark the third line and do not prove
  // that more follow. The true argument changes the id to "sourcetemplate", and an empty class
  // leaves out the titleid.
  templateListItemHTML(&three, html, true, "");
  EXPECT_EQ(html,
            "<li  class = \"template\" id=\"sourcetemplate\"  file=\"base\">\n"
            "\t<img src=\"template_l.png\">\n"
            "\t<div class=\"policontext\">\n"
            "\t\t<label>base</label>\n"
            "<p>keyboard=de</p>\n"
            "<p>bpp=8</p>\n"
            "<p>numlock=on ... </p>\n"
            "\t</div>\n"
            "</li>\n");

  GUIConnectionsFile c("rdp1");
  c.options.setOption("displayName", stroka_base<unsigned short>(w16(u"Офис").c_str()));
  html.clear();
  // The label shows the display name as UTF-8, while the file attribute keeps the file name, by
  // which findConnectionFile looks it up. A single option gets no dots.
  connectionListItemHTML(&c, html, "error_curr");
  EXPECT_EQ(html,
            "<li  class = \"connection error_curr\" id=\"connection\" titleid = \"error_curr\"  file=\"rdp1\">\n"
            "\t<img src=\"connection.png\">\n"
            "\t<div class=\"policontext\">\n"
            "\t\t<label>\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81</label>\n"
            "<p>displayName=\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81</p>\n"
            "\t</div>\n"
            "</li>\n");
}

// The golden files are what the terminal's reader takes (the model's tests
// read them natively); written here they come out byte for byte.
TEST(OptionSets, GoldenFilesWrittenUnderWineAreByteIdentical) {
  freshDataRoot();
  const char* sets[] = {"Templates/base.vkc", "Templates/office.vkc", "Connections/rdp1.vkc",
                        "Connections/citrix.vkc", "Everyone/all.vkc"};
  for (const char* name : sets) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '/', '\\');
    ASSERT_TRUE(writeBytes(g_velkorDirs.data() + ws(n.c_str()), goldenBytes(name))) << name;
  }
  const wideString path = terminalFile("config.vkc");
  ASSERT_TRUE(writeBytes(path, goldenBytes("config.vkc")));
  // Both lists must be filled before config.load() below, which ties the names in the
  // configuration to these objects.
  loadConnectionFiles();
  loadTemplateFiles();
  // The common policy is kept outside templateList, so the five files make two templates, two
  // connections and commonPolicy.
  ASSERT_EQ(templateList.size(), 2u);
  ASSERT_EQ(connectionList.size(), 2u);
  EXPECT_STREQ(connectionList[0]->name, "citrix") << "\"citrix\" shows before \"Офис\"";

  // Each set is written anew (the files removed first) and compared.
  for (const char* name : sets) DeleteFileW(wptr(g_velkorDirs.data() + ws(name)));
  // Two templates, two connections and the common policy together write all five files again; one
  // that was not saved would read as "<missing>" below.
  for (const GUITemplatesFile* t : templateList) EXPECT_TRUE(saveTemplateFile(t));
  for (const GUIConnectionsFile* c : connectionList) EXPECT_TRUE(saveConnectionFile(c));
  EXPECT_TRUE(saveTemplateFile(&commonPolicy));
  for (const char* name : sets) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '/', '\\');
    EXPECT_EQ(readBytes(g_velkorDirs.data() + ws(n.c_str())), goldenBytes(name)) << name;
  }

  GUIConfigFile config;
  ASSERT_TRUE(config.load(path.c_str(), defaultSpec));
  EXPECT_EQ(config.templates[1], findTemplateFile("office"));
  EXPECT_EQ(config.getScreen(1)->connections.items[0]->connectionFile, findConnectionFile("citrix"));
  GUIConfigFile copy(config);
  // Changing the copy must not show in the original, whose bpp stays 32. The template pointers, by
  // contrast, are the same in both.
  copy.options.setOption("bpp", value("8"));
  EXPECT_EQ(str(GUIConfigFile::optionValue(config, "bpp")), "32") << "copies are deep";
  EXPECT_EQ(copy.templates, config.templates) << "and share the templates";
  // With the file gone, the bytes compared next can only come from this save.
  DeleteFileW(wptr(path));
  ASSERT_TRUE(config.save(path.c_str()));
  EXPECT_EQ(readBytes(path), goldenBytes("config.vkc"));

  // Comes last because it changes the configuration: the templates' options are merged into its
  // own and the template list is emptied. optionNames() joins names in stored order, so the order
  // of the merge is checked too.
  ASSERT_TRUE(config.compile());
  EXPECT_TRUE(config.templates.empty());
  EXPECT_EQ(optionNames(config.options), "clipboard,timezone,numlock,resolution,keyboard,printer,bpp");
  EXPECT_EQ(optionNames(config.getScreen(0)->connections.items[0]->options), "server,displayName,user");
}

TEST(OptionSets, EmptyConfigurations) {
  freshDataRoot();
  GUIConfigFile fresh;
  EXPECT_TRUE(fresh.isEmpty());
  GUIConfigFile unnamed;
  // A new configuration already has screen 0. A connection with neither name nor options does not
  // make it count as filled.
  unnamed.getScreen(0)->connections.add(new connectionVsCorrection);
  EXPECT_TRUE(unnamed.isEmpty());
  GUIConfigFile withTemplate;
  // One template is enough to make it non-empty, even though freshDataRoot() left the common
  // policy without options.
  withTemplate.templates.push_back(&commonPolicy);
  EXPECT_FALSE(withTemplate.isEmpty());

  GUIConfigFile screens;
  ReportCount reports;
  // Index 4 is refused on a new configuration, while index 2 is taken below and brings the count
  // to 3, so screen 1 then exists without having been set.
  EXPECT_FALSE(screens.setScreen(4, _screenType()));
  _screenType hidden;
  hidden.hidden = true;
  EXPECT_TRUE(screens.setScreen(2, hidden));
  EXPECT_EQ(screens.screens.count, 3);
  EXPECT_TRUE(screens.getScreen(2)->hidden);
  EXPECT_EQ(screens.getScreen(3), nullptr);
}
