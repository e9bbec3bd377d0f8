// The exported calls over the core, as the program uses them: a window's
// engine, the host callback and its notifications, handles and use counts,
// attributes in UTF-16, texts and fragments in UTF-8.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// Each test passes its own number, so no two tests work on the same window's engine. The value is
// only a key and names no real window.
HL_HWND fakeWindow(uintptr_t n) { return reinterpret_cast<HL_HWND>(0x10000 + n); }

// What the callbacks record, for the tests to compare. The engine gets it as a raw pointer, as the
// callback's param and again as the behavior's tag, so it must outlive the window's engine.
struct Host {
  std::vector<std::string> behaviors, urls, controls;
  std::vector<uint32_t> codes;
  std::vector<std::string> mouse;
  // A made-up handle given out for the page's control; the test later looks for this same value in
  // the element and among the destroyed windows.
  HL_HWND child = reinterpret_cast<HL_HWND>(0x777);
};

// Notes only presses and releases, as the element's id followed by the command's number; other
// mouse commands would make the expected list depend on how a click is played. Returns 0 even for
// those it notes.
HL_BOOL HLCALL commandProc(void* tag, HELEMENT he, uint32_t group, void* params) {
  auto* host = static_cast<Host*>(tag);
  if (group == HANDLE_MOUSE) {
    auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
    if (p->cmd == MOUSE_DOWN || p->cmd == MOUSE_UP) host->mouse.push_back(idOf(he) + std::to_string(p->cmd));
  }
  return 0;
}

uint32_t HLCALL hostCallback(HL_NMHDR* nm, void* param) {
  auto* host = static_cast<Host*>(param);
  // Noted before the switch, so codes without a case count too and the last entry is the last
  // notification sent.
  host->codes.push_back(nm->code);
  switch (nm->code) {
    case HLN_ATTACH_BEHAVIOR: {
      auto* a = reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(nm);
      host->behaviors.push_back(a->behaviorName);
      // Only this name gets a procedure. For any other the fields stay as they came, and the name
      // is still recorded.
      if (std::string(a->behaviorName) == "command") {
        a->elementProc = commandProc;
        a->elementTag = host;
        a->elementEvents = HANDLE_MOUSE;
      }
      return 0;
    }
    case HLN_LOAD_DATA: {
      auto* l = reinterpret_cast<HL_NM_LOAD_DATA*>(nm);
      const std::string url = utf16ToUtf8(l->uri);
      host->urls.push_back(url + (l->dataType == HLRT_DATA_HTML ? " (link)" : ""));
      // The data is handed over from inside the request itself, before the callback returns; the
      // test then expects the resource to be there once loading is done.
      if (url == "res:ok.png") HTMLayoutDataReady(nm->hwnd, l->uri, "PNG", 3);
      return url.find(".htm") != std::string::npos ? LOAD_DISCARD : LOAD_OK;
    }
    case HLN_CREATE_CONTROL: {
      auto* c = reinterpret_cast<HL_NM_CREATE_CONTROL*>(nm);
      host->controls.push_back(fromH(c->element)->attrOr("type"));
      c->outControlHwnd = host->child;
      return 0;
    }
  }
  return 0;
}

// Replaces what the string held, so one string can serve several calls. The length is used rather
// than a terminating NUL.
void HLCALL collectA(const char* text, uint32_t length, void* param) { static_cast<std::string*>(param)->assign(text, length); }
void HLCALL collectW(const HL_WCHAR* text, uint32_t length, void* param) {
  static_cast<std::string*>(param)->assign(utf16ToUtf8(text, length));
}
// Each ElementRef holds a use of its element, so the list stays valid after the call. Returning 0
// lets the selection go on: the test gets both list items.
HL_BOOL HLCALL collectAll(HELEMENT he, void* param) {
  static_cast<std::vector<ElementRef>*>(param)->emplace_back(fromH(he));
  return 0;
}

// Notes the handle in place of destroying it, as the child window here does not exist.
struct DestroyCounter : Platform {
  std::vector<HL_HWND> destroyed;
  void destroyChildWindow(View&, Element*, HL_HWND child) override { destroyed.push_back(child); }
};

TEST(CApi, HostNotificationsAndThePageLife) {
  const HL_HWND hwnd = fakeWindow(1);
  Host host;
  HTMLayoutSetCallback(hwnd, hostCallback, &host);
  DestroyCounter platform;
  // Setting the callback has already created the engine, so find gives a view here. The platform
  // goes in before the page loads and its control is created.
  View::find(hwnd)->setPlatform(&platform);
  // Windows-1251 page: a Cyrillic label, images, a url() in a style, a
  // behavior the program supplies and one nobody knows, a log view.
  const std::string page =
      "<html><head><style>.command { behavior: button command } .x { behavior: no-such; foreground-image: url(edit-undo.png) }"
      "</style></head><body><button class=command id=save>\xD1\xEE\xF5\xF0\xE0\xED\xE8\xF2\xFC</button>"
      "<img src=\"images/x.png\"><img src=\"images/x.png\"><img src=res:ok.png><p class=x>p</p>"
      "<a id=help href=\"#dhcp\">?</a><WIDGET type=\"logview\" style=\"height:100%%\"></div></body></html>";
  ASSERT_TRUE(HTMLayoutLoadHtml(hwnd, page.data(), static_cast<uint32_t>(page.size())));
  // The host is asked about the engine's own behaviors too, and about the link's, which the page's
  // styles never name.
  EXPECT_EQ(host.behaviors, (std::vector<std::string>{"button", "command", "no-such", "hyperlink"}));
  // Two images share one address and it is asked for once: four uses, three requests.
  EXPECT_EQ(host.urls, (std::vector<std::string>{"images/x.png", "res:ok.png", "edit-undo.png"}));
  EXPECT_EQ(host.controls, std::vector<std::string>{"logview"});
  EXPECT_EQ(host.codes.back(), uint32_t(HLN_DOCUMENT_COMPLETE));
  ASSERT_NE(View::find(hwnd)->resource("res:ok.png"), nullptr);
  HELEMENT save = nullptr;
  ASSERT_EQ(HTMLayoutTestFind(hwnd, "button#save", &save), HLDOM_OK);
  std::string text;
  HTMLayoutGetElementText(save, collectA, &text);
  // Nine one-byte letters of the page come back as eighteen bytes of UTF-8.
  EXPECT_EQ(text, "\xD0\xA1\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C");
  // The host's behavior sees the mouse after the engine's button.
  std::vector<Seen> log;
  // Recording starts after the load, so the log holds only what the click brings about.
  recordWindow(View::find(hwnd), &log, HANDLE_BEHAVIOR_EVENT);
  EXPECT_EQ(HTMLayoutTestClick(save), HLDOM_OK);
  EXPECT_EQ(host.mouse, (std::vector<std::string>{"save4", "save3"}));
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"0:save:save"});
  // A followed link asks the host with the link's type.
  HELEMENT help = nullptr;
  HTMLayoutTestFind(hwnd, "a#help", &help);
  HTMLayoutTestClick(help);
  EXPECT_EQ(host.urls.back(), "#dhcp (link)");
  // The log view's window goes with the page.
  HELEMENT logview = nullptr;
  HTMLayoutTestFind(hwnd, "widget[type=logview]", &logview);
  HL_HWND child = nullptr;
  HTMLayoutGetElementHwnd(logview, &child, 0);
  EXPECT_EQ(child, host.child);
  HTMLayoutLoadHtml(hwnd, "<p>next</p>", 11);
  // Exactly one entry: loading the next page destroys the old control's window once, and through
  // the platform.
  EXPECT_EQ(platform.destroyed, std::vector<HL_HWND>{host.child});
  // WM_NCDESTROY ends the engine of the window.
  HL_BOOL handled = 1;
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, &handled);
  EXPECT_EQ(View::find(hwnd), nullptr);
  EXPECT_EQ(HTMLayoutTestPump(hwnd), HLDOM_INVALID_HWND);
}

TEST(CApi, ElementsAttributesTextsAndFragments) {
  const HL_HWND hwnd = fakeWindow(2);
  const char* page =
      "<table id=terminals_list fixedrows=1><tr><th>MAC</th></tr></table><ul id=l><li id=a>1</li><li id=b>2</li></ul>"
      "<input id=terminal_host maxLength=16 filter=\"0~9a~zA~Z._-\"><i id=\"terminal_ip\" />";
  ASSERT_TRUE(HTMLayoutLoadHtml(hwnd, page, static_cast<uint32_t>(strlen(page))));
  HELEMENT root = nullptr, table = nullptr, host = nullptr, ip = nullptr;
  HTMLayoutGetRootElement(hwnd, &root);
  HTMLayoutTestFind(hwnd, "table#terminals_list", &table);
  HTMLayoutTestFind(hwnd, "input#terminal_host", &host);
  HTMLayoutTestFind(hwnd, "i#terminal_ip", &ip);
  ASSERT_TRUE(root && table && host && ip);
  // Rows as UTF-8 fragments, after the last child; escaped texts stay texts.
  const std::string rows = "<tr tlgID=\"00:11\"><td id=\"host\">&lt;a&amp;&quot;b&gt;</td></tr>\n<tr tlgID=\"00:22\"><td>\xD0\xAF</td></tr>";
  ASSERT_EQ(HTMLayoutSetElementHtml(table, rows.data(), static_cast<uint32_t>(rows.size()), SIH_APPEND_AFTER_LAST), HLDOM_OK);
  uint32_t n = 0;
  HTMLayoutGetChildrenCount(table, &n);
  // The header row and the two added; the line break between the added rows is not counted.
  EXPECT_EQ(n, 3u);
  HELEMENT row1 = nullptr;
  HTMLayoutGetNthChild(table, 1, &row1);
  std::string value;
  // The name is found whatever its case: the markup wrote tlgID.
  EXPECT_EQ(HTMLayoutGetAttributeByName(row1, "TLGID", collectW, &value), HLDOM_OK);
  EXPECT_EQ(value, "00:11");
  EXPECT_EQ(HTMLayoutGetAttributeByName(row1, "missing", collectW, &value), HLDOM_OK_NOT_HANDLED);
  std::string text;
  HTMLayoutGetElementText(row1, collectA, &text);
  EXPECT_EQ(text, "<a&\"b>");
  // UTF-16 attribute values; a null value removes the attribute.
  const HL_WCHAR cls[] = {' ', 'e', 'r', 'r', 'o', 'r', '_', 'v', 'e', 'r', 0x42F, 0};
  HTMLayoutSetAttributeByName(row1, "class", cls);
  HTMLayoutGetAttributeByName(row1, "class", collectW, &value);
  EXPECT_EQ(value, " error_ver\xD0\xAF");
  HTMLayoutSetAttributeByName(row1, "class", nullptr);
  uint32_t attrs = 9;
  HTMLayoutGetAttributeCount(row1, &attrs);
  // Only tlgID is left. The count starts at 9 so that a call that wrote nothing would fail here.
  EXPECT_EQ(attrs, 1u);
  // Inner text of an input is its value; of an element it replaces the children.
  HTMLayoutSetElementText(host, "my-host", UINT32_MAX);
  HTMLayoutGetElementText(host, collectA, &text);
  EXPECT_EQ(text, "my-host");
  HTMLayoutSetElementText(ip, "10.0.0.5", 8);
  HTMLayoutGetElementHtml(ip, 1, collectA, &text);
  EXPECT_EQ(text, "<i id=\"terminal_ip\">10.0.0.5</i>");
  // The rows go with this call. No use was taken of row1, so it must not be touched from here on.
  HTMLayoutSetElementText(table, "", 0);
  HTMLayoutGetChildrenCount(table, &n);
  EXPECT_EQ(n, 0u);
  // Selection with use counts, as find_all_to_vector holds them.
  std::vector<ElementRef> found;
  EXPECT_EQ(HTMLayoutSelectElements(root, "ul#l > li", collectAll, &found), HLDOM_OK);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(HTMLayoutSelectElements(root, "ul[", collectAll, &found), HLDOM_INVALID_PARAMETER);
  HELEMENT parent = nullptr;
  HTMLayoutSelectParent(toH(found[1].get()), "ul#l", 0, &parent);
  EXPECT_EQ(idOf(parent), "l");
  HTMLayoutSelectParent(toH(found[1].get()), "li", 0, &parent);  // the element itself counts
  EXPECT_EQ(idOf(parent), "b");
  // Swap, delete: the deleted handle stays readable while it is used.
  EXPECT_EQ(HTMLayoutSwapElements(toH(found[0].get()), toH(found[1].get())), HLDOM_OK);
  HELEMENT firstItem = nullptr;
  // parent still held the item b from the lookup above; it becomes the list here, which the
  // insertion below relies on.
  HTMLayoutGetNthChild(parent = toH(found[0]->parent()), 0, &firstItem);
  EXPECT_EQ(idOf(firstItem), "b");
  HELEMENT b = toH(found[1].get());
  // Taken before found lets go of its references. Without it the deletion could free the element,
  // and the calls after it would read a dead handle.
  HTMLayout_UseElement(b);
  found.clear();
  EXPECT_EQ(HTMLayoutDeleteElement(b), HLDOM_OK);
  EXPECT_EQ(idOf(b), "b");
  EXPECT_EQ(HTMLayoutPostEvent(b, BUTTON_CLICK, nullptr, 0), HLDOM_PASSIVE_HANDLE);
  HL_METHOD_PARAMS click{DO_CLICK};
  EXPECT_EQ(HTMLayoutCallBehaviorMethod(b, &click), HLDOM_PASSIVE_HANDLE);
  HTMLayout_UnuseElement(b);
  // Created elements: the caller holds one use until it lets go.
  HELEMENT made = nullptr;
  ASSERT_EQ(HTMLayoutCreateElement("option", "10.0.0.9", &made), HLDOM_OK);
  // An index past the end appends: the list has one item left, and 99 makes the new one its
  // second.
  HTMLayoutInsertElement(made, parent, 99);
  // The list now keeps the element alive, so the creator's use can go.
  HTMLayout_UnuseElement(made);
  HTMLayoutGetChildrenCount(parent, &n);
  EXPECT_EQ(n, 2u);
  std::string dump;
  HTMLayoutTestDump(hwnd, collectA, &dump);
  EXPECT_NE(dump.find("option\n        \"10.0.0.9\""), std::string::npos) << dump;
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

TEST(CApi, PostedEventsRunFromTheWindowMessage) {
  const HL_HWND hwnd = fakeWindow(3);
  const char* page = "<style>table{behavior:sel-grid}</style><table id=t><tr id=r><td>x</td></tr></table>";
  HTMLayoutLoadHtml(hwnd, page, static_cast<uint32_t>(strlen(page)));
  std::vector<Seen> log;
  recordWindow(View::find(hwnd), &log, HANDLE_BEHAVIOR_EVENT);
  HELEMENT t = nullptr, r = nullptr;
  HTMLayoutTestFind(hwnd, "#t", &t);
  HTMLayoutTestFind(hwnd, "#r", &r);
  HL_ELEMENT_METHOD_PARAMS m{GRID_SELECT_ROW, 0, r};
  EXPECT_EQ(HTMLayoutCallBehaviorMethod(t, reinterpret_cast<HL_METHOD_PARAMS*>(&m)), HLDOM_OK);
  // The method only queues its event; nothing reaches the log until the window's message is
  // handled.
  EXPECT_TRUE(log.empty());
  HL_BOOL handled = 0;
  HTMLayoutProcND(hwnd, kWmPostedEvents, 0, 0, &handled);
  EXPECT_TRUE(handled);
  // The table comes first, then the row that was passed to the method.
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"82:t:r"});
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

}  // namespace
