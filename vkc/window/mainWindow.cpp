#include "vkc/window/mainWindow.h"

#include <cstdlib>
#include <cstring>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/links/discovery.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "internalError.h"
#include "vkc/panels/panels.h"
#include "vkc/tools/tools.h"
#include "vkc/links/logDispatch.h"
#include "vkc/links/logListener.h"
#include "vkc/page/logView.h"
#include "mailslot.h"
#include "vkc/store/optionSets.h"
#include "vkc/store/pageHooks.h"
#include "vkc/page/pageHost.h"
#include "vkc/links/sessionTerminal.h"
#include "vkc/links/singleInstance.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "vkc/links/terminalLog.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/store/versionSpecs.h"
#include "vkcLog.h"
#include "vkc/links/vkcMessages.h"

HINSTANCE g_instance = nullptr;
windowPlacement g_placement;
mainWindowNetwork g_mainWindowNetwork;
unsigned g_listRefreshDelayMs = 300;
bool showMAC = true, showHost = true, showIP = false, showNote = false;

const wchar_t* g_placementKey = L"Software\\Velkor\\VKCenter";

namespace {

const wchar_t kMainClass[] = L"VKCenterMain";
constexpr int kMinWidth = 750;
constexpr int kMinHeight = 550;
constexpr UINT_PTR kUsbTimer = 1;
constexpr UINT_PTR kSessionTimer = 7;

bool readDword(HKEY key, const char* name, DWORD& value) {
  DWORD size = sizeof value;
  DWORD type = 0;
  return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         size == sizeof value;
}

void writeDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void criticalBox(const wchar_t* text, HWND owner = nullptr) {
  russianMessageBox(owner, text, L"Критическая ошибка", MB_OK);
}

}  // namespace

bool placementFitsMonitor(const windowPlacement& p) {
  // Registry values are the user's to edit: keep the sums in 64 bits.
  const long long left = p.posX, top = p.posY, width = p.width, height = p.height;
  const long long cx = left + width / 2, cy = top + height / 2;
  auto clampInt = [](long long v) {
    return static_cast<LONG>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  POINT centre{clampInt(cx), clampInt(cy)};
  HMONITOR monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return false;
  const RECT& m = info.rcMonitor;
  return left + 10 >= m.left && left + width - 10 <= m.right && top + 10 >= m.top && top + height - 10 <= m.bottom;
}

bool readWindowPlacement(windowPlacement& p) {
  p = windowPlacement{};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, g_placementKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD v = 0;
    p.posX = readDword(key, "posX", v) ? static_cast<int>(v) : static_cast<int>(CW_USEDEFAULT);
    p.posY = readDword(key, "posY", v) ? static_cast<int>(v) : 0;
    p.width = readDword(key, "width", v) ? static_cast<int>(v) : static_cast<int>(CW_USEDEFAULT);
    p.height = readDword(key, "height", v) ? static_cast<int>(v) : 0;
    showMAC = readDword(key, "showMAC", v) ? v != 0 : true;
    showHost = readDword(key, "showHost", v) ? v != 0 : true;
    showIP = readDword(key, "showIP", v) ? v != 0 : false;
    showNote = readDword(key, "showNote", v) ? v != 0 : false;
    if (RegCloseKey(key) != ERROR_SUCCESS) return false;
  }
  if (p.width <= kMinWidth) p.width = kMinWidth;
  if (p.height <= kMinHeight) p.height = kMinHeight;
  if (p.posX != static_cast<int>(CW_USEDEFAULT) && !placementFitsMonitor(p)) p = windowPlacement{};
  return true;
}

void saveWindowPlacement() {
  RECT r{};
  if (!g_mainWindow || !GetWindowRect(g_mainWindow, &r)) return;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, g_placementKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  writeDword(key, "posX", static_cast<DWORD>(r.left));
  writeDword(key, "posY", static_cast<DWORD>(r.top));
  writeDword(key, "width", static_cast<DWORD>(r.right - r.left));
  writeDword(key, "height", static_cast<DWORD>(r.bottom - r.top));
  writeDword(key, "showMAC", showMAC ? 1 : 0);
  writeDword(key, "showHost", showHost ? 1 : 0);
  writeDword(key, "showIP", showIP ? 1 : 0);
  writeDword(key, "showNote", showNote ? 1 : 0);
  RegCloseKey(key);
}

ATOM MyRegisterClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = g_instance;
  wc.hIcon = LoadIconW(g_instance, MAKEINTRESOURCEW(107));
  wc.hIconSm = LoadIconW(g_instance, MAKEINTRESOURCEW(108));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kMainClass;
  return RegisterClassExW(&wc);
}

bool InitInstance(int showCommand, int x, int y, int width, int height) {
  CreateWindowExW(0, kMainClass, L"Velkor Center", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, x, y,
                  width, height, nullptr, nullptr, g_instance, nullptr);
  if (!g_mainWindow) return false;
  ShowWindow(g_mainWindow, showCommand);
  UpdateWindow(g_mainWindow);
  return true;
}

namespace {

const logBuffer* shownLogBuffer() { return currentLogBuffer(); }
bool confirmSaveHook() { return confirmSaveTerminalConfig(); }

void setEnabledHook(const char* selector, bool enabled) { setMainElementsEnabled(selector, enabled); }

bool elementTextHook(const char* selector, std::string& text) {
  htmlayout::dom::element e = mainElement(selector);
  if (!e) return false;
  text = e.text();
  return true;
}

void setElementTextHook(const char* selector, const std::string& text) {
  if (htmlayout::dom::element e = mainElement(selector)) e.set_text(text);
}

void setCaptionHook(const std::u16string& caption) {
  if (g_mainWindow) SetWindowTextW(g_mainWindow, reinterpret_cast<const wchar_t*>(caption.c_str()));
}

void refreshRowHook(terminalRecord* record) { updateTerminalRow(record); }

// The list drawn again after news about terminals.  Drawing a long list
// takes far longer than taking a terminal's news, and discovery waits for
// each message it sends: so news only asks for a drawing, which waits until
// the news has stopped for a moment (at most kListRefreshMostMs after the
// first), and a burst of terminals is drawn in a few steps instead of once
// each.  The steps keep up with a burst: the list shows its progress, and
// the drawing at its end holds only the rows since the last step.
bool s_listRefreshAsked = false;
DWORD s_listRefreshFirst = 0;
constexpr UINT_PTR kListTimer = 9;
constexpr DWORD kListRefreshMostMs = 300;

void refreshListHook() {
  if (!g_mainWindow) return;
  const DWORD now = GetTickCount();
  const bool first = !s_listRefreshAsked;
  if (first) {
    s_listRefreshAsked = true;
    s_listRefreshFirst = now;
  } else if (now - s_listRefreshFirst >= kListRefreshMostMs) {
    return;  // the timer set last fires soon: the list shows progress
  }
  if (g_listRefreshDelayMs == 0) {
    if (first) PostMessageW(g_mainWindow, WM_REFRESH_TERMINAL_LIST, 0, 0);
  } else {
    SetTimer(g_mainWindow, kListTimer, g_listRefreshDelayMs, nullptr);
  }
}

// Discovery says when a burst it took is all handed over: the list is drawn
// once the messages waiting now are handled, not after the pause that waits
// for more news.
void refreshListAfterBurst() {
  if (!g_mainWindow || !s_listRefreshAsked) return;
  KillTimer(g_mainWindow, kListTimer);
  PostMessageW(g_mainWindow, WM_REFRESH_TERMINAL_LIST, 0, 0);
}

// In tools mode the list waits for the next terminals page; the current
// terminal stays current.
void refreshListNow() {
  s_listRefreshAsked = false;
  if (g_mainWindow) KillTimer(g_mainWindow, kListTimer);
  if (g_toolsMode) return;
  terminalRecord* current = g_currentTerminal;
  refreshTerminalsList();
  selectTerminalRow();
  if (current && !current->hidden) g_currentTerminal = current;
}

void onCreate(HWND window) {
  HTMLayoutSetCallback(window, HtmlayoutHostCallback, nullptr);
  g_mainWindow = window;
  bindMainWindowHooks();
  HTMLayoutSetOption(window, 1, 0);
  buildMainPage();
  HTMLayoutWindowAttachEventHandler(window, MainWindowEventHandler, nullptr,
                                    HANDLE_MOUSE | HANDLE_KEY | HANDLE_SCROLL | HANDLE_TIMER | HANDLE_BEHAVIOR_EVENT);
  startServiceLogListener(window, g_mainWindowNetwork.serviceLogAddress, g_mainWindowNetwork.serviceLogPort);
  if (g_mainWindowNetwork.discovery) vkcuStart(window);
  SetTimer(window, kUsbTimer, 1000, nullptr);
  SetTimer(window, kSessionTimer, 5000, nullptr);
}

// Takes the element the trash holder keeps, empties the holder, then runs
// the deletion: a handler that rebuilds the page never sees a stale holder.
template <typename F>
void withDroppedElement(F handler) {
  htmlayout::dom::element dropped = g_droppedElement;
  handler(dropped.get());
  g_droppedElement = htmlayout::dom::element();
}

}  // namespace

void bindMainWindowHooks() {
  // A drawing asked of an earlier window went with it.
  s_listRefreshAsked = false;
  g_pageHooks.refreshTerminalList = refreshListHook;
  g_pageHooks.refreshTerminalRow = refreshRowHook;
  g_pageHooks.refreshTerminalPanels = refreshTerminalPanels;
  g_pageHooks.refreshLogView = logViewInvalidate;
  g_pageHooks.setElementEnabled = setEnabledHook;
  g_pageHooks.elementText = elementTextHook;
  g_pageHooks.setElementText = setElementTextHook;
  g_pageHooks.setCaption = setCaptionHook;
  g_mainWindowHooks.buildPage = buildMainPage;
  g_mainWindowHooks.refreshTerminalsList = refreshTerminalsList;
  g_mainWindowHooks.refreshTerminalRowsWhere = refreshTerminalRowsWhere;
  g_mainWindowHooks.selectTerminalRow = selectTerminalRow;
  g_mainWindowHooks.markCurrentTerminalRow = markCurrentTerminalRow;
  g_mainWindowHooks.updateCurrentTerminalRow = updateCurrentTerminalRow;
  g_mainWindowHooks.updateHostCell = updateHostCell;
  g_mainWindowHooks.refreshConfigPanels = refreshConfigPanels;
  g_mainWindowHooks.saveCurrentConfig = saveCurrentConfig;
  g_shownLogBuffer = shownLogBuffer;
  g_confirmSaveTerminalConfig = confirmSaveHook;
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HL_BOOL handled = 0;
  const LRESULT result = HTMLayoutProcND(window, message, wParam, lParam, &handled);
  if (handled) return result;

  switch (message) {
    case WM_CREATE:
      onCreate(window);
      return 0;
    case WM_CLOSE:
      if (!confirmSaveTerminalConfig()) return 0;
      saveWindowPlacement();
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_TIMER:
      if (wParam == kUsbTimer) refreshUsbDriveList();
      else if (wParam == kSessionTimer) pollSessionTerminal(window);
      else if (wParam == kListTimer) refreshListNow();
      return 0;
    case WM_LISTENER_DIED:
      criticalBox(L"Умер поток Listener.", window);
      PostQuitMessage(0);
      return 1;
    case WM_LOG_RECORD:
      dispatchLogRecord(reinterpret_cast<void*>(lParam));
      return 1;
    case WM_TEMPLATES_DROPPED:
      applyTemplatesFromPage();
      return 1;
    case WM_SCREENS_DROPPED:
      applyScreensFromPage();
      return 1;
    case WM_SELECT_TERMINAL:
      selectTerminal(reinterpret_cast<terminalRecord*>(lParam));
      return 1;
    case WM_SCREENS_REFRESH:
      refreshAfterScreensChanged();
      return 1;
    case WM_SESSION_TERMINAL_REPLY:
      onSessionTerminalReply(window, lParam);
      return 1;
    case WM_SCREENS_REBUILD:
      rebuildScreens();
      return 1;
    case WM_DELETE_TEMPLATE:
      withDroppedElement(deleteTemplate);
      return 1;
    case WM_DELETE_CONNECTION:
      withDroppedElement(deleteConnection);
      return 1;
    case WM_TERMINAL_LOG_ENDED:
      onTerminalLogEnded(reinterpret_cast<void*>(lParam));
      return 1;
    case WM_TERMINAL_SEEN:
      if (wParam == kTerminalSeenMore || wParam == kTerminalSeenLast)
        onTerminalsHandedOver(reinterpret_cast<void*>(lParam));
      else
        onTerminalSeen(reinterpret_cast<void*>(lParam));
      if (wParam == kTerminalSeenLast) refreshListAfterBurst();
      return 1;
    case WM_REFRESH_TERMINAL_LIST:
      // A drawing already done (by the timer, or an earlier one of these)
      // is not done again.
      if (s_listRefreshAsked) refreshListNow();
      return 1;
    case WM_CLOSE_REQUEST:
      // Another configurator wants the server.  Unsaved edits are asked
      // about as at the user's own close; no answer within the time the
      // other side waits counts as Cancel, so they are never dropped.  An
      // open dialog ends at the quit as if cancelled.  The answer tells the
      // other side whether it may go on.
      if (!confirmSaveBeforeClose(30000)) return 0;
      PostQuitMessage(0);
      return 1;
    case WM_COMMAND_BEHAVIOR:
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void selectTerminal(terminalRecord* record) {
  if (record) g_currentTerminal = record;
  selectTerminalRow();
}

void loadServerSettings() {
  scanInstalledVersions();
  loadSpecLibraries();
  g_sysiprange.store(std::make_shared<sysiprange>(new sysiplist("", 3)));
  dhcpDefaultOptions.clear();
  loadDHCPOptionFiles(dhcpDefaultOptions, g_velkorDirs.dhcp());
  g_dhcpIgnoreMACs.load();
  loadConnectionFiles();
  loadTemplateFiles();
}

int vkcMain(HINSTANCE instance, int showCommand) {
  g_instance = instance;
  g_sysiplist.store(std::make_shared<sysiplist>("", 0));

  // The folders first: a second configurator that waits for the running one
  // logs why it waits, and a line has no Logs folder to go to before this.
  // init() only reads the install key, so a second one that then ends
  // leaves nothing behind; and it runs before any thread starts, as it must.
  if (!g_velkorDirs.init()) {
    criticalBox(L"Velkor установлена некорректно.");
    return 1;
  }
  switch (createMailslot(kInstanceSlotName, instanceSlot)) {
    case -1:
      return 0;
    case 0:
      if (!askRunningInstance()) return 0;
      break;
    default:
      break;
  }
  startInstanceListener(&g_mainWindow);

  WSADATA wsa;
  WSAStartup(0x0102, &wsa);

  if (!readWindowPlacement(g_placement)) return 0;

  loadServerSettings();
  loadTerminals();
  pollSessionTerminal(nullptr);

  if (!LoggingRegisterClass()) {
    criticalBox(L"LoggingRegisterClass failed.");
    return 2;
  }
  if (!MyRegisterClass()) {
    criticalBox(L"MyRegisterClass failed.");
    return 2;
  }
  if (!InitInstance(showCommand, g_placement.posX, g_placement.posY, g_placement.width, g_placement.height)) {
    criticalBox(L"InitInstance failed.");
    return 3;
  }
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
