// The C++ layer page code uses (htmlayout.hpp): behaviors registered by name
// and routed through the host callback, element handles that keep their
// element, searches, and engine timers.
#include "htmlayout.hpp"

#include <cstring>

#include "test_util.h"

using namespace hl;
using namespace hltest;
namespace dom = htmlayout::dom;

namespace {

// Makes a distinct handle value with no real window behind it. Each test takes its own number, so
// their pages do not meet: fakeWindow(3) is 0x20003.
HL_HWND fakeWindow(uintptr_t n) { return reinterpret_cast<HL_HWND>(0x20000 + n); }

// The length is passed in bytes without the terminating zero. A second load on the same handle
// replaces the page, which several tests below rely on.
void load(HL_HWND hwnd, const char* page) { HTMLayoutLoadHtml(hwnd, page, static_cast<uint32_t>(std::strlen(page))); }

// Host callback that reacts to the attach request alone and returns 0 for every code. The request
// is handed to the wrapper, which finds the handler object by behavior name.
uint32_t HLCALL attachOnly(HL_NMHDR* nm, void*) {
  if (nm->code == HLN_ATTACH_BEHAVIOR) htmlayout::behavior::attach(reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(nm));
  return 0;
}

// A press-and-release button the way the program's `command` behavior works.
struct Command : htmlayout::behavior {
  // The object must exist before a page that names the behavior is loaded, because attaching
  // happens during the load.
  Command() : behavior(HANDLE_MOUSE, "command") {}
  std::vector<std::string> log;
  void attached(HELEMENT he) override { log.push_back("attach " + dom::element(he).attribute("id")); }
  void detached(HELEMENT he) override { log.push_back("detach " + dom::element(he).attribute("id")); }
  // Works in two steps, with STATE_CURRENT on the element as the memory of the press. The commands
  // are compared whole, so an event carrying an extra flag such as SINKING matches neither branch
  // and returns false.
  bool handle_mouse(HELEMENT he, HL_MOUSE_PARAMS& p) override {
    dom::element e(he);
    if (p.cmd == MOUSE_DOWN) {
      // With the mouse captured, the release comes back to this element even when the pointer has
      // left it by then.
      e.set_capture();
      e.set_state(STATE_CURRENT);
      return true;
    }
    // Done before the state is looked at, so a release without a remembered press still gives up
    // the capture.
    if (p.cmd == MOUSE_UP) HTMLayoutReleaseCapture(e.get_element_hwnd());
    if (p.cmd == MOUSE_UP && e.get_state(STATE_CURRENT)) {
      // The second argument holds the bits to clear. Clearing the mark makes one press give one
      // command; a further release finds no mark and returns false.
      e.set_state(0, STATE_CURRENT);
      log.push_back("command " + e.attribute("id"));
      return true;
    }
    return false;
  }
};

// The program's grid beside the engine's one of the same name.
struct SelGrid : htmlayout::behavior {
  SelGrid() : behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_METHOD_CALL, "sel-grid") {}
  std::vector<std::string> log;
  bool handle_event(HELEMENT, HL_BEHAVIOR_EVENT_PARAMS& p) override {
    // Skipping the sinking pass keeps one click from being logged twice, and masking HANDLED out
    // lets a click that another handler already took still count.
    if (!(p.cmd & SINKING) && (p.cmd & ~HANDLED) == TABLE_ROW_CLICK) log.push_back("row " + dom::element(p.he).attribute("id"));
    return false;
  }
  // Logs any method that reaches it but claims only 0x1FF, so other methods are left to other
  // handlers.
  bool handle_method_call(HELEMENT, HL_METHOD_PARAMS& p) override {
    log.push_back("method " + std::to_string(p.methodID));
    return p.methodID == 0x1FF;
  }
};

TEST(CppLayer, RegisteredBehaviorsRunBesideTheEnginesOwn) {
  Command command;
  SelGrid grid;
  const HL_HWND hwnd = fakeWindow(1);
  // Set before the load, since the attach requests come while the page loads: the log is checked
  // right after it, with no pump between.
  HTMLayoutSetCallback(hwnd, attachOnly, nullptr);
  load(hwnd,
       "<style>#go,#off{behavior:command} table{behavior:sel-grid} #x{behavior:unknown-one}</style>"
       "<button id=go>Go</button><div id=off>off</div><p id=x>x</p>"
       "<table id=t><tr id=r1><td>1</td></tr><tr id=r2><td>2</td></tr></table>");
  // Attached in document order. The paragraph's behavior has no registered object, so it adds no
  // entry and does not stop the load.
  EXPECT_EQ(command.log, (std::vector<std::string>{"attach go", "attach off"}));
  EXPECT_EQ(htmlayout::behavior::find("unknown-one"), nullptr);

  const dom::element root = dom::element::root_element(hwnd);
  const dom::element go = root.find_first("#go");
  ASSERT_TRUE(go);
  EXPECT_EQ(HTMLayoutTestClick(go), HLDOM_OK);
  EXPECT_EQ(command.log.back(), "command go");
  EXPECT_FALSE(go.get_state(STATE_CURRENT));

  // the engine's grid still selects; the program's one hears the posted row
  // click after the caller returned, and adds a method of its own
  const dom::element table = root.find_first("table");
  const dom::element r2 = table.find_first("#r2");
  // The engine's grid answers this call, so no "method" entry appears in the program's log. The
  // row click it causes is only posted, hence the log stays empty until the pump below.
  HL_ELEMENT_METHOD_PARAMS select{GRID_SELECT_ROW, 0, r2};
  EXPECT_TRUE(table.call_behavior_method(reinterpret_cast<HL_METHOD_PARAMS*>(&select)));
  EXPECT_TRUE(grid.log.empty());
  HTMLayoutTestPump(hwnd);
  EXPECT_EQ(grid.log, std::vector<std::string>{"row r2"});
  // The element starts as null and is filled in by the call, so the same struct carries both
  // question and answer.
  HL_ELEMENT_METHOD_PARAMS current{GRID_CURRENT_ROW, 0, nullptr};
  EXPECT_TRUE(table.call_behavior_method(reinterpret_cast<HL_METHOD_PARAMS*>(&current)));
  EXPECT_EQ(current.element, r2.get());
  // 0x1FF is 511 in decimal, the number the log shows.
  HL_METHOD_PARAMS own{0x1FF};
  EXPECT_TRUE(table.call_behavior_method(&own));
  EXPECT_EQ(grid.log.back(), "method 511");

  // a new page detaches the old one's behaviors
  load(hwnd, "<p>empty</p>");
  EXPECT_EQ(command.log.back(), "detach off");
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

TEST(CppLayer, HandlesKeepTheirElementsAndSearchesFormatSelectors) {
  const HL_HWND hwnd = fakeWindow(2);
  load(hwnd, "<ul id=list><li id=a class=on>A</li><li id=b>B</li><li id=c class=on>C</li></ul>");
  dom::element root = dom::element::root_element(hwnd);
  dom::find_all_to_vector found;
  // The format arguments build "li.on", which matches a and c but not b, so two elements are
  // collected.
  EXPECT_EQ(dom::select_elements(root, &found, "li.%s", "on"), HLDOM_OK);
  ASSERT_EQ(found.elements.size(), 2u);
  const dom::element a = found.elements[0];
  EXPECT_EQ(a.attribute("id"), "a");
  EXPECT_EQ(a.text(), "A");

  // attributes, text, markup and states through the wrapper
  a.set_attribute("title", std::string_view("Терминал"));
  // Written as a narrow string and read back as UTF-16, so the comparison also covers the
  // conversion; attribute() is the narrow counterpart.
  EXPECT_EQ(a.get_attribute("title"), u"Терминал");
  EXPECT_TRUE(a.has_attribute("title"));
  a.remove_attribute("title");
  EXPECT_FALSE(a.has_attribute("title"));
  const dom::element list = root.find_first("#list");
  list.set_html("<li id=d>D</li>", SIH_APPEND_AFTER_LAST);
  EXPECT_EQ(list.children_count(), 4u);
  EXPECT_EQ(list.child(3).attribute("id"), "d");
  EXPECT_EQ(list.child(3).parent(), list);
  a.set_state(STATE_CHECKED);
  EXPECT_TRUE(a.get_state(STATE_CHECKED));

  // created elements and held ones outlive their place in the page
  dom::element made = dom::element::create("li", "E");
  EXPECT_EQ(list.append(made), HLDOM_OK);
  EXPECT_EQ(list.children_count(), 5u);
  // Replaces the whole document while a, made, list and root still hold elements of the old one.
  // They stay readable, but a search from the old root cannot see the new page.
  load(hwnd, "<p id=new>new</p>");
  EXPECT_EQ(a.attribute("id"), "a");
  EXPECT_EQ(made.text(), "E");
  EXPECT_FALSE(root.find_first("#new"));  // the old root is detached now
  EXPECT_TRUE(dom::element::root_element(hwnd).find_first("#new"));
  list.clear();
  EXPECT_EQ(list.children_count(), 0u);
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

// Time stands still unless a test moves t, which makes the due times below exact to the
// millisecond.
struct Clock : Platform {
  uint64_t t = 1000;
  uint64_t now() override { return t; }
};

struct Ticker : htmlayout::event_handler {
  Ticker() : event_handler(HANDLE_TIMER) {}
  std::vector<std::string> log;
  int keepFor = 1000;  // answers handled this many times
  bool handle_timer(HELEMENT he, HL_TIMER_PARAMS& p) override {
    log.push_back(dom::element(he).attribute("id") + ":" + std::to_string(p.timerId));
    // The tick is logged before this answer, so a refused one still shows. The count drops first:
    // keepFor 1 gives one handled tick, while 0 becomes -1 and refuses at once.
    return --keepFor >= 0;
  }
};

// The steps build on each other: each goes on from the clock and timers the one before left, so
// they cannot be reordered or removed alone.
TEST(CppLayer, TimersFireWhileHandledAndEndWithTheirElement) {
  struct Step {
    const char* what;
    std::function<void(dom::element&, Ticker&, HL_HWND)> change;
    // Milliseconds added to the clock after the change has run and before the timers are run once.
    uint64_t advance;
    std::vector<std::string> fired;
  };
  const HL_HWND hwnd = fakeWindow(3);
  // Timer 7 starts at 1000 with 100 ms: silent at 1099, it fires at 1100 and once at 1430 despite
  // the periods missed. Restarted there with 200 ms it is due at 1630, so 1530 is silent. Timer 8,
  // started at 1530 with 50 ms, has passed two periods by 1630 yet ticks once, listed after 7.
  const std::vector<Step> steps = {
      {"nothing is due yet", [](dom::element&, Ticker&, HL_HWND) {}, 99, {}},
      {"the first period", [](dom::element&, Ticker&, HL_HWND) {}, 1, {"a:7"}},
      {"a late window gets one tick", [](dom::element&, Ticker&, HL_HWND) {}, 330, {"a:7"}},
      {"restarting counts from now",
       [](dom::element& a, Ticker&, HL_HWND) { a.start_timer(200, 7); }, 100, {}},
      {"two ids run side by side",
       [](dom::element& a, Ticker&, HL_HWND) { a.start_timer(50, 8); }, 100, {"a:7", "a:8"}},
      {"0 ms stops one", [](dom::element& a, Ticker&, HL_HWND) { a.stop_timer(8); }, 200, {"a:7"}},
      {"unhandled stops it", [](dom::element&, Ticker& t, HL_HWND) { t.keepFor = 0; }, 200, {"a:7"}},
      {"and it stays stopped", [](dom::element&, Ticker&, HL_HWND) {}, 500, {}},
      {"a deleted element's timer ends",
       [](dom::element& a, Ticker& t, HL_HWND) {
         t.keepFor = 1000;
         a.start_timer(10, 1);
         a.destroy();
       },
       100, {}},
      {"a new page ends the old page's timers",
       [](dom::element&, Ticker& t, HL_HWND h) {
         dom::element b = dom::element::root_element(h).find_first("#b");
         // Without the handler on b an empty log would prove nothing, as b's ticks would go
         // unrecorded.
         t.attach(b);
         b.start_timer(10, 2);
         load(h, "<p>next</p>");
       },
       100, {}},
  };
  load(hwnd, "<div id=a>a</div><div id=b>b</div>");
  Clock clock;
  View* v = View::find(hwnd);
  // Installed before the first timer starts, so that its due time is counted on the fake clock.
  v->setPlatform(&clock);
  Ticker ticker;
  dom::element a = dom::element::root_element(hwnd).find_first("#a");
  ticker.attach(a);
  EXPECT_EQ(a.start_timer(100, 7), HLDOM_OK);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ticker.log.clear();
    s.change(a, ticker, hwnd);
    clock.t += s.advance;
    v->runTimers(clock.t);
    EXPECT_EQ(ticker.log, s.fired);
  }
  // The largest value means no timer is pending: those of the deleted element and the old page are
  // gone, not merely silent.
  EXPECT_EQ(v->nextTimer(), UINT64_MAX);
  // The handle still holds its element, but that element was destroyed in a step above and is in
  // no document; a null handle gets a different error.
  EXPECT_EQ(a.start_timer(10, 1), HLDOM_PASSIVE_HANDLE);
  EXPECT_EQ(HTMLayoutSetTimer(nullptr, 10, 1), HLDOM_INVALID_HANDLE);
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

}  // namespace

namespace {

// The program's `command` behavior on the column menu's button: the skin's
// `.command` rule must not cost the button its menu, and the check boxes in
// the menu must still toggle although the button captures the mouse.
TEST(CppLayer, CommandButtonsKeepTheirMenuAndItsCheckBoxes) {
  Command command;
  const HL_HWND hwnd = fakeWindow(4);
  HTMLayoutSetCallback(hwnd, attachOnly, nullptr);
  std::vector<std::string> clicks;
  load(hwnd,
       "<style>.command { behavior: command }</style>"
       "<button class=\"command mainbutton menubutton\" type=\"menu\" id=\"menu_terminals\">&nbsp;"
       "<menu class=\"checkmenu\" style=\"text-align:left\">"
       "<li><button type=\"checkbox\" style=\"outline-style:none;\" id=\"showMAC\" checked>MAC</button></li>"
       "<li><button type=\"checkbox\" style=\"outline-style:none;\" id=\"showHost\">Host</button></li>"
       "</menu></button><p id=away>x</p>");
  View* v = View::find(hwnd);
  std::vector<Seen> log;
  recordWindow(v, &log, HANDLE_BEHAVIOR_EVENT);
  const dom::element root = dom::element::root_element(hwnd);
  const dom::element button = root.find_first("#menu_terminals");
  const dom::element menu = button.find_first("menu");
  EXPECT_EQ(HTMLayoutTestClick(button), HLDOM_OK);
  EXPECT_TRUE(menu.get_state(STATE_POPUP));
  // These clicks land inside the button that owns the menu. One box starts checked and the other
  // not, so both directions of the toggle are covered.
  EXPECT_EQ(HTMLayoutTestClick(root.find_first("#showMAC")), HLDOM_OK);
  EXPECT_EQ(HTMLayoutTestClick(root.find_first("#showHost")), HLDOM_OK);
  EXPECT_FALSE(root.find_first("#showMAC").get_state(STATE_CHECKED));
  EXPECT_TRUE(root.find_first("#showHost").get_state(STATE_CHECKED));
  EXPECT_TRUE(menu.get_state(STATE_POPUP));
  std::vector<std::string> seen;
  // Keeps entries that begin with "0:", the clicks, and drops state changes and popup events. A
  // code such as "10:" does not pass, because the match must be at position 0.
  for (const std::string& e : behaviorEvents(log))
    if (e.rfind("0:", 0) == 0) seen.push_back(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:showMAC:showMAC", "0:showHost:showHost"}));
  EXPECT_EQ(HTMLayoutTestClick(root.find_first("#away")), HLDOM_OK);
  EXPECT_FALSE(menu.get_state(STATE_POPUP));
  // the program's command record still goes out for the button itself
  EXPECT_NE(std::find(command.log.begin(), command.log.end(), "command menu_terminals"), command.log.end());
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

}  // namespace

namespace {

// A test drives a dialog whose page loads inside the program's own call:
// the page hook sees every load, and the steps it posts run from the
// window's message loop, in order, after the call that loaded the page.
TEST(CppLayer, PageHookAndStepsPostedIntoTheWindowsLoop) {
  struct Script {
    std::vector<std::string> log;
  } script;
  // The hook is not tied to a window and takes a plain function with a pointer, so the lambdas
  // capture nothing and reach the log through p.
  HTMLayoutTestOnPageLoaded(
      [](HL_HWND hwnd, void* p) {
        auto* s = static_cast<Script*>(p);
        s->log.push_back("loaded " + dom::element::root_element(hwnd).find_first("p").attribute("id"));
        HTMLayoutTestPostStep(
            hwnd, [](HL_HWND h, void* q) { static_cast<Script*>(q)->log.push_back("step 1 in " + dom::element::root_element(h).find_first("p").attribute("id")); },
            p);
        HTMLayoutTestPostStep(hwnd, [](HL_HWND, void* q) { static_cast<Script*>(q)->log.push_back("step 2"); }, p);
      },
      &script);
  const HL_HWND hwnd = fakeWindow(5);
  load(hwnd, "<p id=first>1</p>");
  // The hook ran inside the load, but the two steps it posted wait for the pump.
  EXPECT_EQ(script.log, std::vector<std::string>{"loaded first"});
  HTMLayoutTestPump(hwnd);
  EXPECT_EQ(script.log, (std::vector<std::string>{"loaded first", "step 1 in first", "step 2"}));
  // steps of a page replaced before they ran are dropped with it
  script.log.clear();
  load(hwnd, "<p id=second>2</p>");
  // Removed before the third load, so that page logs nothing and posts no steps, and before
  // script, which the hook points to, goes out of scope.
  HTMLayoutTestOnPageLoaded(nullptr, nullptr);
  load(hwnd, "<p id=third>3</p>");
  HTMLayoutTestPump(hwnd);
  // Had the second page's steps survived, "step 1 in third" and "step 2" would follow here.
  EXPECT_EQ(script.log, std::vector<std::string>{"loaded second"});
  // No page was ever loaded under number 99, so there is no window to post to.
  EXPECT_EQ(HTMLayoutTestPostStep(fakeWindow(99), [](HL_HWND, void*) {}, nullptr), HLDOM_INVALID_HWND);
  HTMLayoutProcND(hwnd, 0x0082, 0, 0, nullptr);
}

}  // namespace
