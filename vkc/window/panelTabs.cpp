// The four tabs of a terminal and the flags of their unsaved edits.
#include <strings.h>

#include "vkc/window/mainWindow.h"

int g_currentTab = 0;

// True means the element has an id, even one that sets no flag; false means a null element or no
// id.
bool onEditChanged(HELEMENT element) {
  const std::string id = element ? htmlayout::dom::element(element).attribute("id") : std::string();
  if (id.empty()) return false;
  if (id == "textConfig") g_textChanged = true;
  else if (id == "terminal_comment") g_detailsChanged = true;
  else if (id == "terminal_host") g_hostChanged = g_detailsChanged = true;
  return true;
}

void onTabExpanded(HELEMENT handle) {
  htmlayout::dom::element element(handle);
  static const char* const kPanels[] = {"panel-templates", "panel-text", "panel-dhcp", "panel-logs"};
  const std::string panel = element.attribute("panel");
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(panel.c_str(), kPanels[i]) == 0) g_currentTab = i;
  if (!g_currentTerminal) return;

  // One tab is chosen even when several flags are set: text goes before details or host, and
  // templates come last.
  const char* changed = nullptr;
  if (g_textChanged) changed = "div[panel=panel-text]";
  else if (g_detailsChanged || g_hostChanged) changed = "div[panel=panel-dhcp]";
  else if (g_configChanged) changed = "div[panel=panel-templates]";
  if (!changed) return;
  htmlayout::dom::element strip = element.parent();
  htmlayout::dom::element item = strip ? strip.find_first(changed) : htmlayout::dom::element();
  if (!item || item == element) return;
  // A false answer keeps the edits, so the tab that holds them is activated again. The event is
  // posted, not sent, so this handler finishes first.
  if (!confirmSaveTerminalConfig()) strip.post_event(ACTIVATE_CHILD, item);
}
