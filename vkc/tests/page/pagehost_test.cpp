// The page host under Wine and Xvfb: a window of the test with the real
// host callback shows pages framed from a skin folder of its own; the
// engine's test interface clicks links and buttons; the shell and the boxes
// go through the seams and are recorded.  Resources come from the test
// program itself (pagehost_test.rc).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errorBox.h"
#include "vkc/page/logView.h"
#include "vkc/page/pageHost.h"
#include "vkc/links/vkcMessages.h"
#include "htmlayout/tests/screen_shot.h"
#include "win_fixture.h"

namespace {

using fixture::wide;

// ---- what the seams and the window saw ----------------------------------------------------------

struct commandSeen {
  HWND window;
  int controlId;
  int one;
  std::string id;
  HELEMENT element;
};

struct boxSeen {
  HWND owner;
  std::string text, caption;
};

struct seen {
  std::vector<std::string> shell;
  std::vector<boxSeen> boxes;
  std::vector<std::string> events;  // "code:target:second" of behavior events, bubbling
  std::vector<commandSeen> commands;
  bool selectOnPick = false;  // the #pick button's handler selects row r3
  int captureTaken = 0;       // the mouse capture taken from the window by another one
};
seen g_seen;
HWND g_window = nullptr;

std::string utf8(const wideString& text) { return wstringToUtf8(text); }

std::string idOf(HELEMENT he) {
  if (!he) return "-";
  const std::string id = htmlayout::dom::element(he).attribute("id");
  return id.empty() ? "?" : id;
}

void recordShell(const wideString& target) { g_seen.shell.push_back(utf8(target)); }

int recordBox(HWND owner, const wideString& text, const wideString& caption, unsigned) {
  g_seen.boxes.push_back({owner, utf8(text), utf8(caption)});
  return IDOK;
}

HL_BOOL HLCALL windowEvents(void*, HELEMENT, uint32_t group, void* params) {
  if (group != HANDLE_BEHAVIOR_EVENT) return 0;
  auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
  if (p->cmd & SINKING) return 0;
  char code[16];
  std::snprintf(code, sizeof code, "%X", p->cmd & ~HANDLED);
  g_seen.events.push_back(std::string(code) + ":" + idOf(p->heTarget) + ":" + idOf(p->he));
  if (p->cmd == BUTTON_CLICK && idOf(p->heTarget) == "pick" && g_seen.selectOnPick) {
    HELEMENT row = nullptr;
    HTMLayoutTestFind(g_window, "#r3", &row);
    selGridSelectRow(row);
    g_seen.events.push_back("pick returned");
  }
  return 0;
}

LRESULT CALLBACK testWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The window gives up the capture itself only at a release.
  static bool releasing = false;
  if (message == WM_CAPTURECHANGED && reinterpret_cast<HWND>(lParam) != hwnd && !releasing) ++g_seen.captureTaken;
  const bool outer = message == WM_LBUTTONUP && !releasing;
  if (outer) releasing = true;
  HL_BOOL handled = 0;
  const LRESULT result = HTMLayoutProcND(hwnd, message, wParam, lParam, &handled);
  if (outer) releasing = false;
  if (handled) return result;
  switch (message) {
    case WM_CREATE:
      HTMLayoutSetCallback(hwnd, HtmlayoutHostCallback, nullptr);
      HTMLayoutWindowAttachEventHandler(hwnd, windowEvents, nullptr, HANDLE_BEHAVIOR_EVENT);
      registerPageBehaviors();
      return 0;
    case WM_COMMAND_BEHAVIOR: {
      const auto* record = reinterpret_cast<const commandBehaviorRecord*>(lParam);
      wideString id;
      for (int i = 0; i < 2048 && record->id[i]; ++i) id += record->id[i];
      g_seen.commands.push_back({record->window, record->controlId, record->one, utf8(id), record->element});
      EXPECT_EQ(wParam, 1u);
      return 0;
    }
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// The bytes of a resource of this program (the test's own PNG).
std::string resourceBytes(const wchar_t* name, const wchar_t* type) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, name, type);
  HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return data ? std::string(data, SizeofResource(self, found)) : std::string();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// ---- the fixture ------------------------------------------------------------------------------------

// The install: Programs\Bin\skin\ with the test's style sheets and images
// (the edit menus' icons among them), Programs\Docs\, and a picture in the
// Bin folder beside the skin folder that no page may reach; htmls\ in the
// current folder for the page copies.
class PageHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new fixture::TempFolder;
    fixture::FakeRegistry registry;
    registry.set(L"Programs", fixture::win(root->path) + L"Programs");
    registry.set(L"Data", fixture::win(root->path) + L"Data");
    ASSERT_TRUE(g_velkorDirs.init(registry));
    for (const wideString& folder : {g_velkorDirs.programs(), g_velkorDirs.bin(), g_velkorDirs.skin(),
                                     g_velkorDirs.skin() + wide("images"), g_velkorDirs.docs()})
      CreateDirectoryW(wptr(folder), nullptr);
    png = resourceBytes(L"TINY", L"PNG");
    ASSERT_FALSE(png.empty());
    for (const char* name : {"images\\x.png", "edit-undo.png", "edit-cut.png", "edit-copy.png", "edit-paste.png"})
      ASSERT_TRUE(fixture::writeBytes(g_velkorDirs.skin() + wide(name), png));
    ASSERT_TRUE(fixture::writeBytes(g_velkorDirs.bin() + wide("x.png"), png));
    ASSERT_TRUE(fixture::writeBytes(g_velkorDirs.skin() + wide("a.css"), "p { margin: 0 }\n"));
    ASSERT_TRUE(fixture::writeBytes(g_velkorDirs.skin() + wide("b.css"), "b { color: red }\n"));
    ASSERT_TRUE(fixture::writeBytes(g_velkorDirs.skin() + wide("test.css"),
                                    "table { behavior: sel-grid; }\n"
                                    ".command { behavior: button command; }\n"
                                    "button.command[type=menu] { behavior: command; }\n"
                                    ".dclk { behavior: sel_dclk; }\n"
                                    ".path { behavior: path; }\n"
                                    "a, button, td, div { padding: 2px; }\n"));
    SetCurrentDirectoryW(wptr(root->path));
    CreateDirectoryW(wptr(root->path + wide("htmls")), nullptr);

    WNDCLASSW wc{};
    wc.lpfnWndProc = testWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"PageHostTestWindow";
    RegisterClassW(&wc);
    g_window = CreateWindowExW(0, wc.lpszClassName, L"page host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                               nullptr, wc.hInstance, nullptr);
    ASSERT_NE(g_window, nullptr);
    ShowWindow(g_window, SW_SHOWNORMAL);
    UpdateWindow(g_window);
    g_mainWindow = g_window;
  }
  static void TearDownTestSuite() {
    if (g_window) DestroyWindow(g_window);
    g_window = nullptr;
    g_mainWindow = nullptr;
    SetCurrentDirectoryW(L"C:\\");
    delete root;
    root = nullptr;
  }
  void SetUp() override {
    g_seen = seen{};
    g_shellOpen = recordShell;
    g_pageBox = recordBox;
  }

  // Shows body in the test window's page frame and lets posted events run.
  static void show(const std::string& body, const std::vector<const char*>& sheets = {"test.css"}) {
    ASSERT_TRUE(showPage(g_window, "pagehost", sheets, body));
    HTMLayoutTestPump(g_window);
    g_seen.events.clear();
  }
  static HELEMENT find(const char* selector) {
    HELEMENT he = nullptr;
    HTMLayoutTestFind(g_window, selector, &he);
    return he;
  }
  // The image arrived: it has the 7x5 size of the test's picture.
  static bool imageLoaded(const char* selector) {
    HL_RECT r{};
    HTMLayoutGetElementLocation(find(selector), &r, CONTENT_BOX | VIEW_RELATIVE);
    return r.right - r.left == 7 && r.bottom - r.top == 5;
  }
  static RECT where(HELEMENT he) {
    HL_RECT r{};
    HTMLayoutGetElementLocation(he, &r, BORDER_BOX | VIEW_RELATIVE);
    return r;
  }
  static int count(const std::vector<std::string>& events, const std::string& prefix) {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }

  static fixture::TempFolder* root;
  static std::string png;
};
fixture::TempFolder* PageHost::root = nullptr;
std::string PageHost::png;

// ---- URLs -------------------------------------------------------------------------------------

// Every URL the engine asks for goes through the real callback: links only
// when followed and only to the web or the Docs folder; images only from
// inside the skin folder; a missing one costs exactly one box.
TEST_F(PageHost, UrlRules) {
  struct urlCase {
    const char* what;
    const char* body;   // <Docs> and <Bin> stand for the folders
    bool follow;        // click #x (a link) rather than load an image #x
    const char* shell;  // the one target the shell opens, or null
    bool loaded;        // the image arrived
    const char* box;    // the text of the one box, or null
  };
  const urlCase cases[] = {
      {"an anchor opens the help at it", "<a id=x href=\"#dhcp\">?</a>", true, "file://<Docs>config.html#dhcp", false, nullptr},
      {"a web address", "<a id=x href=\"http://x\">x</a>", true, "http://x", false, nullptr},
      {"a secure web address", "<a id=x href=\"HTTPS://example.org/a\">x</a>", true, "HTTPS://example.org/a", false, nullptr},
      {"a help page by name", "<a id=x href=\"vkiso.html\">x</a>", true, "file://<Docs>vkiso.html", false, nullptr},
      {"a help page by its file URL", "<a id=x href=\"file://<Docs>dhcp.html#vkpassword\">x</a>", true, "file://<Docs>dhcp.html#vkpassword", false, nullptr},
      {"a page above the Docs folder", "<a id=x href=\"..\\Bin\\a.html\">x</a>", true, nullptr, false, nullptr},
      {"a file URL elsewhere", "<a id=x href=\"file://C:/windows/a.html\">x</a>", true, nullptr, false, nullptr},
      {"a share", "<a id=x href=\"\\\\h\\s\\a.htm\">x</a>", true, nullptr, false, nullptr},
      {"a program named like a page", "<a id=x href=\"a.htm.exe\">x</a>", true, nullptr, false, nullptr},
      {"another scheme", "<a id=x href=\"ftp://x/a.html\">x</a>", true, nullptr, false, nullptr},
      {"an image named like a page", "<img id=x src=\"a.htm\">", false, nullptr, false, nullptr},
      {"an image named like a web address", "<img id=x src=\"http://x\">", false, nullptr, false, nullptr},
      {"an image on a share", "<img id=x src=\"\\\\h\\s\\a.htm.exe\">", false, nullptr, false, nullptr},
      {"an image of the skin", "<img id=x src=\"images/x.png\">", false, nullptr, true, nullptr},
      {"an image of the skin, Windows separator", "<img id=x src=\"images\\x.png\">", false, nullptr, true, nullptr},
      {"a way up", "<img id=x src=\"..\\x.png\">", false, nullptr, false, nullptr},
      {"a way up inside", "<img id=x src=\"images/../../x.png\">", false, nullptr, false, nullptr},
      {"a way up Windows reads through its blanks", "<img id=x src=\"images/.. /.. /x.png\">", false, nullptr, false, nullptr},
      {"an absolute name", "<img id=x src=\"<Bin>x.png\">", false, nullptr, false, nullptr},
      {"a rooted name", "<img id=x src=\"/x.png\">", false, nullptr, false, nullptr},
      {"a device", "<img id=x src=\"images/nul.png\">", false, nullptr, false, nullptr},
      {"a missing picture", "<img id=x src=\"images/missing.png\">", false, nullptr, false, "images/missing.png"},
      {"a resource", "<img id=x src=\"res:TINY.PNG\">", false, nullptr, true, nullptr},
      {"a missing resource", "<img id=x src=\"res:NOPE.PNG\">", false, nullptr, false, nullptr},
  };
  const std::string docs = utf8(g_velkorDirs.docs()), bin = utf8(g_velkorDirs.bin());
  for (const urlCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = seen{};
    show(replaceAll(replaceAll(c.body, "<Docs>", docs), "<Bin>", bin));
    HELEMENT x = find("#x");
    ASSERT_NE(x, nullptr);
    if (c.follow) {
      ASSERT_EQ(HTMLayoutTestClick(x), HLDOM_OK);
      HTMLayoutTestPump(g_window);
      EXPECT_EQ(find("#x"), x) << "the page stays";
    } else {
      EXPECT_EQ(imageLoaded("#x"), c.loaded);
    }
    std::vector<std::string> shell;
    if (c.shell) shell.push_back(replaceAll(c.shell, "<Docs>", docs));
    EXPECT_EQ(g_seen.shell, shell);
    ASSERT_EQ(g_seen.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(g_seen.boxes[0].text, c.box);
      EXPECT_EQ(g_seen.boxes[0].caption, "File not found");
      EXPECT_EQ(g_seen.boxes[0].owner, g_window);
    }
  }
}

TEST_F(PageHost, ResourcesOfTheProgram) {
  struct resourceCase {
    const char* url;
    UINT answer;
  };
  const resourceCase cases[] = {
      {"", LOAD_DISCARD},
      {"images/x.png", LOAD_OK},       // not a resource: the engine goes on
      {"res:TINY.PNG", LOAD_OK},
      {"res:tiny.png", LOAD_OK},       // names and types as Windows finds them
      {"res:NOPE.PNG", LOAD_OK},       // none: the engine goes on
      {"res:EMPTY.PNG", LOAD_DISCARD}, // found but empty
      {"res:EMPTYPAGE", LOAD_DISCARD}, // no type is RT_HTML
      {"res:EMPTYPAGE.html", LOAD_DISCARD},
      {"res:EMPTYPAGE.HTML", LOAD_DISCARD},
      {"res:EMPTYPAGE.PNG", LOAD_OK},  // not of that type
      {"res:EMPTY", LOAD_OK},          // not RT_HTML
  };
  show("<p>resources</p>");
  for (const resourceCase& c : cases) {
    const wideString url = wide(c.url);
    EXPECT_EQ(loadResourceData(url.c_str(), g_window), c.answer) << c.url;
  }
}

// ---- the page frame -----------------------------------------------------------------------------

TEST_F(PageHost, FrameInlinesTheStyleSheetsAMissingOneAddsNothing) {
  const std::string page = pageFrame({"a.css", "missing.css", "b.css"}, "<p>body</p>\n");
  EXPECT_EQ(page, "<html>\n<head>\n<style>\np { margin: 0 }\nb { color: red }\n</style>\n" + standardEditMenus() +
                      "</head>\n<body>\n<p>body</p>\n</body>\n</html>\n");
  // a style sheet longer than one read block comes whole
  std::string big;
  while (big.size() < 10000) big += "/* " + std::to_string(big.size()) + " */\n";
  ASSERT_TRUE(fixture::writeBytes(g_velkorDirs.skin() + wide("big.css"), big));
  EXPECT_EQ(readSkinFile("big.css"), big);
  EXPECT_EQ(readSkinFile("missing.css"), "");
  EXPECT_EQ(utf8(skinFilePath(wide("images/x.png"))), utf8(g_velkorDirs.skin()) + "images/x.png");
}

// The two menus as the engine reads the 8-bit page: commands, icons, labels
// (Windows-1251 in the page) and shortcuts, in order, with the separators.
TEST_F(PageHost, StandardEditMenus) {
  EXPECT_NE(standardEditMenus().find("\xCE\xF2\xEC\xE5\xED\xE8\xF2\xFC"), std::string::npos) << "1251 bytes";
  show("<input id=field>");
  EXPECT_TRUE(g_seen.boxes.empty()) << "every icon is found in the skin";
  struct menuItem {
    const char* edit;
    const char* richtext;
    const char* icon;
    const char* text;
  };
  const menuItem items[] = {
      {"behavior:edit:undo", "richtext:undo", "foreground-image:url(edit-undo.png)", "ОтменитьCtrl+Z"},
      {"behavior:edit:cut", "richtext:cut", "foreground-image:url(edit-cut.png)", "ВырезатьCtrl+X"},
      {"behavior:edit:copy", "richtext:copy", "foreground-image:url(edit-copy.png)", "КопироватьCtrl+C"},
      {"behavior:edit:paste", "richtext:paste", "foreground-image:url(edit-paste.png)", "ВставитьCtrl+V"},
      {"behavior:edit:selectall", "richtext:selectall", "", "Выделить всеCtrl+A"},
  };
  const htmlayout::dom::element root = htmlayout::dom::element::root_element(g_window);
  struct menuForm {
    const char* selector;
    const char* shortcutClass;
  };
  for (const menuForm& form : {menuForm{"menu#input-edit", "waccesskey"}, menuForm{"menu.text-edit", "accesskey"}}) {
    SCOPED_TRACE(form.selector);
    const htmlayout::dom::element menu = root.find_first(form.selector);
    ASSERT_TRUE(menu);
    const std::vector<htmlayout::dom::element> lis = menu.find_all("li");
    ASSERT_EQ(lis.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      const bool first = std::string(form.shortcutClass) == "waccesskey";
      EXPECT_EQ(lis[i].attribute("command"), first ? items[i].edit : items[i].richtext);
      EXPECT_EQ(lis[i].attribute("style"), items[i].icon);
      EXPECT_EQ(lis[i].text(), items[i].text);
      EXPECT_TRUE(lis[i].find_first((std::string("span.") + form.shortcutClass).c_str()));
    }
    // separators after the first and the fourth item
    std::vector<std::string> tags;
    for (uint32_t i = 0; i < menu.children_count(); ++i) tags.push_back(menu.child(i).get_element_type());
    EXPECT_EQ(tags, (std::vector<std::string>{"li", "hr", "li", "li", "li", "hr", "li"}));
  }
}

TEST_F(PageHost, PageCopies) {
  const wideString copy = root->path + wide("htmls\\copytest.html");
  ASSERT_TRUE(showPage(g_window, "copytest", {"a.css"}, "<p id=here>x</p>\n"));
  EXPECT_EQ(fixture::readBytes(copy), pageFrame({"a.css"}, "<p id=here>x</p>\n"));
  // without the htmls folder the page still shows
  for (const std::string& name : fixture::listFolder(root->path + wide("htmls\\")))
    DeleteFileW(wptr(root->path + wide("htmls\\") + wide(name.c_str())));
  ASSERT_TRUE(RemoveDirectoryW(wptr(root->path + wide("htmls"))));
  EXPECT_TRUE(showPage(g_window, "copytest", {"a.css"}, "<p id=there>y</p>\n"));
  EXPECT_NE(find("#there"), nullptr);
  EXPECT_FALSE(fixture::exists(copy));
  CreateDirectoryW(wptr(root->path + wide("htmls")), nullptr);
}

// ---- behaviors ------------------------------------------------------------------------------------

// A press and a release inside the element send one record; a release
// elsewhere sends none; the engine's button clicks beside the behavior.
TEST_F(PageHost, CommandBehavior) {
  show("<button id=go class=command>Go</button><button class=\"command noid\">no id</button>"
       "<div id=far style=\"height:60px\">far</div>");
  HELEMENT go = find("#go");
  ASSERT_EQ(HTMLayoutTestClick(go), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  ASSERT_EQ(g_seen.commands.size(), 1u);
  const commandSeen& record = g_seen.commands[0];
  EXPECT_EQ(record.window, g_window);
  EXPECT_EQ(record.controlId, GetDlgCtrlID(g_window));
  EXPECT_EQ(record.one, 1);
  EXPECT_EQ(record.id, "go");
  EXPECT_EQ(record.element, go);
  EXPECT_EQ(count(g_seen.events, "0:go:"), 1) << "BUTTON_CLICK";
  EXPECT_FALSE(htmlayout::dom::element(go).get_state(STATE_CURRENT));

  // pressed on the button (not so soon that it makes a double click),
  // released over another element.  The test programs share one display:
  // another one's window taking the focus meanwhile cancels the press (the
  // capture goes, and the release with it), and the press is made again.
  const RECT b = where(go), f = where(find("#far"));
  bool made = false;
  for (int attempt = 0; attempt < 5 && !made; ++attempt) {
    const int cancels = g_seen.captureTaken;
    Sleep(GetDoubleClickTime() + 50);
    PostMessageW(g_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((b.left + b.right) / 2, (b.top + b.bottom) / 2));
    HTMLayoutTestPump(g_window);
    const bool pressed = htmlayout::dom::element(go).get_state(STATE_CURRENT);
    PostMessageW(g_window, WM_LBUTTONUP, 0, MAKELPARAM((f.left + f.right) / 2, (f.top + f.bottom) / 2));
    HTMLayoutTestPump(g_window);
    if (g_seen.captureTaken != cancels) continue;
    EXPECT_TRUE(pressed);
    made = true;
  }
  ASSERT_TRUE(made) << "another window took the capture at every press";
  EXPECT_EQ(g_seen.commands.size(), 1u);
  EXPECT_EQ(count(g_seen.events, "0:go:"), 1) << "no click of the button either";
  EXPECT_FALSE(htmlayout::dom::element(go).get_state(STATE_CURRENT));

  // an element without an id sends nothing; the capture is gone, so the
  // next click reaches the element clicked
  ASSERT_EQ(HTMLayoutTestClick(find("button.noid")), HLDOM_OK);
  EXPECT_EQ(count(g_seen.events, "0:?:"), 1) << "the other button clicked";
  ASSERT_EQ(HTMLayoutTestClick(go), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  ASSERT_EQ(g_seen.commands.size(), 2u);
  EXPECT_EQ(g_seen.commands[1].id, "go");
}

// A menu button that carries the behavior still opens its menu, and its
// items still report their clicks.
TEST_F(PageHost, CommandBehaviorOnAMenuButton) {
  show("<button type=menu id=cols class=command>columns<menu id=m><li id=mac>MAC</li><li id=ip>IP</li></menu></button>");
  ASSERT_EQ(HTMLayoutTestClick(find("#cols")), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  EXPECT_TRUE(htmlayout::dom::element(find("#m")).get_state(STATE_POPUP));
  ASSERT_EQ(HTMLayoutTestClick(find("#ip")), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  EXPECT_EQ(count(g_seen.events, "B:ip:cols"), 1) << ::testing::PrintToString(g_seen.events);
}

// A row selected through method 257 inside a handler: its row click comes
// after the handler has returned, and 259 names it at once.
TEST_F(PageHost, SelGridSelectRowPostsTheRowClick) {
  show("<button id=pick>pick</button>"
       "<table id=list fixedrows=1><tr id=head><th>MAC</th></tr>"
       "<tr id=r1><td>1</td></tr><tr id=r2><td>2</td></tr><tr id=r3><td>3</td></tr></table>");
  htmlayout::dom::element row;
  EXPECT_FALSE(selGridCurrentRow(find("#list"), row));
  EXPECT_FALSE(row);

  g_seen.selectOnPick = true;
  ASSERT_EQ(HTMLayoutTestClick(find("#pick")), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  std::vector<std::string> order;
  for (const std::string& e : g_seen.events)
    if (e.rfind("0:pick", 0) == 0 || e.rfind("82:", 0) == 0 || e == "pick returned") order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"0:pick:pick", "pick returned", "82:list:r3"}));
  ASSERT_TRUE(selGridCurrentRow(find("#list"), row));
  EXPECT_EQ(row.get(), find("#r3"));

  // from outside any handler: nothing until the queue runs
  g_seen.events.clear();
  selGridSelectRow(find("#r1"));
  EXPECT_EQ(count(g_seen.events, "82:"), 0);
  HTMLayoutTestPump(g_window);
  EXPECT_EQ(g_seen.events, std::vector<std::string>{"82:list:r1"});
  // the header row is no data row
  selGridSelectRow(find("#head"));
  ASSERT_TRUE(selGridCurrentRow(find("#list"), row));
  EXPECT_EQ(row.get(), find("#r1"));
}

// A double click on a sel_dclk element goes no further: its grid sends no
// row double click; elsewhere in the row it does.
TEST_F(PageHost, SelDclkStopsTheDoubleClick) {
  show("<table id=list><tr id=r1><td id=plain>plain</td><td><span id=dc class=dclk>stop</span></td></tr></table>");
  ASSERT_EQ(HTMLayoutTestDoubleClick(find("#plain")), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  EXPECT_EQ(count(g_seen.events, "83:list:r1"), 1);
  g_seen.events.clear();
  ASSERT_EQ(HTMLayoutTestDoubleClick(find("#dc")), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  EXPECT_EQ(count(g_seen.events, "83:"), 0);
}

// The ink in a rectangle of the window's client area as shown on the screen.
int inkIn(const screen::Image& shot, const RECT& r) {
  return shot.count(r, [](COLORREF c) {
    return c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128;
  });
}

// A long path keeps its end and loses its middle inside the element's box:
// ink inside the box, none beyond its right edge.
TEST_F(PageHost, PathBehaviorDrawsInsideTheBox) {
  show("<div id=p class=path style=\"width:150px; height:20px; white-space:nowrap; color:black\">"
       "C:\\Program_Files\\Velkor\\Bin\\skin\\images\\very\\long\\folder\\name\\file.txt</div>");
  RedrawWindow(g_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HTMLayoutTestPump(g_window);
  const RECT box = where(find("#p"));
  ASSERT_GT(box.right - box.left, 100);
  const screen::Image shot = screen::capture(g_window);
  EXPECT_GT(inkIn(shot, box), 20);
  EXPECT_EQ(inkIn(shot, RECT{box.right + 2, box.top, box.right + 300, box.bottom}), 0);
}

// A logview widget gets the log view's child window; other widgets none.
TEST_F(PageHost, LogViewControl) {
  LoggingRegisterClass();
  show("<widget id=log type=logview style=\"width:200px; height:80px\"></widget><widget id=other type=other></widget>");
  HWND child = nullptr;
  HTMLayoutGetElementHwnd(find("#log"), &child, 0);
  EXPECT_NE(child, g_window);
  EXPECT_EQ(child, g_logViewWindow);
  EXPECT_EQ(GetParent(child), g_window);
  HTMLayoutGetElementHwnd(find("#other"), &child, 0);
  EXPECT_EQ(child, g_window);
}

// ---- element helpers -------------------------------------------------------------------------------

TEST_F(PageHost, FindAllKeepsItsElements) {
  show("<ul id=list><li id=template>a</li><li id=other>b</li><li id=template>c</li></ul>");
  find_all_to_vector found;
  found.find(htmlayout::dom::element::root_element(g_window), "li#%s", "template");
  ASSERT_EQ(found.elements.size(), 2u);
  // the page goes; the handles the search took stay readable
  show("<p>another page</p>");
  EXPECT_EQ(found.elements[0].text(), "a");
  EXPECT_EQ(found.elements[1].text(), "c");

  HELEMENT list = nullptr;
  show("<ul id=list><li>a</li><li>b</li></ul><p id=empty></p>");
  list = find("#list");
  clearElementContent(list);
  EXPECT_EQ(htmlayout::dom::element(list).children_count(), 0u);
  clearElementContent(find("#empty"));
  clearElementContent(nullptr);
}

// Data put into a page shows as text: no element, no request, no link.
TEST_F(PageHost, EscapedTextStaysText) {
  const std::string hostile = "<img id=bad src=\"a.htm\">&\"'";
  EXPECT_EQ(escapeHtmlText(hostile), "&lt;img id=bad src=&quot;a.htm&quot;&gt;&amp;&quot;&#39;");
  EXPECT_EQ(escapeHtmlText(u"терм<\"'>&"), u"терм&lt;&quot;&#39;&gt;&amp;");
  EXPECT_EQ(escapeHtmlText(std::string()), "");

  show("<table><tr><td id=cell></td></tr></table>");
  htmlayout::dom::element cell(find("#cell"));
  ASSERT_EQ(cell.set_html(escapeHtmlText(hostile)), HLDOM_OK);
  const std::string attribute = "<input id=\"field2\" value=\"" + escapeHtmlText(hostile) + "\">";
  ASSERT_EQ(cell.set_html(attribute, SIH_APPEND_AFTER_LAST), HLDOM_OK);
  HTMLayoutTestPump(g_window);
  EXPECT_EQ(find("#bad"), nullptr);
  EXPECT_EQ(htmlayout::dom::element(find("#field2")).attribute("value"), hostile);
  EXPECT_TRUE(g_seen.shell.empty());
  EXPECT_TRUE(g_seen.boxes.empty());
}

}  // namespace
