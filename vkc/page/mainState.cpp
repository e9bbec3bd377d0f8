// The main window's state that its pages share, its page's elements and the
// hooks of the calls into it (see mainState.h).
#include "vkc/page/mainState.h"

#include "errorBox.h"

int g_toolsMode = 0;
int g_currentTool = 0;
GUIConfigFile g_savedConfig;
bool g_pseudoTerminalSelected = false;

int g_contextScreen = -1;
std::string g_contextConnection;

bool g_configChanged = false, g_textChanged = false, g_detailsChanged = false, g_hostChanged = false;

mainWindowHooks g_mainWindowHooks;

htmlayout::dom::element mainElement(const char* selector) {
  if (!g_mainWindow) return {};
  htmlayout::dom::element root = htmlayout::dom::element::root_element(g_mainWindow);
  if (!root) return {};
  return root.find_first(selector);
}

void setMainElementsEnabled(const char* selector, bool enabled) {
  if (!g_mainWindow) return;
  htmlayout::dom::element root = htmlayout::dom::element::root_element(g_mainWindow);
  if (!root) return;
  for (const htmlayout::dom::element& e : root.find_all(selector))
    enabled ? e.set_state(0, STATE_DISABLED) : e.set_state(STATE_DISABLED, 0);
}
