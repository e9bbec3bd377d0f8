// The options dialog's frame: entry, the window, the save, restore and
// version-change steps that both pages share, and the lists of terminals a
// shared file's change reaches.  The pages themselves are optionsGrid.cpp
// (with a version) and plainOptions.cpp (without one).
#include "vkc/dialogs/optionsDialog.h"

#include <cerrno>
#include <cstring>

#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "internalError.h"
#include "misc.h"
#include "vkc/store/optionSets.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalList.h"
#include "common/text.h"
#include "vkc/page/versionSelect.h"

using htmlayout::dom::element;

namespace {

dialogModule s_module{L"VKCenterOptions", "optionsDialog.cpp"};
// The frame's own window procedure, which the dialog's runs after.
WNDPROC s_frameProc = nullptr;

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

void closeWindow(HWND window) {
  g_optionsDialog.window = nullptr;
  DestroyWindow(window);
}

void buildPage() {
  if (g_optionsDialog.noVersion)
    buildSimpleOptionsPage();
  else
    buildOptionsPage();
}

// The incompatible version dialog for the version about to be used; false
// when the user aborted there.
bool checkVersionBeforeOptions() {
  optionsDialogState& s = g_optionsDialog;
  if (s.spec) {
    const versionSpec* chosen = s.spec;
    const std::string current = s.currentOption ? s.currentOption->name : "";
    switch (incompatibleVersionDlg(&chosen)) {
      case 3:
        return false;
      case 2:
        s.unsavedChanges = true;
        break;
      case 1:
        s.spec = chosen;
        // The option shown belongs to the version left behind: the new
        // version's option of that name takes its place.
        if (s.spec) s.currentOption = optionForList(current.c_str());
        break;
      default:
        break;
    }
  }
  s.noVersion = s.spec == nullptr;
  if (s.noVersion) s.currentOption = nullptr;
  syncOptionSelection();
  return true;
}

void restoreOptions(bool rebuild) {
  optionsDialogState& s = g_optionsDialog;
  s.workingList.copyFrom(s.savedList);
  if (s.editedConfig) s.editedConfig->setOptions(s.workingList, s.screenIndex, s.connectionIndex);
  s.unsavedChanges = false;
  if (rebuild) buildPage();
}

bool confirmSaveAffected(bool rebuild, bool ask) {
  optionsDialogState& s = g_optionsDialog;
  std::u16string question;
  if (!s.editedConfig) {
    std::u16string terminals;
    if (s.optionsKind == OPTIONS_TEMPLATE)
      terminals = terminalsUsingTemplate(s.fileName.c_str());
    else if (s.optionsKind == OPTIONS_CONNECTION)
      terminals = terminalsUsingConnection(s.fileName.c_str());
    if (!terminals.empty())
      question = u"Сохранение параметров подключаемого файла " + bytesToUnits(s.fileName.c_str()) +
                 u" повлияет на параметры следующих терминалов:\n" + terminals;
  }
  if (question.empty() && !ask) return true;
  question += u"Сохранить изменения?";
  switch (russianMessageBox(s.window, wide(question), L"Внимание", MB_YESNOCANCEL)) {
    case IDYES:
      s.unsavedChanges = false;
      s.savedOnce = true;
      return true;
    case IDNO:
      restoreOptions(rebuild);
      return true;
    default:
      return false;
  }
}

// The page's pending input first (a refused value or a marked field stops
// the save), then the question when something changed.
bool saveOptionsChanges(bool rebuild, bool ask) {
  optionsDialogState& s = g_optionsDialog;
  if (s.noVersion ? !checkPlainEditor() : !applyOptionEditor(nullptr)) return false;
  if (!s.unsavedChanges) return true;
  const bool saved = confirmSaveAffected(rebuild, ask);
  if (saved && s.editedConfig) s.editedConfig->setOptions(s.workingList, s.screenIndex, s.connectionIndex);
  return saved;
}

void onVersionChange(HWND window) {
  optionsDialogState& s = g_optionsDialog;
  const std::string remembered = s.currentOption ? s.currentOption->name : "";
  const versionSpec* chosen = nullptr;
  if (!readVersionSelect(window, &chosen)) return;
  if (chosen == s.spec) return;
  s.spec = chosen;
  s.unsavedChanges = true;
  if (!checkVersionBeforeOptions()) {
    closeWindow(window);
    return;
  }
  if (!s.noVersion) s.currentOption = optionForList(remembered.c_str());
  syncOptionSelection();
  buildPage();
}

bool beginsIgnoringCase(const std::string& text, const char* prefix) {
  return beginCASEcmp(text.c_str(), prefix);
}

bool onEvent(HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
  optionsDialogState& s = g_optionsDialog;
  if (!s.noVersion && onFullPageEvent(p)) return true;
  element target(p.heTarget);
  if (!target) return false;
  switch (p.cmd) {
    case BUTTON_CLICK: {
      const std::string id = target.attribute("id");
      if (id == "options_ok") {
        if (saveOptionsChanges(false, false)) closeWindow(window);
      } else if (id == "options_apply") {
        if (saveOptionsChanges(true, false)) {
          s.savedList.copyFrom(s.workingList);
          s.savedOnce = true;
          s.unsavedChanges = false;
        }
      } else if (id == "options_restore") {
        restoreOptions(true);
      } else if (id == "options_cancel") {
        restoreOptions(false);
        closeWindow(window);
      } else if (id == "options_delete") {
        if (!s.noVersion && !s.readOnly) deleteCurrentOption();
      } else if (beginsIgnoringCase(id, "editDelete")) {
        if (s.noVersion && !s.readOnly) deletePlainRow(p.heTarget);
      } else {
        return false;
      }
      return true;
    }
    case EDIT_VALUE_CHANGED:
      if (!s.noVersion || s.readOnly) return false;
      onOptionsEditChanged(p.heTarget);
      return true;
    case POPUP_DISMISSED:
      if (target.attribute("id") != "options_version") return false;
      onVersionChange(window);
      return true;
    default:
      return false;
  }
}

// After the frame's handling: the full page refreshes when the window is
// shown and brings the chosen video mode into view when it is activated.
LRESULT CALLBACK optionsWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(s_frameProc, window, message, wParam, lParam);
  if (window == g_optionsDialog.window && !g_optionsDialog.noVersion) {
    // Only the dialog's own showing: an owner minimised and restored must
    // not throw away what the editor holds.
    if (message == WM_SHOWWINDOW && wParam && lParam == 0)
      refreshFullPage();
    else if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE)
      scrollToSelectedVideo();
  }
  return result;
}

bool runOptionsWindow(const std::u16string& title) {
  optionsDialogState& s = g_optionsDialog;
  if (!checkVersionBeforeOptions()) return false;

  dialogSetup setup;
  setup.module = &s_module;
  setup.functionName = "_options_createWindow";
  if (!s.editedConfig)
    setup.title = u"Параметры " + title;
  else if (s.screenIndex != -1 && s.connectionIndex != -1)
    setup.title = u"Корректирующие параметры " + title;
  else
    setup.title = u"Параметры конфигурационного файла " + title;
  setup.style = 0x80CF0000;  // popup, caption, system menu, sizing frame, minimize and maximize boxes
  setup.width = 800;
  setup.height = 600;
  setup.offsetX = -400;
  setup.offsetY = -300;
  setup.clampToScreen = true;
  setup.subscription = HANDLE_KEY | HANDLE_BEHAVIOR_EVENT;
  setup.onCreate = [](HWND window) {
    g_optionsDialog.window = window;
    s_frameProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(optionsWndProc)));
    buildPage();
  };
  setup.onClose = [](HWND window) {
    if (saveOptionsChanges(false, true)) closeWindow(window);
  };
  setup.onEnter = [](HWND window) {
    if (saveOptionsChanges(false, true)) closeWindow(window);
  };
  setup.onEscape = [](HWND window) {
    restoreOptions(false);
    closeWindow(window);
  };
  setup.onEvent = onEvent;
  const bool ran = runModalDialog(setup);
  s.window = nullptr;
  return ran;
}

bool runOptionsDialog(optionList& list, GUIConfigFile* editedConfig, const optionSpec* firstOption, int kind,
                      const versionSpec* spec, const std::u16string& title, bool readOnly, int screenIndex,
                      int connectionIndex) {
  optionsDialogState& s = g_optionsDialog;
  if (s.window) {  // one options dialog at a time
    reportInternalError(EBUSY);
    return false;
  }
  s.workingList.copyFrom(list);
  s.savedList.copyFrom(list);
  s.unsavedChanges = false;
  s.savedOnce = false;
  s.editedConfig = editedConfig;
  s.screenIndex = screenIndex;
  s.connectionIndex = connectionIndex;
  s.optionsKind = kind;
  s.readOnly = readOnly;
  s.spec = spec;
  s.noVersion = spec == nullptr;
  s.fileName = editedConfig ? std::string() : unitsToBytes(title);
  s.currentOption = nullptr;
  if (spec) {
    // An option outside the list's level has no row: the first one of the
    // level stands in for it (none when the version has none there).
    s.currentOption = firstOption && (firstOption->levelMask & static_cast<uint32_t>(s.workingList.scope))
                          ? firstOption
                          : optionForList(nullptr);
  }
  syncOptionSelection();

  const bool ran = runOptionsWindow(title);
  const bool changed = s.unsavedChanges || s.savedOnce;
  if (ran) {
    list.copyFrom(s.workingList);
    if (s.editedConfig && g_currentTerminal && changed) g_currentTerminal->setVersion(s.spec);
  }
  // Nothing may look at the caller's configuration once the dialog is gone.
  g_optionSelection = optionSelection{};
  s.editedConfig = nullptr;
  s.currentOption = nullptr;
  return ran && changed;
}

}  // namespace

void syncOptionSelection() {
  const optionsDialogState& s = g_optionsDialog;
  g_optionSelection.config = s.editedConfig;
  g_optionSelection.spec = s.spec;
  g_optionSelection.screen = s.screenIndex;
  g_optionSelection.connection = s.connectionIndex;
}

const optionSpec* optionForList(const char* name) {
  const optionsDialogState& s = g_optionsDialog;
  if (!s.spec) return nullptr;
  const uint32_t level = static_cast<uint32_t>(s.workingList.scope);
  if (name && name[0] && s.spec->lookup)
    if (const optionSpec* o = s.spec->lookup(name); o && (o->levelMask & level)) return o;
  const int count = s.spec->count ? s.spec->count() : 0;
  for (int i = 0; i < count; ++i)
    if (const optionSpec* o = s.spec->item(i); o && (o->levelMask & level)) return o;
  return nullptr;
}

element optionsPageElement(const char* selector) {
  element root = element::root_element(g_optionsDialog.window);
  return root ? root.find_first(selector) : element();
}

bool optionsDialogWithSpec(optionList& list, GUIConfigFile* editedConfig, const optionSpec* firstOption, int kind,
                           const versionSpec* spec, const std::u16string& title, bool readOnly, int screenIndex,
                           int connectionIndex) {
  if (!spec) {
    reportInternalError(EINVAL);
    return false;
  }
  return runOptionsDialog(list, editedConfig, firstOption, kind, spec, title, readOnly, screenIndex, connectionIndex);
}

bool optionsDialogWithoutSpec(GUIConfigFile* editedConfig, optionList& list, const char* /*firstOptionName*/,
                              int kind, const std::u16string& title, int screenIndex, int connectionIndex,
                              bool readOnly) {
  // The plain page shows every entry and selects none: a first option
  // means nothing there.
  return runOptionsDialog(list, editedConfig, nullptr, kind, nullptr, title, readOnly, screenIndex, connectionIndex);
}

namespace {

std::u16string macLine(const terminalRecord* r) { return bytesToUnits(macString(r->info.mac, ':').c_str()) + u"\n"; }

}  // namespace

// Names compare ignoring case, as a configuration's template names resolve
// to their files: a terminal naming "Office" uses the template "office".
std::u16string terminalsUsingTemplate(const char* name) {
  std::u16string lines;
  if (!name || !name[0] || !findTemplateFile(name)) return lines;
  for (const terminalRecord* r : terminalList) {
    const auto& names = r->config.configFile::templates;  // the names as written
    for (int i = 0; i < names.count; ++i)
      if (names.items[i] && strCASEcmp(names.items[i]->text, name)) {
        lines += macLine(r);
        break;
      }
  }
  return lines;
}

std::u16string terminalsUsingConnection(const char* name) {
  std::u16string lines;
  if (!name || !name[0] || !findConnectionFile(name)) return lines;
  for (const terminalRecord* r : terminalList) {
    bool uses = false;
    for (int s = 0; s < r->config.screens.count && !uses; ++s) {
      const _screenType* screen = r->config.screens.items[s];
      if (!screen) continue;
      for (int c = 0; c < screen->connections.count && !uses; ++c) {
        const connectionVsCorrection* entry = screen->connections.items[c];
        uses = entry && strCASEcmp(entry->name.text, name);
      }
    }
    if (uses) lines += macLine(r);
  }
  return lines;
}
