// The options dialogs: a terminal's global options, a connection's
// corrections, and the option list of a template or connection file, edited
// against a version's option table (the full page: the grid, the version's
// editor and the description) or without one (the plain page: name and
// value fields).  A version chosen inside the dialog is first checked by the
// incompatible version dialog; a new template or connection gets its name
// from the new file name dialog.  The dialogs write no configuration file:
// their callers write what they hand back.
// Windows only; window thread; one options dialog at a time.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "vkc/store/guiConfigFile.h"
#include "htmlayout.hpp"
#include "optionList.h"
#include "vkc/store/versionSpecs.h"

// What kind of list is edited.
enum optionsKindValue { OPTIONS_TERMINAL = 1, OPTIONS_TEMPLATE = 2, OPTIONS_CONNECTION = 3 };

// The state of the open options dialog (reset by every entry).  The
// incompatible version dialog reads and cleans the same working list.
struct optionsDialogState {
  optionList workingList;
  optionList savedList;                  // as last saved in this run; every restore's source
  bool unsavedChanges = false;
  bool savedOnce = false;
  const versionSpec* spec = nullptr;     // none: the plain page
  bool noVersion = true;
  const optionSpec* currentOption = nullptr;  // the full page's editor shows it
  GUIConfigFile* editedConfig = nullptr;      // none for a template or connection file
  int screenIndex = -1, connectionIndex = -1; // both -1: the configuration's global options
  int optionsKind = OPTIONS_TERMINAL;
  std::string fileName;                  // the template or connection (8-bit), without editedConfig
  bool readOnly = false;
  HWND window = nullptr;                 // set while the dialog runs
};
extern optionsDialogState g_optionsDialog;

// The options dialog with a version table (none is an internal error and
// false).  list is overwritten with the working list when the window ran;
// true when something was saved or changed.
bool optionsDialogWithSpec(optionList& list, GUIConfigFile* editedConfig, const optionSpec* firstOption, int kind,
                           const versionSpec* spec, const std::u16string& title, bool readOnly, int screenIndex,
                           int connectionIndex);
// The same without a version: the plain page.
bool optionsDialogWithoutSpec(GUIConfigFile* editedConfig, optionList& list, const char* firstOptionName, int kind,
                              const std::u16string& title, int screenIndex, int connectionIndex, bool readOnly);

// The terminals (their MACs as "AA:BB:..\n" lines, in list order) whose
// configuration names the template (or has a connection entry of that
// name); empty when no such template (connection) exists.
std::u16string terminalsUsingTemplate(const char* name);
std::u16string terminalsUsingConnection(const char* name);

// ---- Shared by the dialog's pages -------------------------------------------------
// The first element of the open dialog's page that the selector finds.
htmlayout::dom::element optionsPageElement(const char* selector);
// The version's option of that name when it belongs at the working list's
// level, else the version's first option of that level; none without one.
const optionSpec* optionForList(const char* name);
// Where the source lookups (optionSets.h) look: the edited configuration,
// the version and the indexes of the open dialog.
void syncOptionSelection();

// ---- The full page (a version's grid, editor and description) --------------------
void buildOptionsPage();
// Stores the current editor's value and, with a row, moves to its option;
// false when the value is refused (the row stays).
bool applyOptionEditor(HELEMENT row);
void deleteCurrentOption();
// The editors' own events (passed on, never taken) and row clicks (taken:
// true).
bool onFullPageEvent(HL_BEHAVIOR_EVENT_PARAMS& params);
// WM_SHOWWINDOW: the description and the editor built again.
void refreshFullPage();
// WM_ACTIVATE: the video editor's chosen mode scrolled into view.
void scrollToSelectedVideo();

// ---- The plain page ---------------------------------------------------------------
void buildSimpleOptionsPage();
void buildOptionEditor();
void onOptionsEditChanged(HELEMENT element);
void deletePlainRow(HELEMENT button);
// False after the "Ошибка" box while a field is marked.
bool checkPlainEditor();
// False for "connection", "template", "next" (any case) and one-character names.
bool isReservedOptionName(const char* name, std::string& out);

// ---- The incompatible version dialog ------------------------------------------------
// 0 fits (or no window), 1 the version last chosen fits or none was chosen
// (*spec set), 2 what did not fit was deleted from the working list, 3 aborted.
int incompatibleVersionDlg(const versionSpec** spec);

// ---- The new file name dialog -------------------------------------------------------
// 1 with the accepted name in name; 0 cancelled (name emptied) or no window
// (name unchanged).
int inputFileNameDialog(std::string& name, bool isTemplate);

// The report of one list's problems against the version: table rows of
// UTF-16 markup, names and values escaped; empty when nothing is wrong.
std::u16string incompatibleItemsHtml(const incompatibleOptions& problems, const versionSpec* spec);
