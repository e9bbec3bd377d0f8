// The main page's events, routed by the id of the element involved.  Work
// that changes the page under the engine's feet (drops) is only posted
// here and done when the message comes back through the loop.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "errorBox.h"
#include "vkc/panels/panels.h"
#include "vkc/tools/tools.h"
#include "vkc/page/logView.h"
#include "vkc/window/mainWindow.h"
#include "vkc/page/pageHost.h"
#include "vkc/links/terminalCommands.h"
#include "vkc/page/versionSelect.h"
#include "vkc/links/vkcMessages.h"

// True between DRAG_ENTER and DRAG_LEAVE, both seen in onMainMouse. A button released while this
// is false never reaches onDrop.
bool g_dragging = false;
// The item a confirmed delete applies to, kept from onDrop until the posted WM_DELETE_TEMPLATE or
// WM_DELETE_CONNECTION is handled. There is one slot, so a later confirmed drop replaces the
// earlier element.
htmlayout::dom::element g_droppedElement;

namespace {

// A null element gives an empty string, which matches no route, so callers can pass an event's
// target without checking it first.
std::string idOf(HELEMENT he) { return he ? htmlayout::dom::element(he).attribute("id") : std::string(); }

// The element itself or one of its ancestors matches selector.
bool inside(HELEMENT he, const char* selector) {
  if (!he) return false;
  htmlayout::dom::element e(he);
  return static_cast<bool>(e.select_parent(selector));
}

// Compares only the first n characters: "Screen_Hidden2" matches the prefix "screen_hidden", while
// "screen" is too short and fails.
bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // This check keeps text[i] within the string in the loop below.
  if (text.size() < n) return false;
  // The casts matter because std::tolower is undefined for negative values, which a plain char can
  // hold for non-ASCII text.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The button routes pass 0 for reboot, 1 for shutdown and 2 for update. With no terminal selected
// the click does nothing, though its route still counts as handled.
void commandCurrentTerminal(int number) {
  if (!g_currentTerminal) return;
  sendTerminalCommand(g_mainWindow, number, g_currentTerminal->info.ip);
}

// The flag is a reference to one of the show... globals, so this writes straight into it. Nothing
// is redrawn here; onColumnsMenuClosed is called when the menu_terminals popup is dismissed.
void setColumnFlag(HELEMENT checkbox, bool& flag) {
  flag = htmlayout::dom::element(checkbox).get_state(STATE_CHECKED);
}

// Clearing the mode also stops onMainBehaviorEvent and onMainKey from passing events to the tool
// handlers.
void terminalsMode() {
  g_toolsMode = 0;
  buildMainPage();
}

// Pairs an exact, case-sensitive id with its action. The actions are lambdas without captures, so
// they convert to plain function pointers; anything they need must come from the clicked element
// or from globals.
struct buttonRoute {
  const char* id;
  void (*run)(HELEMENT);
};

// In the order they are tried.
const buttonRoute kButtonRoutes[] = {
    {"terminals", [](HELEMENT) { terminalsMode(); }},
    {"tools", [](HELEMENT) { switchToTools(); }},
    {"terminals_dhcp_new", [](HELEMENT) { newDHCPOptionForTerminal(); }},
    {"terminals_dhcp_edit", [](HELEMENT) { editDHCPOptionForTerminal(); }},
    {"dhcp_default", [](HELEMENT) { editDefaultDHCPOptions(); }},
    {"terminals_dhcp_remove", [](HELEMENT) { removeDHCPOptionOfTerminal(); }},
    {"add_terminal", [](HELEMENT) { addTerminal(); }},
    {"find_terminal", [](HELEMENT) { openFindTerminalDialog(); }},
    {"copyto_terminal", [](HELEMENT) { copyTerminalConfig(); }},
    {"hide_terminal", [](HELEMENT) { hideTerminal(); }},
    {"remove_terminal", [](HELEMENT) { removeTerminal(); }},
    {"save_config", [](HELEMENT) { saveCurrentConfig(); }},
    {"restore_config", [](HELEMENT) { restoreCurrentConfig(); }},
    {"add_screen", [](HELEMENT) { addScreen(); }},
    {"terminals_logStart", [](HELEMENT) { startTerminalLog(g_mainWindow); }},
    {"terminals_logSave", [](HELEMENT) { logViewSave(); }},
    {"terminals_logEnd", [](HELEMENT) { logViewScrollToEnd(); }},
    {"terminals_logClear", [](HELEMENT) { logViewClear(); }},
    {"reboot_terminal", [](HELEMENT) { commandCurrentTerminal(0); }},
    {"shutdown_terminal", [](HELEMENT) { commandCurrentTerminal(1); }},
    {"update_terminal", [](HELEMENT) { commandCurrentTerminal(2); }},
    {"test_textconfig", [](HELEMENT) { testTextConfig(true); }},
    {"save_textconfig", [](HELEMENT) { saveTextConfig(); }},
    {"restore_textconfig", [](HELEMENT) { restoreTextConfig(); }},
    {"WOL", [](HELEMENT) { sendWakeOnLan(); }},
    {"dhcp_interfaces",
     [](HELEMENT) {
       // The tool number has to be set before the call, so that switchToTools runs with the new
       // one in place.
       g_currentTool = 6;
       switchToTools();
     }},
    {"dhcp_ranges",
     [](HELEMENT) {
       g_currentTool = 7;
       switchToTools();
     }},
    {"terminals_dhcp_save", [](HELEMENT) { saveTerminalDetails(); }},
    {"terminals_dhcp_restore", [](HELEMENT) { restoreTerminalDetails(); }},
    {"dhcp_ip", [](HELEMENT) { changeTerminalIP(); }},
    {"showMAC", [](HELEMENT e) { setColumnFlag(e, showMAC); }},
    {"showHost", [](HELEMENT e) { setColumnFlag(e, showHost); }},
    {"showIP", [](HELEMENT e) { setColumnFlag(e, showIP); }},
    {"showNote", [](HELEMENT e) { setColumnFlag(e, showNote); }},
};

// As for buttons, but an action gets two elements, since some commands work on the clicked item
// and others on the element the menu belongs to. onMainBehaviorEvent takes item from heTarget and
// owner from he.
struct menuRoute {
  const char* id;
  void (*run)(HELEMENT item, HELEMENT owner);
};

// Some ids share a handler with a button, such as terminal_new here and add_terminal above, so a
// change to addTerminal affects both ways in. No id occurs twice, so the order has no effect on
// the result.
const menuRoute kMenuRoutes[] = {
    {"terminals_options_new", [](HELEMENT, HELEMENT) { newTerminalOption(); }},
    {"terminals_options_remove", [](HELEMENT, HELEMENT) { removeTerminalOption(); }},
    {"terminals_options_edit", [](HELEMENT, HELEMENT) { editTerminalOption(); }},
    {"terminal_new", [](HELEMENT, HELEMENT) { addTerminal(); }},
    {"terminal_copyto", [](HELEMENT, HELEMENT) { copyTerminalConfig(); }},
    {"terminal_hide", [](HELEMENT, HELEMENT) { hideTerminal(); }},
    {"terminal_find", [](HELEMENT, HELEMENT) { openFindTerminalDialog(); }},
    {"terminal_remove", [](HELEMENT, HELEMENT) { removeTerminal(); }},
    {"templates_source_edit", [](HELEMENT, HELEMENT o) { editTemplateFile(o, true); }},
    {"templates_source_copy", [](HELEMENT, HELEMENT o) { copyTemplateFile(o); }},
    {"connections_source_edit", [](HELEMENT, HELEMENT o) { editConnectionFile(o); }},
    {"connections_source_copy", [](HELEMENT, HELEMENT o) { copyConnectionFile(o); }},
    {"connectionVsCorrection_edit", [](HELEMENT, HELEMENT o) { editConnectionCorrection(o); }},
    {"templates_target_show", [](HELEMENT, HELEMENT o) { editTemplateFile(o, false); }},
    {"screen_new", [](HELEMENT, HELEMENT) { addScreen(); }},
    {"templates_target_delete", [](HELEMENT, HELEMENT o) { removeTemplateFromTerminal(o); }},
    {"connectionVsCorrection_delete", [](HELEMENT, HELEMENT o) { removeConnectionFromScreen(o); }},
    {"templates_source_remove", [](HELEMENT, HELEMENT o) { onRemoveTemplateFile(o); }},
    {"connections_source_remove", [](HELEMENT, HELEMENT o) { onRemoveConnectionFile(o); }},
    {"screen_remove", [](HELEMENT, HELEMENT o) { removeScreen(o); }},
    {"connectionVsCorrection_new", [](HELEMENT, HELEMENT o) { newConnectionManually(o); }},
    {"templates_source_new", [](HELEMENT, HELEMENT) { newTemplateFile(); }},
    {"connections_source_new", [](HELEMENT, HELEMENT) { newConnectionFile(); }},
    {"terminals_dhcp_new", [](HELEMENT, HELEMENT) { newDHCPOptionForTerminal(); }},
    {"terminals_dhcp_edit", [](HELEMENT, HELEMENT) { editDHCPOptionForTerminal(); }},
    {"terminals_dhcp_remove", [](HELEMENT, HELEMENT) { removeDHCPOptionOfTerminal(); }},
    {"menuTmplt", [](HELEMENT i, HELEMENT) { onTemplateMenuItem(i); }},
    {"menuConn", [](HELEMENT i, HELEMENT) { onConnectionMenuItem(i); }},
    {"menuScreen", [](HELEMENT i, HELEMENT) { onScreenMenuItem(i); }},
    {"templates_source_add", [](HELEMENT, HELEMENT o) { addSourceTemplateToTerminal(o); }},
    {"mac_copy", [](HELEMENT, HELEMENT) { copyMacToClipboard(); }},
};


// Tries the two option widgets first, then templates, then connections, and stops at the first
// kind that matches.
void onDoubleClick(HELEMENT target) {
  const std::string id = idOf(target);
  if (id == "terminals_templates_options" || inside(target, "widget#terminals_templates_options")) {
    editTerminalOption();
    return;
  }
  if (id == "terminals_DHCP" || inside(target, "widget#terminals_DHCP")) {
    editDHCPOptionForTerminal();
    return;
  }
  htmlayout::dom::element t(target);
  // The click may land on something nested in a list item, so the search climbs to the enclosing
  // li. Item stays empty if neither the target nor an ancestor is a template.
  htmlayout::dom::element item;
  if (id == "template" || id == "sourcetemplate") item = t;
  else if (htmlayout::dom::element a = t.select_parent("li#template")) item = a;
  else if (htmlayout::dom::element b = t.select_parent("li#sourcetemplate")) item = b;
  if (item) {
    // The list holding the item decides the second argument, not the item's own id: true under
    // ul#templates, false under ul#templates_list, the same values the menu's edit and show
    // commands pass. In any other place nothing opens.
    if (item.select_parent("ul#templates")) editTemplateFile(item, true);
    else if (item.select_parent("ul#templates_list")) editTemplateFile(item, false);
    return;
  }
  if (id == "connection" || id == "connectionVsCorrection") item = t;
  else if (htmlayout::dom::element a = t.select_parent("li#connection")) item = a;
  else if (htmlayout::dom::element b = t.select_parent("li#connectionVsCorrection")) item = b;
  if (item) {
    // Here too the place decides: inside ul#connections the connection file is edited, and
    // anywhere else the correction is.
    if (item.select_parent("ul#connections")) editConnectionFile(item);
    else editConnectionCorrection(item);
  }
}

// Returns without waiting for the message to be handled. Both parameters are zero, so whatever the
// handler needs must already be in a global, as with g_droppedElement.
void post(UINT message) { PostMessageW(g_mainWindow, message, 0, 0); }

// The hidden screen holds one connection at most: a second dropped there is
// refused and the screens drawn again from the configuration.
bool refusedByHiddenScreen(int screen) {
  // A screen of -1 means the drop hit no known screen, so there is no limit to enforce.
  if (screen == -1 || !screenHiddenAndOccupied(screen)) return false;
  russianMessageBox(g_mainWindow, L"Скрытый экран может содержать не более 1 соединения", L"Ошибка", MB_OK);
  // Takes the place of WM_SCREENS_DROPPED, which the callers in onDrop post only when this
  // function returns false.
  post(WM_SCREENS_REBUILD);
  return true;
}

// The dragged element's id tells what was dropped and the target tells where. Each branch ends in
// at most one kind of follow-up message, and a declined confirmation posts none.
void onDrop(HL_MOUSE_PARAMS& params) {
  if (!params.dragging) return;
  htmlayout::dom::element dragged(params.dragging);
  const std::string d = dragged.attribute("id");
  if (d.empty()) return;
  HELEMENT target = params.target;

  // Zero-based index into the current terminal's screens, or -1 when the target names no valid
  // one.
  int screen = -1;
  if (g_currentTerminal && target) {
    const std::string value = htmlayout::dom::element(target).attribute("screen");
    if (!value.empty()) {
      // The attribute counts from 1. With two screens, "2" gives index 1, "3" gives 2 and is
      // rejected as out of range, and "0" or text without a number gives -1 and is rejected too.
      const int n = std::atoi(value.c_str()) - 1;
      if (n >= 0 && n < static_cast<int>(g_currentTerminal->config.screens.size())) screen = n;
    }
  }
  const bool inTrash = inside(target, "div#trash");

  if (d == "template") {
    // A template dropped outside the trash posts nothing from here.
    if (inTrash) post(WM_TEMPLATES_DROPPED);
  } else if (d == "sourcetemplate") {
    if (inTrash) {
      if (confirmDeleteTemplate(dragged)) {
        // Must be stored before the message is posted, as the message itself does not say which
        // element to delete.
        g_droppedElement = dragged;
        post(WM_DELETE_TEMPLATE);
      }
    } else {
      // Outside the trash a source item turns into an ordinary template. The new id is what
      // onDoubleClick and a later onDrop go by, so it has to change along with the class.
      dragged.set_attribute("class", std::string_view("template"));
      dragged.set_attribute("id", std::string_view("template"));
      post(WM_TEMPLATES_DROPPED);
    }
  } else if (d == "connection") {
    dragged.set_attribute("class", std::string_view("connectionVsCorrection"));
    dragged.set_attribute("id", std::string_view("connectionVsCorrection"));
    if (inTrash) {
      if (confirmDeleteConnection(dragged)) {
        g_droppedElement = dragged;
        post(WM_DELETE_CONNECTION);
      }
    } else if (!refusedByHiddenScreen(screen)) {
      post(WM_SCREENS_DROPPED);
    }
  } else if (d == "connectionVsCorrection") {
    // No trash test is needed for the choice of message: a connection moved to another screen and
    // one thrown away both post WM_SCREENS_DROPPED.
    if (!refusedByHiddenScreen(screen)) post(WM_SCREENS_DROPPED);
  } else if (d == "connections_list1" || d == "connections_list2" || d == "connections_list3" ||
             d == "connections_list4") {
    post(WM_SCREENS_REFRESH);
  }
}

}  // namespace

// The ids of kButtonRoutes, repeated for use outside this unnamed-namespace table. The
// screen_hidden boxes are absent because they are matched by prefix, not by a route of their own.
const char* const kRoutedButtonIds[] = {
    "terminals",          "tools",             "terminals_dhcp_new", "terminals_dhcp_edit",   "dhcp_default",
    "terminals_dhcp_remove", "add_terminal",   "find_terminal",      "copyto_terminal",       "hide_terminal",
    "remove_terminal",    "save_config",       "restore_config",     "add_screen",            "terminals_logStart",
    "terminals_logSave",  "terminals_logEnd",  "terminals_logClear", "reboot_terminal",       "shutdown_terminal",
    "update_terminal",    "test_textconfig",   "save_textconfig",    "restore_textconfig",    "WOL",
    "dhcp_interfaces",    "dhcp_ranges",       "terminals_dhcp_save", "terminals_dhcp_restore", "dhcp_ip",
    "showMAC",            "showHost",          "showIP",             "showNote"};
const int kRoutedButtonIdCount = static_cast<int>(std::size(kRoutedButtonIds));
// Compares the lengths only. A new route without its id here stops the build, but the spelling of
// each id has to be kept equal by hand.
static_assert(std::size(kRoutedButtonIds) == std::size(kButtonRoutes), "one id per button route");

// Mirrors kMenuRoutes in the same way, so a menu command is added or removed in both places.
const char* const kRoutedMenuItemIds[] = {
    "terminals_options_new", "terminals_options_remove", "terminals_options_edit", "terminal_new", "terminal_copyto",
    "terminal_hide", "terminal_find", "terminal_remove", "templates_source_edit", "templates_source_copy",
    "connections_source_edit", "connections_source_copy", "connectionVsCorrection_edit", "templates_target_show",
    "screen_new", "templates_target_delete", "connectionVsCorrection_delete", "templates_source_remove",
    "connections_source_remove", "screen_remove", "connectionVsCorrection_new", "templates_source_new",
    "connections_source_new", "terminals_dhcp_new", "terminals_dhcp_edit", "terminals_dhcp_remove", "menuTmplt",
    "menuConn", "menuScreen", "templates_source_add", "mac_copy"};
const int kRoutedMenuItemIdCount = static_cast<int>(std::size(kRoutedMenuItemIds));
static_assert(std::size(kRoutedMenuItemIds) == std::size(kMenuRoutes), "one id per menu route");

// Walks the routes and runs the first match. True tells the engine the click was dealt with; an
// element with no id or an unknown one gives false and the event goes on.
bool onMainButtonClick(HELEMENT element) {
  const std::string id = idOf(element);
  if (id.empty()) return false;
  for (const buttonRoute& route : kButtonRoutes) {
    if (id == route.id) {
      route.run(element);
      return true;
    }
    // The screens' hidden-flag boxes come between the WOL and the tools
    // links in the order of the routes.
    if (std::strcmp(route.id, "WOL") == 0 && startsWithIgnoringCase(id, "screen_hidden")) {
      onScreenHiddenCheckbox(element);
      return true;
    }
  }
  return false;
}

// The result depends only on whether the item's id has a route, not on what the handler achieved.
bool onMainMenuItemClick(HELEMENT item, HELEMENT owner) {
  const std::string id = idOf(item);
  if (id.empty()) return false;
  for (const menuRoute& route : kMenuRoutes)
    if (id == route.id) {
      // The handlers get their own hold on the owner: the page may change
      // under them.
      htmlayout::dom::element ownerCopy(owner);
      route.run(item, ownerCopy);
      return true;
    }
  return false;
}

// Picks the handler by the table's id, and the row is passed on as the new selection. Rows of
// other tables are left to the engine.
bool onMainRowClick(HELEMENT table, HELEMENT row) {
  const std::string id = idOf(table);
  if (id == "terminals_list") {
    onTerminalSelected(row);
    return true;
  }
  if (id == "utility_list") {
    selectTool(row);
    return true;
  }
  return false;
}

// Leads to the same two editors as onDoubleClick and the Enter key, so the three places should be
// kept in step. The editors take no arguments, hence the unnamed row.
bool onMainRowDoubleClick(HELEMENT table, HELEMENT) {
  const std::string id = idOf(table);
  if (id == "terminals_templates_options") {
    editTerminalOption();
    return true;
  }
  if (id == "terminals_DHCP") {
    editDHCPOptionForTerminal();
    return true;
  }
  return false;
}

// Choices made in these popups take effect on closing. For menu_terminals, the checkboxes have by
// then stored their states through setColumnFlag.
bool onMainPopupDismissed(HELEMENT owner) {
  const std::string id = idOf(owner);
  if (id == "options_version") {
    onVersionSelected();
    return true;
  }
  if (id == "menu_terminals") {
    onColumnsMenuClosed();
    return true;
  }
  return false;
}

void onMainTabExpanded(HELEMENT tab) {
  // Only tabs carrying a panel attribute are passed on; other expandable elements also raise
  // ELEMENT_EXPANDED and must be ignored.
  if (!tab || !htmlayout::dom::element(tab).has_attribute("panel")) return;
  onTabExpanded(tab);
}

bool onMainBehaviorEvent(HL_BEHAVIOR_EVENT_PARAMS& params) {
  // In tools mode the tool's handler sees the event first. Its result is not used, so the routes
  // below still run for the same event.
  if (g_toolsMode) utilityEventHandler(params);
  switch (params.cmd) {
    case BUTTON_CLICK:
      return onMainButtonClick(params.heTarget);
    case EDIT_VALUE_CHANGED:
      return onEditChanged(params.heTarget);
    case POPUP_DISMISSED:
      return onMainPopupDismissed(params.heTarget);
    case MENU_ITEM_CLICK:
      return onMainMenuItemClick(params.heTarget, params.he);
    case TABLE_ROW_CLICK:
      return onMainRowClick(params.heTarget, params.he);
    case TABLE_ROW_DBL_CLICK:
      return onMainRowDoubleClick(params.heTarget, params.he);
    case ELEMENT_EXPANDED:
      onMainTabExpanded(params.heTarget);
      // Reported as not handled even when onTabExpanded ran, so the event carries on to other
      // handlers.
      return false;
    default:
      return false;
  }
}

bool onMainKey(HL_KEY_PARAMS& params) {
  if (params.cmd != KEY_DOWN) return false;
  if (g_toolsMode) onToolKey(params);
  // Other bits of altState are masked off, and the comparisons below are exact: Ctrl+S saves, but
  // Ctrl+Shift+S does not.
  const uint32_t modifiers = params.altState & (CONTROL_KEY_PRESSED | SHIFT_KEY_PRESSED | ALT_KEY_PRESSED);
  switch (params.keyCode) {
    case VK_RETURN: {
      const std::string id = idOf(params.target);
      if (!id.empty()) {
        if (id == "terminals_templates_options" || inside(params.target, "widget#terminals_templates_options"))
          editTerminalOption();
        if (id == "terminals_DHCP" || inside(params.target, "widget#terminals_DHCP")) editDHCPOptionForTerminal();
      }
      // Enter is consumed wherever it is pressed on the page, even when neither editor was opened.
      return true;
    }
    // Virtual key codes of letters equal their capital ASCII codes, so this matches whether or not
    // Shift or Caps Lock is on.
    case 'Z':
      if (modifiers != CONTROL_KEY_PRESSED) return false;
      restoreCurrentConfig();
      return true;
    case 'S':
      if (modifiers != CONTROL_KEY_PRESSED) return false;
      saveCurrentConfig();
      return true;
    default:
      return false;
  }
}

// Handles the wheel, the context-menu button, double clicks and the drag states, in that order.
// Apart from the wheel and double clicks it returns false, leaving the engine to do its own part,
// including finishing a drag.
bool onMainMouse(HL_MOUSE_PARAMS& params) {
  if (params.cmd == MOUSE_WHEEL) return true;
  // Notes what lies under the pointer while only the context-menu button is down, because the menu
  // command arrives later as a separate event. The connection is remembered only when the pointer
  // is over no screen.
  if (params.buttonState == PROP_MOUSE_BUTTON) {
    g_contextScreen = screenIndexOfElement(params.target);
    if (g_contextScreen == -1) rememberSourceConnection(params.target, g_contextConnection);
  }
  // HANDLED is masked off so that a double click some other element has already taken still opens
  // the editor. The drag tests below compare the whole command, so an event carrying extra phase
  // flags does not match them.
  if ((params.cmd & ~HANDLED) == MOUSE_DCLICK) {
    onDoubleClick(params.target);
    return true;
  }
  if (params.cmd == DRAG_ENTER) g_dragging = true;
  else if (params.cmd == DRAG_LEAVE) g_dragging = false;
  else if (params.cmd == (MOUSE_UP | DRAGGING) && g_dragging) onDrop(params);
  return false;
}

// The engine's entry point for the page. The group tells which structure parameters points to, so
// each case must cast to the type belonging to its group. The element argument is unused because
// the routed handlers take their targets from that structure.
HL_BOOL HLCALL MainWindowEventHandler(void*, HELEMENT, uint32_t group, void* parameters) {
  switch (group) {
    case HANDLE_MOUSE:
      return onMainMouse(*static_cast<HL_MOUSE_PARAMS*>(parameters));
    case HANDLE_KEY:
      return onMainKey(*static_cast<HL_KEY_PARAMS*>(parameters));
    case HANDLE_SCROLL:
      return onLogViewScroll(*static_cast<HL_SCROLL_PARAMS*>(parameters));
    case HANDLE_BEHAVIOR_EVENT:
      return onMainBehaviorEvent(*static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(parameters));
    default:
      return false;
  }
}
