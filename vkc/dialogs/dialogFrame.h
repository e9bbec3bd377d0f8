// The modal frame every configurator dialog runs in: its window class
// (registered once per class name, so two dialogs of one class name each
// run their own procedure), the window placed from the centre of the main
// window, owned by the window below it (the main window, or the dialog
// that opened it), a message loop of its own while everything below is
// disabled, and the close, key and behavior events handed to the dialog.
// Windows only; window thread.
//
// A quit message that arrives while a dialog runs (another configurator's
// close request, a dead listener) ends the dialog: its window is destroyed
// and the quit is posted again, so the program's own loop ends too.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>

#include "htmlayout.hpp"

// What one dialog module keeps for the whole run: its class and the window
// of its open dialog (the add and find dialogs share one module).
struct dialogModule {
  const wchar_t* className;
  const char* sourceFile;    // named by the internal-error box
  HWND window = nullptr;     // set while a dialog of the module is open
  bool registered = false;
};

struct dialogSetup {
  dialogModule* module = nullptr;
  const char* functionName = "";  // named by the internal-error box
  std::u16string title;
  DWORD style = 0x80CA0000;
  int width = 0, height = 0;
  int offsetX = 0, offsetY = 0;  // of the top-left corner from the centre of the main window
  bool clampToScreen = false;    // a negative coordinate becomes 0
  uint32_t subscription = HANDLE_KEY | HANDLE_BEHAVIOR_EVENT;
  bool answerShowWindow = false;  // WM_SHOWWINDOW answered 0

  // At creation: build and load the page into the window.
  std::function<void(HWND)> onCreate;
  // The caption's close button or Alt+F4: the close action; unset destroys.
  std::function<void(HWND)> onClose;
  // Enter and Esc (key down): the confirming and the cancelling action.
  std::function<void(HWND)> onEnter, onEscape;
  // Behavior events (a button click and whatever else the dialog takes);
  // true when handled.
  std::function<bool(HWND, HL_BEHAVIOR_EVENT_PARAMS&)> onEvent;
};

// The modal sequence: registers the class when needed, creates the window
// over the window below, disables everything below, runs the loop until the
// module's window is gone (or a quit came) and gives the windows below
// their earlier enabled state back.  False when the class could not be
// registered or the window not created (after the internal-error box).
bool runModalDialog(dialogSetup& setup);

// The window a new dialog opens over: the innermost open dialog, else the
// main window.
HWND dialogOwner();

// The registration of the class, done once per class name; a failure shows
// the internal-error box naming registerName and is retried next time.
bool registerDialogClass(dialogModule& module, const char* registerName = "registerClass");

// The internal-error box (errorBox.h's), a seam for tests.
typedef void (*dialogErrorBoxFn)(const char* sourceFile, const char* function, int line);
extern dialogErrorBoxFn g_dialogErrorBox;
