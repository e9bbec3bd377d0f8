/*
 * Runs a modal HTMLayout window: creates it, pumps messages until it is destroyed, then hands
 * control back to the windows under it. The caller's setup travels through s_creating into
 * WM_CREATE, which stores it in the window's user data, where the window procedure and the event
 * handler look it up. The module's window field is the loop's signal: WM_CREATE sets it and
 * WM_DESTROY clears it. Setups are held by raw pointer, so one must outlive its window;
 * runModalDialog ensures this by returning only after the window is gone.
 */
#include "vkc/dialogs/dialogFrame.h"

#include <map>
#include <vector>

#include "errorBox.h"
#include "vkc/page/pageHost.h"

dialogErrorBoxFn g_dialogErrorBox = internalErrorBox;

namespace {

// The dialogs open now, innermost last.
std::vector<HWND> s_open;
// The setup of the window being created: the creation step finds its dialog
// here, every later message through the window's own pointer.
dialogSetup* s_creating = nullptr;
// Class names registered in this run.
std::map<std::wstring, bool> s_classes;

// Null until WM_CREATE stores the pointer and again after WM_DESTROY clears it, so callers test
// the result.
dialogSetup* setupOf(HWND window) { return reinterpret_cast<dialogSetup*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

HL_BOOL HLCALL dialogEvents(void* tag, HELEMENT, uint32_t group, void* parameters) {
  HWND window = static_cast<HWND>(tag);
  dialogSetup* setup = setupOf(window);
  if (!setup) return false;
  if (group == HANDLE_KEY) {
    auto& key = *static_cast<HL_KEY_PARAMS*>(parameters);
    if (key.cmd != KEY_DOWN) return false;
    // Enter and Esc count as handled even when the dialog set no action for them.
    if (key.keyCode == VK_RETURN) {
      if (setup->onEnter) setup->onEnter(window);
      return true;
    }
    if (key.keyCode == VK_ESCAPE) {
      if (setup->onEscape) setup->onEscape(window);
      return true;
    }
    return false;
  }
  if (group == HANDLE_BEHAVIOR_EVENT && setup->onEvent)
    return setup->onEvent(window, *static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(parameters));
  return false;
}

LRESULT CALLBACK dialogWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HL_BOOL handled = 0;
  const LRESULT result = HTMLayoutProcND(window, message, wParam, lParam, &handled);
  if (handled) return result;
  dialogSetup* setup = setupOf(window);
  switch (message) {
    case WM_CREATE: {
      setup = s_creating;
      // Without a waiting setup the window cannot work; -1 makes CreateWindowExW fail.
      if (!setup) return -1;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(setup));
      HTMLayoutSetCallback(window, HtmlayoutHostCallback, nullptr);
      setup->module->window = window;
      if (setup->onCreate) setup->onCreate(window);
      // Attached after onCreate, so events raised while the page is being built do not reach
      // onEvent.
      HTMLayoutWindowAttachEventHandler(window, dialogEvents, window, setup->subscription);
      return 0;
    }
    case WM_DESTROY:
      // Dialogs may share a module, so only the window it currently names may clear the field.
      if (setup && setup->module->window == window) setup->module->window = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    case WM_CLOSE:
      if (setup && setup->onClose) setup->onClose(window);
      else DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased, so the class brush is not painted under the page.
      return 1;
    case 0x464:  // the command behavior's record
      return 0;
    case WM_SHOWWINDOW:
      if (setup && setup->answerShowWindow) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool registerDialogClass(dialogModule& module, const char* registerName) {
  if (module.registered) return true;
  // One registration serves every dialog of a class name: each window
  // finds its own dialog through its window pointer.
  if (s_classes.count(module.className)) {
    module.registered = true;
    return true;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = dialogWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = module.className;
  if (!RegisterClassExW(&wc)) {
    g_dialogErrorBox(module.sourceFile, registerName, __LINE__);
    return false;
  }
  s_classes[module.className] = true;
  module.registered = true;
  return true;
}

HWND dialogOwner() { return s_open.empty() ? g_mainWindow : s_open.back(); }

bool runModalDialog(dialogSetup& setup) {
  if (!setup.module || !registerDialogClass(*setup.module)) return false;

  RECT r{};
  if (g_mainWindow) GetWindowRect(g_mainWindow, &r);
  // With a main window from 100 to 1100 and offsetX -400, x is 100 + 500 - 400 = 200. Without a
  // main window the rectangle is all zeros and x is -400, or 0 when clamped.
  int x = r.left + (r.right - r.left) / 2 + setup.offsetX;
  int y = r.top + (r.bottom - r.top) / 2 + setup.offsetY;
  if (setup.clampToScreen) {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
  }

  // Must be asked before the new window joins s_open, or the dialog would be its own owner.
  HWND owner = dialogOwner();
  s_creating = &setup;
  CreateWindowExW(0, setup.module->className, reinterpret_cast<const wchar_t*>(setup.title.c_str()), setup.style, x, y,
                  setup.width, setup.height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  s_creating = nullptr;
  // Taken from the module, not from CreateWindowExW: a window already destroyed during creation
  // has cleared the field and counts as a failure.
  HWND window = setup.module->window;
  if (!window) {
    g_dialogErrorBox(setup.module->sourceFile, setup.functionName, __LINE__);
    return false;
  }

  // Everything below the dialog takes no input while it runs, and gets its
  // own earlier state back afterwards.
  std::vector<std::pair<HWND, bool>> below;
  // With B opened over A, the main window is recorded as disabled, so closing B enables A alone;
  // the main window comes back when A closes.
  for (HWND w : s_open) below.emplace_back(w, IsWindowEnabled(w) != 0);
  if (g_mainWindow) below.emplace_back(g_mainWindow, IsWindowEnabled(g_mainWindow) != 0);
  for (auto& [w, enabled] : below) EnableWindow(w, FALSE);
  s_open.push_back(window);

  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);

  bool quit = false;
  WPARAM quitCode = 0;
  // Tested after each dispatch: the message that destroys the window also ends the loop, with no
  // further wait in GetMessageW.
  while (setup.module->window == window) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 a failed call; both end the dialog, the failure with exit code 0.
    if (got == 0 || got == -1) {
      quit = true;
      quitCode = got == 0 ? msg.wParam : 0;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Destroys directly, without WM_CLOSE, so onClose does not run and cannot hold up the quit.
  if (quit && IsWindow(window)) DestroyWindow(window);
  if (!s_open.empty() && s_open.back() == window) s_open.pop_back();

  for (auto it = below.rbegin(); it != below.rend(); ++it) EnableWindow(it->first, it->second ? TRUE : FALSE);
  // The owner was still disabled when the dialog went away, so Windows may have activated another
  // window; this brings the owner forward.
  if (owner) SwitchToThisWindow(owner, FALSE);
  // This loop consumed the quit; posting it again lets each enclosing dialog loop end in turn.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return true;
}
