// Event dispatch: the sinking and bubbling passes, the HANDLED flag, posted
// events, and handlers that reload the page, delete their own element or
// destroy the window in the middle of a dispatch.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// The ids are what the tests look elements up by, and they also appear in the expected event
// strings. With fixedrows=1 the first row, head, is a header that the grid refuses to select, so
// row1 and row2 are the selectable ones.
const char* kGridPage =
    "<style>table { behavior: grid } </style>"
    "<div id=outer><button id=btn>Go</button>"
    "<table id=list fixedrows=1><tr id=head><th>H</th></tr><tr id=row1><td id=c1>a</td></tr><tr id=row2><td>b</td></tr></table></div>";

// Four recorders sit on the path from the window down to the button, so a single click must
// produce eight entries: four going down, then the same four in reverse.
TEST(Events, SinkingThenBubblingWithTheWindowOutermost) {
  Page page(kGridPage);
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  recordElement(page.find("body"), &log, HANDLE_BEHAVIOR_EVENT);
  recordElement(page.find("#outer"), &log, HANDLE_BEHAVIOR_EVENT);
  recordElement(page.find("#btn"), &log, HANDLE_BEHAVIOR_EVENT);
  ASSERT_TRUE(page.driver.click(page.find("#btn")));
  std::vector<std::string> order;
  // Each entry becomes a name, v for sinking or ^ for bubbling, and the low byte of the code.
  // Masking with 0xFF strips the SINKING bit, so the outer div's two entries read outerv0 and
  // outer^0.
  for (const Seen& s : log) order.push_back(s.who + ((s.cmd & SINKING) ? "v" : "^") + std::to_string(s.cmd & 0xFF));
  const std::vector<std::string> expected = {"windowv0", "bodyv0", "outerv0", "btnv0",
                                             "btn^0",    "outer^0", "body^0", "window^0"};
  EXPECT_EQ(order, expected);
  // The target stays the clicked button at each stop; it does not change to the element whose
  // handler is running.
  for (const Seen& s : log) EXPECT_EQ(s.target, "btn");
}

TEST(Events, HandledKeepsBubblingWithTheFlag) {
  Page page(kGridPage);
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  // The div answers handled on the way up, yet the window still receives the click. The h in the
  // expected string is the HANDLED flag it arrives with.
  recordElement(page.find("#outer"), &log, HANDLE_BEHAVIOR_EVENT)->handleCodes = {BUTTON_CLICK};
  page.driver.click(page.find("#btn"));
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"0h:btn:btn"});
  // A handler that answers handled in the sinking pass marks the rest too.
  log.clear();
  recordElement(page.find("body"), &log, HANDLE_BEHAVIOR_EVENT)->handleCodes = {BUTTON_CLICK | SINKING};
  page.driver.click(page.find("#btn"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().who, "window");
  // The exact comparison also proves that the last entry belongs to the bubbling pass, since a
  // leftover SINKING bit would make it fail.
  EXPECT_EQ(log.back().cmd, uint32_t(BUTTON_CLICK | HANDLED));
}

TEST(Events, RowSelectionPostsTheRowClickAfterTheCallerReturns) {
  Page page(kGridPage);
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  Element* table = page.find("#list");
  // Starts out true so that the check after the click also fails if the handler never runs.
  bool sawClickInside = true;
  win->onEvent = [&](const Seen& s) {
    // An exact match skips the sinking copy of the click, so the row is selected once, during
    // bubbling.
    if (s.cmd != BUTTON_CLICK) return false;
    HL_ELEMENT_METHOD_PARAMS m{GRID_SELECT_ROW, 0, toH(page.find("#row2"))};
    EXPECT_TRUE(page.view->callMethod(table, reinterpret_cast<HL_METHOD_PARAMS*>(&m)));
    // rfind with position 0 is a starts-with test: it asks whether the newest window event is
    // already the row click, code 82, while the selecting call has only just returned.
    sawClickInside = !behaviorEvents(log).empty() && behaviorEvents(log).back().rfind("82", 0) == 0;
    return true;
  };
  page.driver.click(page.find("#btn"));
  EXPECT_FALSE(sawClickInside);
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"0:btn:btn"});
  // The row click is still queued after the whole button click has finished; only pump() delivers
  // it, and its return value counts that one event.
  EXPECT_EQ(page.view->pendingPosted(), 1u);
  EXPECT_EQ(page.driver.pump(), 1u);
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"0:btn:btn", "82:list:row2"}));
  EXPECT_TRUE(page.find("#row2")->state & STATE_CURRENT);
  // Here the element field is an output: it goes in null and the grid fills in the current row.
  HL_ELEMENT_METHOD_PARAMS cur{GRID_CURRENT_ROW, 0, nullptr};
  EXPECT_TRUE(page.view->callMethod(table, reinterpret_cast<HL_METHOD_PARAMS*>(&cur)));
  EXPECT_EQ(fromH(cur.element), page.find("#row2"));
  // The header row cannot be selected; a mouse press on a row posts the
  // same event; a double click posts its own.
  HL_ELEMENT_METHOD_PARAMS head{GRID_SELECT_ROW, 0, toH(page.find("#head"))};
  EXPECT_FALSE(page.view->callMethod(table, reinterpret_cast<HL_METHOD_PARAMS*>(&head)));
  log.clear();
  page.driver.doubleClick(page.find("#c1"));
  page.driver.pump();
  // The press lands on cell c1, but both events name its row as the source. Selecting row1 also
  // takes the current state away from row2.
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"82:list:row1", "83:list:row1"}));
  EXPECT_FALSE(page.find("#row2")->state & STATE_CURRENT);
}

TEST(Events, PostedEventsOfRemovedElementsAreDropped) {
  Page page(kGridPage);
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  // Both events are queued while their elements are still in the page, so the removal happens
  // between posting and delivery. The second event shows that dropping one does not stop the rest
  // of the queue.
  page.view->postEvent(page.find("#row1"), FIRST_APPLICATION_EVENT_CODE, nullptr, 0);
  page.view->postEvent(page.find("#btn"), FIRST_APPLICATION_EVENT_CODE + 1, nullptr, 7);
  View::remove(page.find("#row1"));
  page.driver.pump();
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"101:btn:-"});
}

TEST(Events, ReloadInsideAHandlerStopsTheOldDispatch) {
  Page page(kGridPage);
  std::vector<Seen> log;
  auto outer = recordElement(page.find("#outer"), &log, HANDLE_BEHAVIOR_EVENT);
  recordElement(page.find("body"), &log, HANDLE_BEHAVIOR_EVENT);
  auto win = recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  // The reference keeps the old button readable after the reload has taken it out of the page; a
  // plain pointer would give no such guarantee.
  ElementRef oldButton(page.find("#btn"));
  outer->onEvent = [&](const Seen& s) {
    // The reload runs in the bubbling pass, after the button but before body and the window have
    // had their turn.
    if (s.cmd == BUTTON_CLICK) page.view->loadUtf8("<p id=fresh>new page</p>");
    return false;
  };
  page.driver.click(oldButton.get());
  // body and the window never saw the bubbling click of the old page
  EXPECT_EQ(behaviorEvents(log, "body"), std::vector<std::string>{});
  EXPECT_EQ(behaviorEvents(log, "window"), std::vector<std::string>{});
  EXPECT_NE(page.find("#fresh"), nullptr);
  EXPECT_FALSE(oldButton->attached());
  EXPECT_EQ(oldButton->attrOr("id"), "btn");  // the old handle still reads
  // A click on an element that is no longer attached is refused instead of reaching the new page.
  EXPECT_FALSE(page.driver.click(oldButton.get()));
  // The window handler stays with the window and gets the new page's events.
  log.clear();
  page.view->loadUtf8("<button id=again>x</button>");
  page.driver.click(page.find("#again"));
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"0:again:again"});
}

TEST(Events, AHandlerMayDeleteItsOwnElement) {
  Page page(kGridPage);
  std::vector<Seen> log;
  auto own = recordElement(page.find("#btn"), &log, HANDLE_BEHAVIOR_EVENT);
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  // This plain pointer holds no reference, so after the click the test looks the id up again and
  // does not touch btn.
  Element* btn = page.find("#btn");
  own->onEvent = [&](const Seen& s) {
    if (s.cmd == BUTTON_CLICK) View::remove(btn);
    return false;
  };
  page.driver.click(btn);
  EXPECT_EQ(page.find("#btn"), nullptr);
  // the ancestors and the window still get the bubbling event
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"0:btn:btn"});
}

TEST(Events, DestroyingTheWindowInsideAHandler) {
  // The view is created by hand because the handler itself ends its life; v must not be used once
  // the click has returned.
  View* v = View::create(nullptr);
  v->loadUtf8(kGridPage);
  Driver driver(v);
  std::vector<Seen> log;
  auto outer = recordElement(driver.find("#outer"), &log, HANDLE_BEHAVIOR_EVENT);
  recordWindow(v, &log, HANDLE_BEHAVIOR_EVENT);
  ElementRef btn(driver.find("#btn"));
  // This event is still waiting when the window is destroyed, and the empty log at the end shows
  // that it is not delivered either.
  v->postEvent(btn.get(), FIRST_APPLICATION_EVENT_CODE, nullptr, 0);
  outer->onEvent = [&](const Seen& s) {
    if (s.cmd == BUTTON_CLICK) v->destroy();  // the last use goes when the dispatch unwinds
    return false;
  };
  driver.click(btn.get());
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{});
  EXPECT_FALSE(btn->attached());
}

TEST(Events, DisabledSubtreeGetsNoInput) {
  Page page("<div id=d><button id=b>x</button><input id=i filter=\"0~9\"></div>");
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT | HANDLE_MOUSE);
  // Only the container is disabled, so both children must take the state from their ancestor. The
  // second argument sets bits and the third clears them, as the later call does to enable it
  // again.
  View::setState(page.find("#d"), STATE_DISABLED, 0);
  EXPECT_FALSE(page.driver.click(page.find("#b")));
  // Sends the press and release straight to the view, so the refusal is checked there as well and
  // not only through the driver's click.
  page.view->mouseInput(MOUSE_DOWN, page.find("#b"), MAIN_MOUSE_BUTTON, 0);
  page.view->mouseInput(MOUSE_UP, page.find("#b"), MAIN_MOUSE_BUTTON, 0);
  // The digits fit the input's 0~9 filter, so the value stays empty because of the disabled state
  // and not because of the filter.
  EXPECT_FALSE(page.driver.type(page.find("#i"), "12"));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(View::getValue(page.find("#i")), "");
  View::setState(page.find("#d"), 0, STATE_DISABLED);
  page.driver.click(page.find("#b"));
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"0:b:b"});
}

TEST(Events, KeysGoToTheFocusAndAnEditKeepsItsUndoKey) {
  Page page("<plaintext id=t>abc</plaintext><p id=p>x</p>");
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_KEY);
  // Finds the newest bubbling key-down, ignoring HANDLED when matching but keeping it in the
  // result, so callers can tell whether the key was consumed.
  auto lastDown = [&] {
    // The index is tested before it is decremented, so the loop visits size-1 down to 0 and ends
    // at once on an empty log, without unsigned wraparound inside the body.
    for (size_t i = log.size(); i-- > 0;)
      if ((log[i].cmd & ~HANDLED) == KEY_DOWN && !(log[i].cmd & SINKING)) return log[i].cmd;
    // A value with all bits set equals neither result the test expects, so a missing key-down
    // fails the comparison.
    return ~0u;
  };
  // Typing first gives the undo something to revert: the text returns to abc.
  page.driver.type(page.find("#t"), "d");
  page.driver.key('Z', CONTROL_KEY_PRESSED);  // undo in the edit: the window sees it handled
  EXPECT_EQ(lastDown(), uint32_t(KEY_DOWN | HANDLED));
  EXPECT_EQ(View::getValue(page.find("#t")), "abc");
  page.view->setFocus(nullptr);
  page.driver.key('Z', CONTROL_KEY_PRESSED);
  EXPECT_EQ(lastDown(), uint32_t(KEY_DOWN));
  EXPECT_EQ(log.back().target, "");  // no focus: the root (html, no id) is the target
}

TEST(Events, FocusMovesWithClicks) {
  Page page("<input id=a><input id=b>");
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_FOCUS);
  page.driver.click(page.find("#a"));
  page.driver.click(page.find("#b"));
  std::vector<std::string> seen;
  for (const Seen& s : log)
    if (!(s.cmd & SINKING)) seen.push_back(std::to_string(s.cmd) + s.target);
  // The number is the focus code, 1 for gained and 0 for lost, followed by the target. Moving from
  // a to b reports the loss on a before the gain on b.
  EXPECT_EQ(seen, (std::vector<std::string>{"1a", "0a", "1b"}));
  EXPECT_EQ(page.view->focus(), page.find("#b"));
  EXPECT_TRUE(page.find("#b")->state & STATE_FOCUS);
  EXPECT_FALSE(page.find("#a")->state & STATE_FOCUS);
}

}  // namespace
