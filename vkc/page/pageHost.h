// What every configurator window shares about its page: the page frame (the
// skin's style sheets inlined, the standard edit menus), the copy of each
// page written to htmls\, the host callback of the HTML engine (the log
// view's child window, images from the skin folder, links, the program's
// behaviors), and the small element helpers of the pages and dialogs.
// Windows only; window thread.
//
// Pages are 8-bit text: the Russian literals are Windows-1251 and the page
// declares no character set (the engine reads such pages as 1251).  Text
// put later into one element goes in as UTF-8.  Every text or attribute
// value built from data (names, host names, comments, option values) passes
// through escapeHtmlText first.
//
// Links.  Help links ("#anchor", the Docs folder's pages, http:// and
// https:// addresses) open in the user's browser, and only when the user
// follows one: a page that merely names such a URL (an image, a style)
// loads nothing and starts nothing, and a followed link to anything else is
// dropped.  Skin files are named relative to the skin folder and never
// reach outside it: a name with a ".." part, a drive, a stream or a
// leading slash is refused without a box.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "htmlayout.hpp"
#include "common/text.h"

// ---- pages ------------------------------------------------------------------------

// The skin folder (Bin\skin\ under the programs folder) followed by name,
// unchanged (a '/' in it stays).
wideString skinFilePath(const wideString& name);
// The whole file, read in blocks of 4096 bytes; empty when it cannot be
// opened (nothing reported).
std::string readSkinFile(const char* name);

// "<html><head><style>", the style sheets in order (each read whole, a
// missing one adds nothing), "</style>", the edit menus, "</head><body>",
// body, the end.
std::string pageFrame(const std::vector<const char*>& styleSheets, const std::string& body);
// The two standard edit menus: menu#input-edit for inputs, menu.text-edit
// for text areas (their Russian labels in Windows-1251).
std::string standardEditMenus();
// Writes htmls\<page>.html (relative to the current folder) in one write;
// failure (no htmls folder, say) ignored.
void writePageCopy(const char* page, const std::string& text);
// Frame, copy, load into window; false when the engine refused the text.
bool showPage(HWND window, const char* page, const std::vector<const char*>& styleSheets, const std::string& body);

// ---- the engine's host callback ------------------------------------------------------

// The engine's notification callback every configurator window sets
// (HTMLayoutSetCallback): HLN_CREATE_CONTROL to createLogViewControl
// (logView.h), HLN_LOAD_DATA to onLoadData, HLN_ATTACH_BEHAVIOR to
// attachBehavior; every other notification answers 0.
UINT CALLBACK HtmlayoutHostCallback(HL_NMHDR* notification, LPVOID param);
// LOAD_OK or LOAD_DISCARD, by these rules in order:
//   1. a URL holding "res:": what loadResourceData answers;
//   2. "#anchor" stands for file://<Docs>config.html#anchor;
//   3. a link (a "#anchor", http:// or https://, anything naming .htm):
//      opened through g_shellOpen only when it is a followed link
//      (HLRT_DATA_HTML) to http://, https:// or a .htm/.html file of the
//      Docs folder (a bare name is taken from there); LOAD_DISCARD always,
//      and a followed link to anything else is dropped as well;
//   4. a skin file: refused (LOAD_DISCARD, no box) when the name could
//      reach outside the skin folder; else its bytes are handed to the
//      engine (HTMLayoutDataReady, the URL unchanged) and LOAD_OK; a file
//      that cannot be opened shows one box "File not found" with the URL,
//      owned by the main window, and answers LOAD_OK.
UINT onLoadData(HL_NM_LOAD_DATA* request);
// "res:NAME.TYPE" from the program's own module (no type or HTML: RT_HTML):
// an empty URL LOAD_DISCARD; no "res:" at the start, or no such resource,
// LOAD_OK with nothing given; a resource that cannot be loaded or is empty
// LOAD_DISCARD; otherwise its bytes go to the window's engine for the URL
// as requested (our engine files an answer under the requested URL) and
// LOAD_OK.
UINT loadResourceData(const unsigned short* url, HWND window);
// A registered behavior of the request's name takes the element; other
// names are left to the engine.  Answers 0.
UINT attachBehavior(HL_NM_ATTACH_BEHAVIOR* request);

// Links go to the shell through this (ShellExecuteW "open", no owner, no
// parameters, SW_HIDE), so that tests record them.
typedef void (*shellOpenFn)(const wideString& target);
extern shellOpenFn g_shellOpen;
// The page host's boxes ("File not found") go through this: the answer.
// Unset: MessageBoxW.
typedef int (*pageBoxFn)(HWND owner, const wideString& text, const wideString& caption, unsigned type);
extern pageBoxFn g_pageBox;

// ---- the program's behaviors -------------------------------------------------------

// What the `command` behavior sends with WM_COMMAND_BEHAVIOR (vkcMessages.h,
// wParam 1); it lives on the sender's stack for the call.
struct commandBehaviorRecord {
  HWND window;             // the element's window
  int controlId;           // GetDlgCtrlID of that window
  int one;                 // always 1
  unsigned short id[2048]; // the element's id, cut and terminated
  HELEMENT element;
};

// The program's four behaviors (command, path, sel-grid, sel_dclk) are
// registered once, at the first call (the first window's creation, or the
// first attach request).
//   command   a press captures the mouse and marks the element current; a
//             release inside its border box after that press sends the
//             record above to the element's window.  It comes beside the
//             engine's own button (a skin that wants BUTTON_CLICK as well
//             names both: `behavior: button command`).
//   path      draws the element's text with the middle of a long path left
//             out (DrawTextW, DT_PATH_ELLIPSIS).
//   sel-grid  the engine's grid of that name does the row selection and
//             both methods (GRID_SELECT_ROW 257, GRID_CURRENT_ROW 259); the
//             program's behavior runs beside it.
//   sel_dclk  a double click goes no further than the element.
void registerPageBehaviors();

// ---- element helpers ------------------------------------------------------------------

// Method 257 of the row's table: the row becomes current and a row click
// is posted (it arrives after the caller has returned, as a mouse click's
// does); a row that was not current comes into view at the next layout.
// Method 259: the table's current row (false when there is none).
void selGridSelectRow(HELEMENT row);
bool selGridCurrentRow(HELEMENT table, htmlayout::dom::element& row);
// Removes the element's children, if it has any.
void clearElementContent(HELEMENT element);

// A selection that keeps every element it is handed (each with a use held
// until the object goes).
struct find_all_to_vector : htmlayout::dom::callback {
  std::vector<htmlayout::dom::element> elements;
  bool on_element(HELEMENT he) override {
    elements.emplace_back(he);
    return false;  // go on to the end
  }
  // The search of selector (printf style, cut at 2048 bytes) under root;
  // what it finds is added to elements.
  void find(HELEMENT root, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
};

// A text written in the source in UTF-8, in the pages' 8-bit code page
// (Windows-1251), as the page frame and bodies take their Russian texts.
std::string pageText(const char* utf8);

// & < > " ' as entities.
std::string escapeHtmlText(const std::string& text);
std::u16string escapeHtmlText(const std::u16string& text);

// An 8-bit name (option, template, version) as UTF-16, each byte one unit,
// and back, each unit keeping its low byte: names are ASCII, and a name read
// back from the page gives the bytes that went in.  Null is the empty text.
std::u16string bytesToUnits(const char* text);
inline std::u16string bytesToUnits(const std::string& text) { return bytesToUnits(text.c_str()); }
std::string unitsToBytes(const std::u16string& text);
// A stored value's units.
std::u16string strokaUnits(const stroka_base<unsigned short>& value);
