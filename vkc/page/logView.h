// The log view: the native child window that stands in the page's
// widget[type=logview] and draws the shown log buffer (logDispatch.h's
// currentLogBuffer), its scrolling by the page's scrollbar, saving a buffer
// as a text file and clearing it.  Windows only; window thread.
//
// The view draws from its bottom row up, starting with the buffer's bottom
// line, and blanks the rest of every row with spaces instead of erasing its
// background, so that a log that grows line by line does not flicker.  After
// each paint the page's widget#log_scrollbar (found in the page of the
// window that holds the view) is set to where the view stands.  The
// buffer's lines, their splitting and the scroll arithmetic are portable
// (logBuffer.h).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "htmlayout.h"
#include "vkc/store/logBuffer.h"

extern HWND g_logViewWindow;  // while a page holds the view
// g_visibleLines (logBuffer.h): whole rows the last paint showed.

// The class "loggingCtrl"; 0 when it cannot be registered.
ATOM LoggingRegisterClass();
// HLN_CREATE_CONTROL: a loggingCtrl child for an element of type "logview"
// (stored in g_logViewWindow and handed back in the request); any other
// element gets none.  Always 0.
UINT createLogViewControl(HL_NM_CREATE_CONTROL* request);
LRESULT CALLBACK logViewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The whole view drawn again (not erased); nothing without a view.
void logViewInvalidate();
// The live link of the buffer's terminal ended.
void logBufferSetStopped(logBuffer* buffer);

// The main window's scroll events (any element's): the codes SCROLL_HOME to
// SCROLL_POS move the shown buffer's view; true when handled.  Without a
// shown buffer, with another code (a sinking or handled one too) or a
// SCROLL_POS to where the bar stands already: not handled.
bool onLogViewScroll(HL_SCROLL_PARAMS& params);
// The buttons of the logs tab and the service pages, on the shown buffer;
// each does nothing without one.
void logViewScrollToEnd();
// Saves the shown buffer when it holds a line: named after the current
// terminal's MAC ("00.11.22.33.44.55") or the service (TFTP, DHCP, USBIP).
void logViewSave();
void logViewClear();
// A terminal's buffer whose live link is not running asks first whether to
// cancel (Yes cancels: the log is incomplete); the save-as chooser
// (fileChooser.h) proposes Logs\Velkor_<namePart>_<date>_<time>.txt; the
// file gets FF FE and each line as UTF-16LE ended by CR LF.  A cancelled
// chooser or a file that cannot be created ends it without a message.
void saveLogBuffer(logBuffer* buffer, const char* namePart);
