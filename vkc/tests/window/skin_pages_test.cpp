// The page snapshots in skin/ beside this test, which the skin's tests and the HTML
// engine's screens tests load instead of running the configurator, held to
// what the program's own builders give: the real main window builds its
// page in both modes over a small fixture data root, and each snapshot must
// be what it wrote.
//   main_terminals.html  the main page's body in terminals mode, the
//                        terminals list and the column menu filled in as
//                        the page's build fills them
//   main_tools.html      the main page's body in tools mode, the first tool
//   edit_menus.html      the frame's two edit menus
//   main_sheets.txt      the style sheets the page inlines, in order, one
//                        name a line
//   options_dialog.html  the options dialog's body on a terminal's global
//                        options of 5.0.7, its grid filled
//   options_sheets.txt   the style sheets that page inlines
// The pages are written as UTF-8 (the program's 8-bit text converted), as
// the tests that load them take them.  A change to a builder fails here
// until its snapshot is written anew on purpose:
//   VK_UPDATE_GOLDEN=1 ctest -R skin_pages_tests
// rewrites every snapshot from what the builders give; the difference is
// then read and committed with the builder's change.
#include "vkc/tests/window/main_fixture.h"

#include <cstdlib>

#include "vkc/dialogs/optionsDialog.h"
#include "vkc/links/sessionTerminal.h"
#include "test_time.h"

namespace {

// The program's 8-bit page text (Windows-1251) as UTF-8.
std::string utf8From1251(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(1251, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(1251, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

// VK_UPDATE_GOLDEN set (and not "0") in the environment the tests were
// started with.
bool rewriting() {
  const std::string v = vktest::environment("VK_UPDATE_GOLDEN");
  return !v.empty() && v != "0";
}

wideString snapshotPath(const char* name) {
  std::string p = std::string("Z:") + VK_SKIN_FIXTURES + "/" + name;
  for (char& c : p)
    if (c == '/') c = '\\';
  return wide(p.c_str());
}

void expectSnapshot(const char* name, const std::string& built) {
  const wideString path = snapshotPath(name);
  if (rewriting()) {
    ASSERT_TRUE(writeBytes(path, built)) << name;
    return;
  }
  EXPECT_EQ(readBytes(path), built) << "vkc/tests/window/skin/" << name
                                    << " is not what the builder gives: rewrite it on purpose with "
                                       "VK_UPDATE_GOLDEN=1 and commit the difference";
}

// A page as showPage wrote it, cut at the frame's seams.
struct framedPage {
  std::string styles, menus, body;
};

bool cut(const std::string& page, framedPage& out) {
  const std::string head = "<html>\n<head>\n<style>\n", styleEnd = "</style>\n", bodyStart = "</head>\n<body>\n",
                    tail = "</body>\n</html>\n";
  if (page.compare(0, head.size(), head) != 0 || page.size() < head.size() + tail.size() ||
      page.compare(page.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  // No sheet holds the frame's closing tags, so the first of each is the seam.
  const size_t styles = page.find(styleEnd, head.size());
  const size_t body = styles == std::string::npos ? styles : page.find(bodyStart, styles);
  if (body == std::string::npos) return false;
  out.styles = page.substr(head.size(), styles - head.size());
  out.menus = page.substr(styles + styleEnd.size(), body - styles - styleEnd.size());
  out.body = page.substr(body + bodyStart.size(), page.size() - tail.size() - body - bodyStart.size());
  return true;
}

// The installed style sheets, in order, whose texts make up the page's
// style block: the list the page was built with (a named sheet that is not
// installed adds nothing to the page, and so is not seen here).
std::vector<std::string> sheetsOf(std::string styles) {
  const wideString skin = g_velkorDirs.skin();
  std::vector<std::pair<std::string, std::string>> installed;
  for (const std::string& name : listFolder(skin))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0) {
      const std::string text = readBytes(skin + wide(name.c_str()));
      if (!text.empty()) installed.emplace_back(name, text);
    }
  std::vector<std::string> sheets;
  while (!styles.empty()) {
    std::vector<const std::pair<std::string, std::string>*> fits;
    for (const auto& sheet : installed)
      if (styles.compare(0, sheet.second.size(), sheet.second) == 0) fits.push_back(&sheet);
    if (fits.size() != 1) {
      ADD_FAILURE() << (fits.empty() ? "no installed sheet" : "more than one installed sheet") << " starts at: "
                    << styles.substr(0, 200);
      return sheets;
    }
    sheets.push_back(fits[0]->first);
    styles.erase(0, fits[0]->second.size());
  }
  return sheets;
}

// The content of the element whose tag holds marker (from the tag's end to
// the close that follows) replaced by inner, as the build sets it into the
// loaded page; false when the element is not there or already holds
// elements.
bool setContent(std::string& page, const std::string& marker, const char* close, const std::string& inner) {
  const size_t at = page.find(marker);
  const size_t open = at == std::string::npos ? at : page.find('>', at);
  const size_t end = open == std::string::npos ? open : page.find(close, open);
  if (end == std::string::npos || page.find('<', open) < end) return false;
  page.replace(open + 1, end - open - 1, inner);
  return true;
}

class SkinPages : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    // The page copies (htmls\main.html) go to a folder of the test's own.
    GetCurrentDirectoryW(MAX_PATH, saved_);
    CreateDirectoryW(wptr(work_ / "htmls"), nullptr);
    SetCurrentDirectoryW(wptr(work_.path));
  }
  void TearDown() override {
    MainWindow::TearDown();
    SetCurrentDirectoryW(saved_);
    hostTerminalVersion[0] = 0;
    g_toolsMode = 0;
  }
  std::string pageCopy(const char* page = "main") {
    return readBytes(work_ / (std::string("htmls\\") + page + ".html").c_str());
  }
  // The sheets of a framed page, as the snapshot lists them.
  std::string sheetList(const framedPage& page) {
    const std::vector<std::string> sheets = sheetsOf(page.styles);
    std::string list;
    for (const std::string& sheet : sheets) list += sheet + "\n";
    return list;
  }

  TempFolder work_;
  wchar_t saved_[MAX_PATH] = {};
};

// Three terminals (one whose configuration fails its version, one without
// an address) and the boot media, the IP column shown beside MAC and Host,
// the templates tab open, the configurator on a 5.0.7 terminal session.
TEST_F(SkinPages, SnapshotsAreWhatTheBuildersGive) {
  // One installed version: the pages list the installed ones in the order
  // the folder gives them, which is the file system's.
  ASSERT_TRUE(installVersions({"5.0.7"}));
  terminal("00:1A:2B:3C:4D:01", "192.168.10.21", "buh-01");
  terminal("00:1A:2B:3C:4D:02", "192.168.10.22", "sklad-2 <old>", u16(u"sound_buffer=50\r\n"), "5.0.10");
  terminal("00:1A:2B:3C:4D:03", "", "kassa-3");
  showIP = true;
  std::strcpy(hostTerminalVersion, "5.0.7");
  openWindow();
  ASSERT_NE(g_mainWindow, nullptr);

  framedPage terminalsPage;
  ASSERT_TRUE(cut(pageCopy(), terminalsPage)) << "htmls\\main.html is not a framed page";
  // The build fills the list and the column menu into the loaded page.
  std::string body = utf8From1251(terminalsPage.body);
  ASSERT_TRUE(setContent(body, "id=terminals_list", "</table>", htmlayout::utf8(terminalRowsHtml())));
  ASSERT_TRUE(setContent(body, "id=\"menu_terminals\"", "</button>", columnsMenuHtml()));
  EXPECT_NE(body.find(".error_ver"), std::string::npos) << "a row marked for its version";
  expectSnapshot("main_terminals.html", body);
  EXPECT_EQ(terminalsPage.menus, standardEditMenus());
  expectSnapshot("edit_menus.html", utf8From1251(terminalsPage.menus));
  const std::vector<std::string> sheets = sheetsOf(terminalsPage.styles);
  std::vector<const char*> sheetNames;
  for (const std::string& sheet : sheets) sheetNames.push_back(sheet.c_str());
  EXPECT_TRUE(pageFrame(sheetNames, terminalsPage.body) == pageCopy()) << "the sheets found do not make the page";
  expectSnapshot("main_sheets.txt", sheetList(terminalsPage));

  g_toolsMode = 1;
  g_currentTool = 0;
  buildMainPage();
  pump();
  framedPage toolsPage;
  ASSERT_TRUE(cut(pageCopy(), toolsPage)) << "htmls\\main.html is not a framed page";
  expectSnapshot("main_tools.html", utf8From1251(toolsPage.body));
  EXPECT_EQ(toolsPage.styles, terminalsPage.styles) << "both modes inline the same sheets";
  EXPECT_EQ(toolsPage.menus, terminalsPage.menus);
  EXPECT_EQ(boxTexts(), "");
}

// The options dialog on a terminal's global options, opened as the
// templates panel opens it, its page taken while it shows and closed.
TEST_F(SkinPages, TheOptionsDialogSnapshotIsWhatItsBuilderGives) {
  ASSERT_TRUE(installVersions({"5.0.7"}));
  useConfiguratorPolicies();
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=ru\r\nbpp=32\r\n"));
  openWindow();
  selectRow(kA);
  const versionSpec* spec = findSpec("5.0.7");
  ASSERT_NE(spec, nullptr);
  GUIConfigFile config = record(kA)->config;
  optionList list;
  list.copyFrom(config.options);
  std::string page;
  runSteps(L"VKCenterOptions", {{"copy the page, close", {"table#terminal_options", "button#options_cancel"}, [&] {
                                   page = pageCopy("options");
                                   clickIn(dialogWindow(L"VKCenterOptions"), "button#options_cancel");
                                 }}});
  optionsDialogWithSpec(list, &config, spec->lookup("server"), OPTIONS_TERMINAL, spec, u"00:1A:2B:3C:4D:01", false,
                        -1, -1);
  endSteps();
  framedPage options;
  ASSERT_TRUE(cut(page, options)) << "htmls\\options.html is not a framed page";
  const std::string body = utf8From1251(options.body);
  EXPECT_NE(body.find("id=\"terminal_options\""), std::string::npos);
  expectSnapshot("options_dialog.html", body);
  expectSnapshot("options_sheets.txt", sheetList(options));
  EXPECT_EQ(boxTexts(), "");
}

}  // namespace
