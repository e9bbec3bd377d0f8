// What the configurator's core asks of the main window's page: refreshes of
// the terminal list, the panels and the log view, and the few page elements
// the core reads or sets.  The main window binds them; until it does (and in
// tests, which record the calls) an unset hook does nothing and an unset
// reader finds nothing.  Called on the window thread only.
#pragma once

#include <functional>
#include <string>

class terminalRecord;

struct pageHooks {
  // The whole terminal list, or one terminal's row, drawn again.
  std::function<void()> refreshTerminalList;
  std::function<void(terminalRecord*)> refreshTerminalRow;
  // The current terminal's panels (its tabs) drawn again.
  std::function<void()> refreshTerminalPanels;
  // The log view drawn again (the shown buffer changed or grew).
  std::function<void()> refreshLogView;
  // An element of the page, by CSS selector: enabled or disabled; its text
  // (8-bit, the page's code page) read or set.
  std::function<void(const char* selector, bool enabled)> setElementEnabled;
  std::function<bool(const char* selector, std::string& text)> elementText;
  std::function<void(const char* selector, const std::string& text)> setElementText;
  // The main window's caption (UTF-16).
  std::function<void(const std::u16string& caption)> setCaption;
};

extern pageHooks g_pageHooks;

// The calls the core makes; each does nothing while its hook is unset.
inline void pageRefreshTerminalList() {
  if (g_pageHooks.refreshTerminalList) g_pageHooks.refreshTerminalList();
}
inline void pageRefreshTerminalRow(terminalRecord* record) {
  if (g_pageHooks.refreshTerminalRow) g_pageHooks.refreshTerminalRow(record);
}
inline void pageRefreshTerminalPanels() {
  if (g_pageHooks.refreshTerminalPanels) g_pageHooks.refreshTerminalPanels();
}
inline void pageRefreshLogView() {
  if (g_pageHooks.refreshLogView) g_pageHooks.refreshLogView();
}
inline void pageSetElementEnabled(const char* selector, bool enabled) {
  if (g_pageHooks.setElementEnabled) g_pageHooks.setElementEnabled(selector, enabled);
}
inline bool pageElementText(const char* selector, std::string& text) {
  text.clear();
  return g_pageHooks.elementText && g_pageHooks.elementText(selector, text);
}
inline void pageSetElementText(const char* selector, const std::string& text) {
  if (g_pageHooks.setElementText) g_pageHooks.setElementText(selector, text);
}
inline void pageSetCaption(const std::u16string& caption) {
  if (g_pageHooks.setCaption) g_pageHooks.setCaption(caption);
}
