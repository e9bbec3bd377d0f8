/*
 * Builds, merges, checks and writes the model of a configuration file. While loading, lines reach
 * add, which either changes the structure or places an option by the section reached so far, so
 * the order of lines carries meaning. compile then folds the templates and the provider's lists
 * into the option lists, and the accessors address the result by screen and connection index.
 * Saving completes and checks the whole model first, then writes the lines in an order that add
 * can read back to the same places.
 */
#include "configFile.h"

#include <cstdio>

#include "configKeys.h"
#include "misc.h"

namespace {

// UTF-16 text narrowed to 8 bits: each unit keeps its low byte.
stroka_base<char> narrowText(const unsigned short* text) {
  // Text longer than maxLength is cut there, and null gives the empty string. A unit of 0x0141
  // becomes 0x41, the letter A, so different wide names can become equal.
  char buffer[stroka_base<char>::maxLength + 1];
  int n = 0;
  if (text)
    for (; n < stroka_base<char>::maxLength && text[n]; ++n)
      buffer[n] = static_cast<char>(text[n] & 0xFF);
  buffer[n] = 0;
  return stroka_base<char>(buffer);
}

bool isStructureWord(const char* key) {
  return strCASEcmp(key, "template") || strCASEcmp(key, "first") || strCASEcmp(key, "next") ||
         strCASEcmp(key, "connection");
}

template <class C>
bool isBlankUnit(C c) {
  return c == C(' ') || c == C('\t');
}

const configListProvider s_noLists;
// Not owned: the provider must live as long as it is set. With the empty provider, compile
// succeeds for a model without templates and fails on the first template name.
const configListProvider* s_lists = nullptr;

}  // namespace

void setConfigListProvider(const configListProvider* provider) { s_lists = provider; }
const configListProvider& configLists() { return s_lists ? *s_lists : s_noLists; }

// ---- connections and screens ------------------------------------------------

connectionVsCorrection::connectionVsCorrection(const unsigned short* name_)
    : name(narrowText(name_)), options(2) {}

stroka_base<unsigned short> connectionVsCorrection::displayName(bool emptyIfUnnamed) const {
  if (const configFileItem* own = options.getOption("displayName"))
    if (!own->value.empty()) return own->value;
  if (!name.empty()) return configWiden(name);
  return configWiden(emptyIfUnnamed ? "" : "Connection");
}

_screenType& _screenType::operator=(const _screenType& other) {
  // Self-assignment must stop here, because the clear below would empty the source before it is
  // copied.
  if (&other == this) return *this;
  connections.clear();
  for (int i = 0; i < other.connections.count; ++i)
    connections.add(new connectionVsCorrection(*other.connections.items[i]));
  hidden = other.hidden;
  return *this;
}

// ---- configFile -------------------------------------------------------------

configFile::configFile() : options(CONFIG_SCOPE_GLOBAL) { screens.add(new _screenType); }

configFile::configFile(const configFile& other) : configFile() { *this = other; }

configFile& configFile::operator=(const configFile& other) {
  if (&other == this) return *this;
  options.copyFrom(other.options);
  templates.clear();
  for (int i = 0; i < other.templates.count; ++i)
    templates.add(new stroka_base<char>(*other.templates.items[i]));
  screens.clear();
  for (int i = 0; i < other.screens.count; ++i) screens.add(new _screenType(*other.screens.items[i]));
  // Copied too, so that further add calls on the copy place options in the same section.
  // m_loadSpec is left alone, as it belongs to a running load.
  inConnectionSection = other.inConnectionSection;
  return *this;
}

// Gives a screen without connections one unnamed connection. Both save functions call this before
// their checks, so the model can change even when the save is then refused.
void configFile::_completeScreens() {
  for (int i = 0; i < screens.count; ++i) {
    _screenType* s = screens.items[i];
    if (s->connections.count == 0) s->connections.add(new connectionVsCorrection);
  }
}

bool configFile::load(const configPath& path, const versionSpec* spec, configSource* read) {
  inConnectionSection = false;
  // The overriding add has no spec parameter, so the spec travels to it through this member. It is
  // cleared before the result is tested, so a failed load keeps no pointer either.
  m_loadSpec = spec;
  bool ok = CL::load(path, read);
  m_loadSpec = nullptr;
  if (!ok) return false;
  if (screens.count == 0) addScreen();
  _completeScreens();
  return true;
}

bool configFile::add(const char* key, const stroka_base<unsigned short>& value) {
  return add(key, value, m_loadSpec);
}

bool configFile::add(const char* key, const stroka_base<unsigned short>& value,
                     const versionSpec* spec) {
  // The structure words come first, so that no option policy can take them.
  if (strCASEcmp(key, "template")) {
    if (value.empty()) {
      INTERNAL_ERROR();
      return false;
    }
    stroka_base<char>* name = new stroka_base<char>(narrowText(value));
    if (!templates.add(name)) {  // the 101st: reported by add
      delete name;
      return false;
    }
    return true;
  }
  if (strCASEcmp(key, "first")) {
    // Accepted only while there is exactly one screen, so a "first" line after a "next" line is
    // refused. inConnectionSection is not touched: options that follow before any connection still
    // count as global.
    if (screens.count != 1 || !_readScreenOptions(value)) {
      INTERNAL_ERROR();
      return false;
    }
    return true;
  }
  if (strCASEcmp(key, "next")) {
    if (screens.count == 0 || screens.count >= maxScreens) {
      INTERNAL_ERROR();
      return false;
    }
    addScreen();
    if (!_readScreenOptions(value)) {
      INTERNAL_ERROR();
      return false;
    }
    inConnectionSection = true;
    return true;
  }
  if (strCASEcmp(key, "connection")) {
    if (screens.count == 0) {
      INTERNAL_ERROR();
      return false;
    }
    connectionVsCorrection* c = new connectionVsCorrection(value.text);
    if (!screens.items[screens.count - 1]->connections.add(c)) {  // the 21st: reported by add
      delete c;
      return false;
    }
    inConnectionSection = true;
    return true;
  }

  const char* canonical = nullptr;
  int scope = 0;
  switch (configOptionPolicy().placement(key, spec, inConnectionSection, &canonical, &scope)) {
    case optionPolicy::OPTION:
      break;
    case optionPolicy::UNKNOWN:
    case optionPolicy::REFUSED:
      amessage("Incorrect parameter name: \"%s\".", key ? key : "");
      INTERNAL_ERROR();
      return false;
  }
  const char* name = canonical ? canonical : key;
  // The connection bit is tested first: a key allowed in both places goes to the last connection
  // once the section has started, and to the global list before that. A key with the connection
  // bit alone ends at the error below when no section has started.
  if (scope & CONFIG_SCOPE_CONNECTION) {
    if (screens.count == 0) {
      INTERNAL_ERROR();
      return false;
    }
    if (inConnectionSection) {
      _screenType* s = screens.items[screens.count - 1];
      // Needed when an option follows "next screen" with no "connection" line between them: it
      // gets an unnamed connection to live in.
      if (s->connections.count == 0) s->connections.add(new connectionVsCorrection);
      return s->connections.items[s->connections.count - 1]->options.setOption(name, value, spec);
    }
  }
  if (scope & CONFIG_SCOPE_GLOBAL) return options.setOption(name, value, spec);
  INTERNAL_ERROR();
  return false;
}

_screenType* configFile::addScreen() {
  _screenType* s = new _screenType;
  if (!screens.add(s)) {  // reported by add
    delete s;
    return nullptr;
  }
  return s;
}

bool configFile::deleteScreen() { return screens.erase(screens.count - 1); }

// The text must begin with "screen", and null is read as empty text and so refused. For "screen
// hidden" the blanks are skipped, "hidden" matches and the end of the text gives true; "screen
// wide" matches nothing and gives false.
bool configFile::_readScreenOptions(const unsigned short* value) {
  if (screens.count == 0) {
    INTERNAL_ERROR();
    return false;
  }
  static const unsigned short empty[1] = {0};
  const unsigned short* p = value ? value : empty;
  if (!beginCASEcmp_shiftInput(p, "screen")) {
    INTERNAL_ERROR();
    return false;
  }
  while (isBlankUnit(*p)) ++p;
  if (!*p) return true;
  _screenType* s = screens.items[screens.count - 1];
  while (beginCASEcmp_shiftInput(p, "hidden")) {
    s->hidden = true;
    if (!*p) return true;
  }
  return false;
}

bool configFile::compile() { return compile(configLists()); }

// Lists are merged from general to specific: with templates A and B the order is common, A, B,
// then the file's own options, which correct the rest. The work is done in a separate list, so a
// missing template returns before options or templates change.
bool configFile::compile(const configListProvider& lists) {
  optionList merged(options.scope);
  if (const optionList* common = lists.getAllVkcOptionList()) merged += *common;
  for (int i = 0; i < templates.count; ++i) {
    const optionList* list = lists.getTemplateOptionList(templates.items[i]->text);
    if (!list) {
      INTERNAL_ERROR();
      return false;
    }
    merged += *list;
  }
  // The template options are now part of the merged list, so the names go: a later compile does
  // not look them up again and a save writes no template lines.
  templates.clear();
  merged += options;
  options = merged;

  for (int i = 0; i < screens.count; ++i) {
    _screenType* s = screens.items[i];
    for (int j = 0; j < s->connections.count; ++j) {
      connectionVsCorrection* c = s->connections.items[j];
      const optionList* list = lists.getConnectionOptionList(c->name.text);
      if (!list) continue;
      // The own options are set aside first, because the assignment overwrites them, and then go
      // back on top of the file's. A null list is no failure: that connection keeps just its own
      // options.
      optionList own(c->options);
      c->options = *list;
      c->options += own;
    }
  }
  return true;
}

// Shared index check of the accessors; function names the caller in the report. The pair -1, -1
// must be handled before the call, and a mixed pair such as -1, 0 is an error.
connectionVsCorrection* configFile::_connection(int screen, int connection,
                                                const char* function) const {
  if (screen < 0 || screen >= screens.count || connection < 0 ||
      connection >= screens.items[screen]->connections.count) {
    INTERNAL_ERROR_IN(function);
    return nullptr;
  }
  return screens.items[screen]->connections.items[connection];
}

stroka_base<unsigned short> configFile::connectionDisplayName(int screen, int connection) const {
  const connectionVsCorrection* c = _connection(screen, connection, "connectionDisplayName");
  if (!c) return configWiden("ERROR");
  // Empty text is asked for so that a missing name can be replaced by a number. That number is the
  // zero-based index: the first connection shows as "Connection 0".
  stroka_base<unsigned short> name = c->displayName(true);
  if (!name.empty()) return name;
  char text[32];
  std::snprintf(text, sizeof text, "Connection %d", connection);
  return configWiden(text);
}

void configFile::setOptions(const optionList& list, int screen, int connection) {
  if (screen == -1 && connection == -1) {
    options = list;
    return;
  }
  if (connectionVsCorrection* c = _connection(screen, connection, "setOptions")) c->options = list;
}

bool configFile::setConnectionOption(const char* name, const stroka_base<unsigned short>& value,
                                     int screen, int connection) {
  if (screen == -1 && connection == -1) return options.setOption(name, value);
  connectionVsCorrection* c = _connection(screen, connection, "setConnectionOption");
  return c && c->options.setOption(name, value);
}

bool configFile::removeConnectionOption(const char* name, int screen, int connection) {
  if (screen == -1 && connection == -1) return options.removeOption(name);
  connectionVsCorrection* c = _connection(screen, connection, "removeConnectionOption");
  return c && c->options.removeOption(name);
}

// A connection's option hides the global one even when its value is empty. The pointer leads into
// the stored item, so it must not be kept across changes to the options.
const unsigned short* configFile::getConnectionOption_RAW(const char* name, int screen,
                                                          int connection) const {
  if (!(screen == -1 && connection == -1)) {
    const connectionVsCorrection* c = _connection(screen, connection, "getConnectionOption_RAW");
    if (!c) return nullptr;
    if (const configFileItem* own = c->options.getOption(name)) return own->value.text;
  }
  const configFileItem* global = options.getOption(name);
  return global ? global->value.text : nullptr;
}

_screenType* configFile::getScreen(int i) const {
  return (i >= 0 && i < screens.count) ? screens.items[i] : nullptr;
}

bool configFile::setScreen(int i, const _screenType& s) {
  if (i < 0 || i >= maxScreens) {
    INTERNAL_ERROR();
    return false;
  }
  // With one screen and i equal to 2, two screens are added before the last of the three is
  // overwritten.
  while (screens.count <= i)
    if (!addScreen()) return false;
  *screens.items[i] = s;
  return true;
}

bool configFile::isScreenEmpty(int i) const {
  if (i < 0 || i >= screens.count) {
    INTERNAL_ERROR();
    return false;
  }
  const _screenType* s = screens.items[i];
  if (s->connections.count == 0) return true;
  if (s->connections.count > 1) return false;
  const connectionVsCorrection* c = s->connections.items[0];
  return !c->hasConnectionFile() && c->options.size() == 0;
}

// ---- saving -----------------------------------------------------------------

bool configFile::_checkSavable(const configPath& path) const {
  auto checkList = [&](const optionList& list) {
    for (int i = 0; i < list.items.count; ++i) {
      const configFileItem* item = list.items.items[i];
      // Such a key would be read back as a structure line, since add tests those words before
      // options.
      if (isStructureWord(item->name)) {
        refuseLine(path, item->name, "=", item->value, "the key is a structure word");
        return false;
      }
    }
    return checkOptionList(list, path);
  };
  auto checkName = [&](const char* word, const stroka_base<char>& name, bool mayBeEmpty) {
    stroka_base<unsigned short> value = configWiden(name);
    const char* problem = (!mayBeEmpty && value.empty()) ? "empty name"
                                                         : configLineProblem(word, " ", value);
    if (problem) refuseLine(path, word, " ", value, problem);
    return problem == nullptr;
  };

  if (!checkList(options)) return false;
  for (int i = 0; i < templates.count; ++i)
    if (!checkName("template", *templates.items[i], false)) return false;
  for (int i = 0; i < screens.count; ++i) {
    const _screenType* s = screens.items[i];
    for (int j = 0; j < s->connections.count; ++j) {
      const connectionVsCorrection* c = s->connections.items[j];
      if (!checkName("connection", c->name, true) || !checkList(c->options)) return false;
    }
  }
  return true;
}

// Global options must come before the first "next" or "connection" line, since after it the reader
// would put keys allowed in both places into a connection.
bool configFile::_write(configOutFile* file, const configPath& path) const {
  if (!writeMark(file, path)) return false;
  if (!saveOptionList(options, file, path)) return false;
  for (int i = 0; i < templates.count; ++i)
    if (!putLine(configLineText("template", " ", configWiden(*templates.items[i])), file, path))
      return false;
  for (int i = 0; i < screens.count; ++i) {
    const _screenType* s = screens.items[i];
    if (i == 0) {
      // A visible first screen needs no line, as a new model already starts with one. The hidden
      // line must precede any "next" line, or add would refuse it.
      if (s->hidden && !putLine(configWiden("first screen hidden"), file, path)) return false;
    } else {
      if (!putLine(configWiden(s->hidden ? "next screen hidden" : "next screen"), file, path))
        return false;
    }
    for (int j = 0; j < s->connections.count; ++j) {
      const connectionVsCorrection* c = s->connections.items[j];
      if (!putLine(configLineText("connection", " ", configWiden(c->name)), file, path) ||
          !saveOptionList(c->options, file, path))
        return false;
    }
  }
  return true;
}

bool configFile::save(const configPath& path) {
  if (screens.count == 0) {
    INTERNAL_ERROR();
    return false;
  }
  _completeScreens();
  if (!_checkSavable(path)) return false;
  configOutFile* file = fileOpen(path);
  if (!file) return false;
  // fileClose runs even after a failed write and is told the outcome. A failed close also makes
  // the save fail.
  bool written = _write(file, path);
  bool closed = fileClose(file, path, written);
  return written && closed;
}

bool configFile::saveToMemory(const configPath& path, std::string& bytes) {
  bytes.clear();
  if (screens.count == 0) {
    INTERNAL_ERROR();
    return false;
  }
  _completeScreens();
  if (!_checkSavable(path)) return false;
  configOutFile file;
  file.toMemory(&bytes);
  if (_write(&file, path)) return true;
  // A failed write may have left part of the text, so the caller gets empty bytes instead.
  bytes.clear();
  return false;
}
