// The templates tab's commands on the shared template and connection files
// (new, copy, edit, delete) and on the current terminal's template names
// and screen entries.
//
// Shared files are written as soon as their dialog says so; a file that
// could not be written is never listed, since a terminal that took it up
// would name a file that is not there.  Changes to the current terminal
// stay in memory (g_configChanged) unless a command writes config.vkc
// itself; every other terminal that a deletion touches is written at once.
#include <cerrno>
#include <string>

#include "errorBox.h"
#include "vkc/store/guiConfigFile.h"
#include "internalError.h"
#include "vkc/panels/panels.h"
#include "vkc/page/mainState.h"
#include "vkc/store/optionSets.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/store/versionSpecs.h"
#include "win32text.h"

namespace {

using htmlayout::dom::element;

// An attribute as the 8-bit name it holds: each unit keeps its low byte.
std::string narrowAttribute(const element& e, const char* name) {
  std::string out;
  if (!e) return out;
  for (char16_t c : e.get_attribute(name)) out += static_cast<char>(c & 0xFF);
  return out;
}

// A decimal attribute; false when missing or not a number.
bool numberAttribute(const element& e, const char* name, int& out) {
  if (!e || !e.has_attribute(name)) return false;
  const std::string text = e.attribute(name);
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 1000) return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// The screen and entry (0-based) an entry item names.
bool connectionItemIndexes(HELEMENT he, int& screen, int& entry) {
  screen = entry = -1;
  const element e(he);
  int s = 0, c = 0;
  if (numberAttribute(e, "screen", s)) screen = s - 1;
  if (numberAttribute(e, "connection", c)) entry = c - 1;
  return screen >= 0 && entry >= 0;
}

void removeFromPage(HELEMENT he) {
  if (const element e(he); e) e.destroy();
}

// The configurator's own version: shared files are edited against it.
const versionSpec* ownVersion() { return findSpec(defaultSpecVersion); }

// The options dialog on a list, with the version when there is one.
bool editList(optionList& list, GUIConfigFile* edited, int kind, const versionSpec* spec, const std::u16string& title,
              bool readOnly, int screen, int entry) {
  if (spec) return optionsDialogWithSpec(list, edited, nullptr, kind, spec, title, readOnly, screen, entry);
  return optionsDialogWithoutSpec(edited, list, "", kind, title, screen, entry, readOnly);
}

wideString optionSetPath(const wideString& folder, const char* name) {
  return folder + stringToWString(name) + stringToWString(".vkc");
}

wideString templatePath(const GUITemplatesFile* t) {
  return optionSetPath(strCASEcmp(t->name, "all") ? g_velkorDirs.everyone() : g_velkorDirs.templates(), t->name);
}

void hiddenScreenBox() {
  russianMessageBox(g_mainWindow, L"Скрытый экран может содержать не более 1 соединения", L"Ошибка", MB_OK);
}

void refreshListAndRow() {
  mainRefreshTerminalsList();
  if (g_currentTerminal) mainSelectTerminalRow();
}

// After a template or connection file changed: only the rows of the
// terminals whose configuration holds it can change (their marks).
void refreshRowsUsing(const GUITemplatesFile* t, const GUIConnectionsFile* c) {
  mainRefreshTerminalRowsWhere([t, c](const terminalRecord* r) {
    for (const GUITemplatesFile* held : r->config.templates)
      if (t && held == t) return true;
    for (int s = 0; c && s < r->config.screens.count; ++s) {
      const _screenType* screen = r->config.screens.items[s];
      for (int j = 0; screen && j < screen->connections.count; ++j)
        if (screen->connections.items[j] && screen->connections.items[j]->connectionFile == c) return true;
    }
    return false;
  });
  if (g_currentTerminal) mainSelectTerminalRow();
}

// ---- new and copied files ---------------------------------------------------------------

// Asks for the name (proposed empty or as given), edits the options and,
// when the dialog saved them, writes the file and lists the object.
void createTemplate(const std::string& proposed, const optionList* options) {
  std::string name = proposed;
  if (inputFileNameDialog(name, true) != 1 || name.empty()) return;
  GUITemplatesFile* created = new GUITemplatesFile(name.c_str());
  if (options) created->options.copyFrom(*options);
  if (!editList(created->options, nullptr, OPTIONS_TEMPLATE, ownVersion(), bytesToUnits(created->name), false, -1, -1)) {
    delete created;
    return;
  }
  if (!saveTemplateFile(created)) {
    cannotSaveFileBox(templatePath(created));
    delete created;
    return;
  }
  addTemplateFile(created);
  fillSourceLists();
}

void createConnection(const std::string& proposed, const optionList* options) {
  std::string name = proposed;
  if (inputFileNameDialog(name, false) != 1 || name.empty()) return;
  GUIConnectionsFile* created = new GUIConnectionsFile(name.c_str());
  if (options) created->options.copyFrom(*options);
  if (!editList(created->options, nullptr, OPTIONS_CONNECTION, ownVersion(), bytesToUnits(created->name), false, -1, -1)) {
    delete created;
    return;
  }
  if (!saveConnectionFile(created)) {
    cannotSaveFileBox(optionSetPath(g_velkorDirs.connections(), created->name));
    delete created;
    return;
  }
  addConnectionFile(created);
  fillSourceLists();
}

// ---- deletion ------------------------------------------------------------------------------

// Removes every template name that resolves to the deleted file (names
// resolve ignoring case); true when there was one.
bool dropTemplateName(GUIConfigFile& config, const char* name) {
  auto& names = config.configFile::templates;
  bool changed = false;
  for (int i = names.count; i-- > 0;)
    if (names.items[i] && strCASEcmp(names.items[i]->text, name)) {
      names.erase(i);
      changed = true;
    }
  if (changed) config._resolveTemplates(nullptr);
  return changed;
}

// Every entry of the connection becomes unnamed and keeps its corrections.
bool dropConnectionName(GUIConfigFile& config, const char* name) {
  bool changed = false;
  for (int s = 0; s < config.screens.count && s < configFile::maxScreens; ++s) {
    const _screenType* screen = config.getScreen(s);
    if (!screen) continue;
    _screenType copy(*screen);
    bool screenChanged = false;
    for (int c = 0; c < copy.connections.count; ++c) {
      connectionVsCorrection* entry = copy.connections.items[c];
      if (!entry || !strCASEcmp(entry->name.text ? entry->name.text : "", name)) continue;
      entry->name = "";
      entry->connectionFile = nullptr;
      screenChanged = true;
    }
    if (screenChanged) {
      copy.hidden = screen->hidden;
      config.setScreen(s, copy);
      changed = true;
    }
  }
  return changed;
}

// Applies a change to every terminal's configuration: the current one is
// only marked changed, every other one is written to its folder.
template <typename Change>
void changeEveryTerminal(Change change) {
  for (terminalRecord* r : terminalList) {
    if (!r) continue;
    GUIConfigFile copy(r->config);
    if (!change(copy)) continue;
    r->config = copy;
    if (r == g_currentTerminal) {
      g_configChanged = true;
    } else if (!saveTerminal(r)) {
      cannotSaveFileBox(terminalFolderPathOf(r->info) + stringToWString("config.vkc"));
    }
  }
  if (g_currentTerminal && change(g_savedConfig)) g_configChanged = true;
}

// The label of an entry as the screens show it.
std::u16string entryDisplayName(const connectionVsCorrection& entry) {
  stroka_base<unsigned short> own;
  if (entry.options.isOptionSet("displayName", own) && own.length > 0) return strokaUnits(own);
  if (entry.connectionFile) {
    const wideString name = connectionDisplayName(entry.connectionFile);
    return std::u16string(name.begin(), name.end());
  }
  if (entry.name.text && entry.name.text[0]) return bytesToUnits(entry.name.text);
  return u"Connection";
}

}  // namespace

// ---- template files -------------------------------------------------------------------------

void newTemplateFile() { createTemplate(std::string(), nullptr); }

void copyTemplateFile(HELEMENT item) {
  const GUITemplatesFile* source = findTemplateFile(narrowAttribute(element(item), "file").c_str());
  if (!source) return;
  optionList options(1);
  options.copyFrom(source->options);
  createTemplate(std::string(source->name) + "_copy", &options);
}

void editTemplateFile(HELEMENT item, bool editable) {
  GUITemplatesFile* edited = findTemplateFile(narrowAttribute(element(item), "file").c_str());
  if (!edited) return;
  optionList before(edited->options);
  if (!editList(edited->options, nullptr, OPTIONS_TEMPLATE, ownVersion(), bytesToUnits(edited->name), !editable, -1, -1))
    return;
  if (!saveTemplateFile(edited)) {
    // What the file does not hold, no terminal may take from the template.
    edited->options.copyFrom(before);
    cannotSaveFileBox(templatePath(edited));
    return;
  }
  markTemplatesList();
  rebuildTemplateOptions();
  fillSourceLists();
  refreshRowsUsing(edited, nullptr);
}

bool confirmDeleteTemplate(HELEMENT item) {
  const std::string name = narrowAttribute(element(item), "file");
  if (!findTemplateFile(name.c_str())) return false;
  const std::u16string terminals = terminalsUsingTemplate(name.c_str());
  std::u16string question;
  if (!terminals.empty())
    question = htmlayout::utf16("Удаление шаблона ") + bytesToUnits(name) +
               htmlayout::utf16(" повлияет на параметры следующих терминалов:\n") + terminals;
  question += htmlayout::utf16("Вы действительно хотите удалить шаблон?");
  return russianMessageBox(g_mainWindow, reinterpret_cast<const wchar_t*>(question.c_str()), L"Внимание",
                           MB_YESNO) == IDYES;
}

void deleteTemplate(HELEMENT item) {
  const std::string name = narrowAttribute(element(item), "file");
  removeFromPage(item);
  if (name.empty()) return;
  changeEveryTerminal([&](GUIConfigFile& config) { return dropTemplateName(config, name.c_str()); });
  for (auto it = templateList.begin(); it != templateList.end(); ++it)
    if (strCASEcmp((*it)->name, name.c_str())) {
      // Out of the list only: configurations may still hold the object.
      templateList.erase(it);
      break;
    }
  DeleteFileW(wptr(optionSetPath(g_velkorDirs.templates(), name.c_str())));
  rebuildTemplateOptions();
  markTemplatesList();
  fillSourceLists();
  // Text the user typed and has not saved stays in the text tab.
  if (!g_textChanged) showConfigAsText();
  refreshListAndRow();
}

void onRemoveTemplateFile(HELEMENT item) {
  if (confirmDeleteTemplate(item)) deleteTemplate(item);
}

// ---- connection files ---------------------------------------------------------------------

void newConnectionFile() { createConnection(std::string(), nullptr); }

void copyConnectionFile(HELEMENT item) {
  const GUIConnectionsFile* source = findConnectionFile(narrowAttribute(element(item), "file").c_str());
  if (!source) return;
  optionList options(2);
  options.copyFrom(source->options);
  createConnection(std::string(source->name) + "_copy", &options);
}

void editConnectionFile(HELEMENT item) {
  GUIConnectionsFile* edited = findConnectionFile(narrowAttribute(element(item), "file").c_str());
  if (!edited) return;
  optionList before(edited->options);
  if (!editList(edited->options, nullptr, OPTIONS_CONNECTION, ownVersion(), bytesToUnits(edited->name), false, -1, -1))
    return;
  if (!saveConnectionFile(edited)) {
    edited->options.copyFrom(before);
    cannotSaveFileBox(optionSetPath(g_velkorDirs.connections(), edited->name));
    return;
  }
  // The display name may have changed: the same object goes to its new
  // place, so the configurations that hold it keep it.
  for (auto it = connectionList.begin(); it != connectionList.end(); ++it)
    if (*it == edited) {
      connectionList.erase(it);
      break;
    }
  addConnectionFile(edited);
  rebuildScreens();
  fillSourceLists();
  refreshRowsUsing(nullptr, edited);
}

bool confirmDeleteConnection(HELEMENT item) {
  const std::string name = narrowAttribute(element(item), "file");
  if (!findConnectionFile(name.c_str())) return false;
  const std::u16string terminals = terminalsUsingConnection(name.c_str());
  std::u16string question;
  if (!terminals.empty())
    question = htmlayout::utf16("Удаление соединения ") + bytesToUnits(name) +
               htmlayout::utf16(" повлияет на параметры следующих терминалов:\n") + terminals;
  question += htmlayout::utf16("Вы действительно хотите удалить соединение?");
  return russianMessageBox(g_mainWindow, reinterpret_cast<const wchar_t*>(question.c_str()), L"Внимание",
                           MB_YESNO) == IDYES;
}

void deleteConnection(HELEMENT item) {
  const std::string name = narrowAttribute(element(item), "file");
  removeFromPage(item);
  if (name.empty()) return;
  changeEveryTerminal([&](GUIConfigFile& config) { return dropConnectionName(config, name.c_str()); });
  for (auto it = connectionList.begin(); it != connectionList.end(); ++it)
    if (strCASEcmp((*it)->name, name.c_str())) {
      connectionList.erase(it);
      break;
    }
  DeleteFileW(wptr(optionSetPath(g_velkorDirs.connections(), name.c_str())));
  rebuildScreens();
  fillSourceLists();
  refreshListAndRow();
}

void onRemoveConnectionFile(HELEMENT item) {
  if (confirmDeleteConnection(item)) deleteConnection(item);
}

// ---- the current terminal's templates ----------------------------------------------------

void addTemplateToTerminal(const char* name) {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  if (!name || !name[0]) {
    reportInternalError(EINVAL);
    return;
  }
  GUIConfigFile copy(r->config);
  if (copy.configFile::templates.count >= configFile::maxTemplates) {
    reportInternalError(ENOSPC);
    return;
  }
  copy.configFile::templates.add(new stroka_base<char>(name));
  copy._resolveTemplates(nullptr);
  r->config = copy;
  markTemplatesList();
  rebuildTemplateOptions();
  g_configChanged = true;
  mainMarkCurrentTerminalRow();
}

void onTemplateMenuItem(HELEMENT item) { addTemplateToTerminal(narrowAttribute(element(item), "file").c_str()); }

void addSourceTemplateToTerminal(HELEMENT item) {
  const element e(item);
  if (!e) return;
  addTemplateToTerminal(narrowAttribute(e.select_parent("li#sourcetemplate"), "file").c_str());
}

void removeTemplateFromTerminal(HELEMENT item) {
  if (!g_currentTerminal) return;
  removeFromPage(item);
  applyTemplatesFromPage();
}

// ---- the current terminal's screens --------------------------------------------------------

void addConnectionToScreen(const char* name, int screen) {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  if (screen < 0 || screen >= configFile::maxScreens || !name) {
    reportInternalError(EINVAL);
    return;
  }
  GUIConfigFile copy(r->config);
  _screenType target;
  if (const _screenType* s = copy.getScreen(screen)) target = *s;
  if (screen >= copy.screens.count || copy.isScreenEmpty(screen)) target.connections.clear();
  if (target.connections.count > 0 && target.hidden) {
    hiddenScreenBox();
    return;
  }
  if (target.connections.count >= _screenType::maxConnections) {
    reportInternalError(ENOSPC);
    return;
  }
  target.connections.add(new connectionVsCorrection(name));
  if (!copy.setScreen(screen, target)) {
    reportInternalError(EINVAL);
    return;
  }
  copy._resolveConnections(nullptr);
  r->config = copy;
  rebuildScreens();
  g_configChanged = true;
  mainMarkCurrentTerminalRow();
}

void onConnectionMenuItem(HELEMENT item) {
  addConnectionToScreen(narrowAttribute(element(item), "file").c_str(), g_contextScreen);
}

void onScreenMenuItem(HELEMENT item) {
  int number = 0;
  if (!numberAttribute(element(item), "screen", number)) return;
  addConnectionToScreen(g_contextConnection.c_str(), number - 1);
}

void newConnectionManually(HELEMENT item) {
  terminalRecord* r = g_currentTerminal;
  const int screen = screenIndexOfElement(item);
  if (!r || screen < 0) return;
  GUIConfigFile copy(r->config);
  _screenType target;
  if (const _screenType* s = copy.getScreen(screen)) target = *s;
  int entry;
  if (screen < copy.screens.count && copy.isScreenEmpty(screen) && target.connections.count > 0) {
    // The screen's placeholder becomes the new entry.
    entry = target.connections.count - 1;
  } else {
    // A screen without any entry (as the model adds them) gets its first.
    if (target.connections.count >= _screenType::maxConnections) {
      reportInternalError(ENOSPC);
      return;
    }
    target.connections.add(new connectionVsCorrection(""));
    entry = target.connections.count - 1;
  }
  if (entry >= 1 && target.hidden) {
    hiddenScreenBox();
    return;
  }
  if (!copy.setScreen(screen, target)) {
    reportInternalError(EINVAL);
    return;
  }
  optionList list(2);
  if (!editList(list, &copy, OPTIONS_CONNECTION, r->spec, u"Новые", false, screen, entry)) return;
  copy.setOptions(list, screen, entry);
  r->config = copy;
  mainSaveCurrentConfig();
  mainRefreshConfigPanels();
  mainMarkCurrentTerminalRow();
}

void editConnectionCorrection(HELEMENT item) {
  terminalRecord* r = g_currentTerminal;
  int screen, entry;
  if (!r || !connectionItemIndexes(item, screen, entry)) return;
  GUIConfigFile copy(r->config);
  const _screenType* s = copy.getScreen(screen);
  const connectionVsCorrection* c = s && entry < s->connections.count ? s->connections.items[entry] : nullptr;
  if (!c) {
    reportInternalError(EINVAL);
    return;
  }
  optionList list(c->options);
  if (!editList(list, &copy, OPTIONS_CONNECTION, r->spec, entryDisplayName(*c), false, screen, entry)) return;
  copy.setOptions(list, screen, entry);
  r->config = copy;
  mainSaveCurrentConfig();
  mainRefreshConfigPanels();
  mainMarkCurrentTerminalRow();
}
