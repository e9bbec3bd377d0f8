// The test-and-lab driver of the real main window: a small script language
// that finds, clicks, types and reads elements of the window's page (or of
// an open dialog's), answers its boxes and takes screenshots.  mainhost.exe
// runs it from a console; vkc.exe built with VELKOR_TEST_AND_LAB lends it
// to another process over a pipe (labPipe.h).  Neither ships: releases are
// built without it.  Windows only; everything runs on the window's thread.
//
// Commands, one a line (words split at spaces; the last argument takes the
// rest of the line):
//
//   wait <ms>                      pumps messages for ms
//   select <mac>                   clicks the terminal's row
//   click <selector>               clicks the first element selector matches that the
//                                  user can reach
//   click-text <selector> <text>   clicks the first such match whose text is text (selector
//                                  without blanks)
//   type <selector> <text>         types text into it (selector without blanks)
//   clear <selector>               empties an input's value
//   key <vk> [<alt>]               a key press on the window
//   menu <selector> <item selector>  opens the element's context menu and picks the item
//   find <selector>                "found <count of matches>"
//   text <selector>                "text <element's text>"
//   value <selector>               "value <element's value>"
//   attr <selector> <name>         "attr <value>", "attr-missing <name>" when it has none
//   dump                           "dump <line>" per line of the page's element tree
//   rows                           "row <mac> host=<cell> ip=<cell> version=<record's>"
//   records                        "record <mac> host=<> ip=<> version=<> hidden=<0|1>" per listed record
//   log                            "log <line>" for each line of the shown log
//   shot <file.png>                the window's client area as a 24-bit PNG (a Windows path)
//   until-row <mac> <ms>           waits for the row: "row-found" / "row-missing"
//   until-text <ms> <selector> <text>  waits until the element's text holds text
//   until-cell <ms> <mac> <host|ip|note> <text>  waits until the row's cell reads text
//   until-log <ms> <text>          waits until a line of the shown log holds text
//   answer <IDOK|IDYES|IDNO|IDCANCEL|...>...  the answers of the next boxes (also OK, YES...
//                                  or the number)
//   choose <path>                  the path the next Save or Open chooser answers (Windows path)
//   clear                          empties the queues of answers and paths: "unused answer
//                                  <name>", "unused path <path>" for each left, then "cleared"
//   boxes                          "box [caption] text" for each box shown since the last call,
//                                  "chooser [title] <path>|cancel" for each chooser answered
//   dialogs                        "dialog <class> <title>" for each open dialog window
//   dialog <class>                 later page commands (click, type, key, find, text,
//                                  value, attr, dump, shot) go to that open dialog's page
//                                  (waits up to 3 s for it); "dialog main" back to the window
//   echo <text>                    prints text (a marker for the driver)
//   close                          the user's close; waits for the window's end
//   help                           each command's usage, a line each
//
// A command that closes the dialog it was aimed at adds "dialog-closed
// <class>" and later commands go to the main window again.  A failed command
// says "error <text>": a command whose words do not fit, its usage; a name
// that is no command, "unknown command <name> (help lists them)".
//
// The commands act as the user would, or fail: select, click, click-text,
// type, clear and menu fail with "error cannot <what> <selector>: <why>"
// when the user could not reach the element: it is not shown (a panel of a
// tab that is not the chosen one: the message names the tab), it or a
// parent is disabled, an edit is read-only, or the window waits for a
// dialog; so does a click or a key the window did not take.  Answers and
// paths last as long as the run that queued them: one vkcdrive run (vkc.exe's
// pipe empties the queues as its client comes and goes), or mainhost's
// script.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "vkc/lab/labPipe.h"

namespace labdriver {

// Where the lines of the command being run go.
using sink = std::function<void(const std::string&)>;

struct settings {
  // Each box also said at once, as it is shown, to the sink of the command
  // that showed it (or to the fallback sink between commands).
  bool sayBoxesAtOnce = false;
  // A box with no queued answer gets the answer that changes nothing (No,
  // Cancel); otherwise the button the real box has as its default.
  bool quietAnswers = false;
  // The Save and Open choosers answered by "choose" (else Cancel) instead
  // of shown.
  bool answerChoosers = false;
  // Lines said outside any command (boxes at once); none when empty.
  sink fallback;
};

// Puts the driver's box seam (g_messageBoxA) in place.
void install(const settings& how);

// Runs one line on the window's thread, its lines to out (commands may be
// run again from inside a dialog's loop while an earlier one waits there).
// False when the line closed the window.
bool run(const std::string& line, const sink& out);

// True once any command has failed.
bool anyFailed();

// Empties the queues "answer" and "choose" fill: what a vkcdrive run queued
// ends with it (vkc.exe's pipe calls it as each client comes and goes).
// Safe from any thread.
void forgetQueued();

// Pumps the thread's messages and the page's posted events for ms.
void pumpFor(int ms);

// The top-level window of this process that blocks the main window: a
// visible window of the window's thread it owns while it is disabled; null
// when there is none.  Safe from any thread.
HWND openDialog(HWND mainWindow);

// A window's class name, UTF-8.
std::string className(HWND window);

// Text between UTF-8 and the wide and 8-bit forms Windows uses.
using labpipe::utf8;
using labpipe::wideFromUtf8;
std::string fromCodePage(const char* text, UINT codePage);

}  // namespace labdriver
