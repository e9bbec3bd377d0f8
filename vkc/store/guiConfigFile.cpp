/*
 * Loads, saves, compiles and queries a terminal's configuration, keeping its template and
 * connection references in two forms: names in the base model, and pointers to shared list objects
 * here. Loading runs the base reader, which hands lines to add, and then turns names into
 * pointers; saving and compiling first turn the pointers back into names. Failures of the reader
 * and writer reach an error policy that logs them and, for loads, calls quarantineFile. Two
 * thread-local flags alter that quarantine. The policies must be in force before the base model
 * runs, so load, compile and save install them first.
 */
#include "vkc/store/guiConfigFile.h"

#include <windows.h>

#include "common/files.h"
#include "internalError.h"
#include "misc.h"
#include "unicode.h"
#include "vkcLog.h"
#include "win32text.h"

namespace {

// Set while a shared option set file (template, connection, common policy)
// is loaded: a bad line then copies the file aside and leaves it in place.
thread_local bool t_keepBadFiles = false;
// Set while a scratch file is loaded: its quarantine replaces the earlier one.
thread_local bool t_replaceQuarantine = false;

// Low byte first, whatever the machine's own order: U+041F is stored as 1F 04.
void appendUnits(std::string& bytes, const unsigned short* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bytes += static_cast<char>(text[i] & 0xFF);
    bytes += static_cast<char>(text[i] >> 8);
  }
}

// The zero high byte is right for ASCII only; Cyrillic or other text must go through the overload
// above.
void appendUnits(std::string& bytes, const char* ascii) {
  for (; *ascii; ++ascii) {
    bytes += *ascii;
    bytes += '\0';
  }
}

// The whole file; false when it cannot be read.
bool readWhole(const wideString& path, std::string& out) {
  out.clear();
  HANDLE h = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char block[16384];
  DWORD n = 0;
  bool ok = true;
  for (;;) {
    // After a read error out may hold the part read so far, so a caller must look at the result
    // before using it.
    if (!ReadFile(h, block, sizeof block, &n, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of no bytes is the end of the file; an empty file therefore gives true and
    // an empty out.
    if (n == 0) break;
    out.append(block, n);
  }
  CloseHandle(h);
  return ok;
}

bool isFile(const wideString& path) {
  DWORD attributes = GetFileAttributesW(wptr(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An earlier quarantine record that holds only its header line (a file that
// did not open): nothing of a file would be lost without it.
bool isLoneHeader(const std::string& bytes) {
  if (bytes.size() < 4 || bytes[0] != '#' || bytes[1] != 0) return false;
  // Steps by two bytes so that a match cannot straddle two characters. The first line end decides:
  // "# x" CR LF is ten bytes, the CR is found at 6, and 6 + 4 = 10 gives true. Anything after that
  // line end gives false.
  for (size_t i = 0; i + 3 < bytes.size(); i += 2)
    if (bytes[i] == '\r' && bytes[i + 1] == 0 && bytes[i + 2] == '\n' && bytes[i + 3] == 0) return i + 4 == bytes.size();
  return false;
}

// Log text: UTF-16 as UTF-8, without a trailing line end.
std::string logText(const wideString& text) {
  wideString t = text;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  return wstringToUtf8(t);
}

wideString widePath(const configPath& path) {
  // The wide form wins when both are set; with neither the result is an empty string.
  if (path.wide) return wideString(path.wide);
  wideString out;
  if (path.narrow) {
    // 8-bit paths are UTF-8, as the model's file access takes them.
    static thread_local unsigned short units[4096];
    utf8ToWC(units, 4096, path.narrow);
    out = units;
  }
  return out;
}

wideString wideText(const char* text) { return stringToWString(text ? text : ""); }

// Why a template or connection name, as the model keeps it (name, 8-bit)
// from the file's text (given), would not be written back the same; empty
// when it would.  The stand-ins that keep a name no file has hold at most
// 63 characters, as a file's name does.
std::string unsavedNameProblem(const char* word, const stroka_base<char>& name,
                               const stroka_base<unsigned short>& given) {
  // Length is tested first, so an over-long name is reported as such even when its characters are
  // bad too.
  if (name.length >= optionSetNameSize) return "longer than 63 characters";
  const char* problem = configLineProblem(word, " ", configWiden(name));
  if (!problem) return std::string();
  // The model words some problems about a value. Replacing just the five letters of "value" keeps
  // the blank after them, so a text that starts "value has" comes to start "name has".
  std::string why = problem;
  if (name.text[0] == '\\')
    why = "name begins with a backslash";  // the blank before it is the line's
  else if (why.rfind("value ", 0) == 0)
    why.replace(0, 5, "name");
  // A unit above 0xFF does not fit one 8-bit character, so the kept name already differs from the
  // file's. The log says so, because the problem found may concern characters that the file itself
  // does not show.
  for (int i = 0; i < given.length; ++i)
    if (given.text[i] > 0xFF) {
      why += " once kept as 8-bit text";
      break;
    }
  return why;
}

void logFileError(const wideString& path, const wideString& text) {
  logPrintf("File: %s, error: %s", logText(path).c_str(), logText(text).c_str());
}

// The configurator's error policy of the configuration reader and writer:
// every failure goes to vkc.log; a line the reader refuses moves a
// terminal's file into "<file>.broken" (a shared option set file is copied
// there and stays).
class configuratorErrors : public configErrorPolicy {
 public:
  bool loadError(const configPath& path, const char* text) const override {
    // The file did not open: it is recorded but never moved, so a file that
    // is only busy is not lost.
    const wideString file = widePath(path);
    quarantineFile(file.c_str(), wideText(text).c_str(), false);
    logFileError(file, wideText(text));
    return false;
  }

  bool loadLineError(const configPath& path, anytextConfigFile& reader) const override {
    const wideString file = widePath(path);
    wideString text = wideText("Failed to load line: ");
    // The line is held by reference, so its text must be copied before clearLine empties the
    // reader's line.
    const stroka_base<unsigned short>& line = reader.line();
    text.append(line.text, line.text + line.length);
    reader.clearLine();
    // The flag is inverted into the remove argument: unset, as it is by default, the file is
    // deleted once its copy is written.
    quarantineFile(file.c_str(), text.c_str(), !t_keepBadFiles);
    logFileError(file, text);
    return false;
  }

  bool saveError(const configPath& path, const char* text) const override {
    logFileError(widePath(path), wideText(text));
    return false;
  }

  bool saveLineError(const configPath& path, const unsigned short* line) const override {
    wideString text = wideText("Failed to save line: ");
    // A null line leaves just the prefix in the log.
    if (line) text += line;
    logFileError(widePath(path), text);
    return false;
  }
};

// Must outlive every use of the model, which is given its address; useConfiguratorPolicies also
// compares that address to see whether this policy is in force.
const configuratorErrors s_errors;

class configuratorLists : public configListProvider {
 public:
  // The leading :: picks the free function of the same name; without it each of these methods
  // would call itself.
  const optionList* getAllVkcOptionList() const override { return ::getAllVkcOptionList(); }
  const optionList* getTemplateOptionList(const char* name) const override { return ::getTemplateOptionList(name); }
  const optionList* getConnectionOptionList(const char* name) const override {
    return ::getConnectionOptionList(name);
  }
};

const configuratorLists s_lists;

}  // namespace

// The flag stays set until cleared, so a caller must reset it after its load; otherwise a
// terminal's bad file read later on this thread would stay in place.
void keepBadOptionSetFiles(bool keep) { t_keepBadFiles = keep; }

void replaceEarlierQuarantine(bool replace) { t_replaceQuarantine = replace; }

void useConfiguratorPolicies() {
  // Each policy is set only when another one is in force, so the repeated calls from loads and
  // saves change nothing.
  if (&configOptionPolicy() != &configuratorOptionPolicy()) setOptionPolicy(&configuratorOptionPolicy());
  if (&configErrors() != &s_errors) setConfigErrorPolicy(&s_errors);
}

bool quarantineFile(const unsigned short* path, const unsigned short* text, bool remove) {
  if (!path) {
    reportInternalError(0);
    return false;
  }
  const wideString file = path;
  const wideString broken = file + wideText(".broken");
  std::string bytes;
  if (text) {
    appendUnits(bytes, "# ");
    wideString header = text;
    while (!header.empty() && (header.back() == '\r' || header.back() == '\n')) header.pop_back();
    appendUnits(bytes, header.data(), header.size());
    appendUnits(bytes, "\r\n");
  }
  std::string content;
  // A file that exists but cannot be read counts as absent: the header is still recorded, but the
  // file is not deleted, since its bytes are not in the copy.
  const bool present = isFile(file) && readWhole(file, content);
  if (present) {
    // This second line end also keeps isLoneHeader from taking the record for a bare header later,
    // even when the file was empty.
    if (text) appendUnits(bytes, "\r\n");
    bytes += content;
  }
  if (!text && !present) return false;
  std::string earlier;
  // The earlier record is read before the write below replaces it, and goes last, so the newest
  // failure stands at the top.
  if (!t_replaceQuarantine && isFile(broken) && readWhole(broken, earlier) && !isLoneHeader(earlier)) bytes += earlier;

  int error = writeBinaryFile(broken.c_str(), bytes.data(), static_cast<int>(bytes.size()));
  if (error != 0) {
    reportInternalError(error);
    logPrintf("File: %s, error: cannot write %s.", logText(file).c_str(), logText(broken).c_str());
    return false;
  }
  // Deletion waits for a successful write, as the quarantine copy is then the only one. A failed
  // delete is reported, yet the result stays true because it speaks of the copy.
  if (remove && present) {
    logPrintf("WARNING! Rename %s to %s.", logText(file).c_str(), logText(broken).c_str());
    if (!DeleteFileW(wptr(file))) reportInternalError(static_cast<int>(GetLastError()));
  } else if (present) {
    logPrintf("WARNING! Copy %s to %s.", logText(file).c_str(), logText(broken).c_str());
  }
  return true;
}

// ---- GUIConfigFile ----------------------------------------------------------

GUIConfigFile::GUIConfigFile() = default;

// A null p is harmless, since delete ignores it.
void deleteGUIConfigFile(GUIConfigFile* p) { delete p; }

bool GUIConfigFile::isEmpty() const {
  if (options.size() != 0 || !templates.empty()) return false;
  // The count is tested first, so isScreenEmpty(0) runs only when screen 0 exists.
  return screens.count == 0 || (screens.count == 1 && isScreenEmpty(0));
}

bool GUIConfigFile::load(const unsigned short* path, const versionSpec* spec, configSource* read) {
  useConfiguratorPolicies();
  if (!path) {
    reportInternalError(0);
    return false;
  }
  // A set path is what turns on the name checks in add. It is borrowed from the caller, so it is
  // cleared right after the read, before the result is looked at, and a failed load leaves no
  // stale pointer.
  m_loadPath = path;
  const bool loaded = configFile::load(configPath(path), spec, read);
  m_loadPath = nullptr;
  if (!loaded) return false;
  // Names are resolved only once the whole file is read, when add has already let go of those that
  // could not be saved.
  _resolveTemplates(path);
  _resolveConnections(path);
  return true;
}

bool GUIConfigFile::add(const char* key, const stroka_base<unsigned short>& value) {
  // The base class stores the line first; the checks below then examine what it kept, not only
  // what the file said.
  if (!configFile::add(key, value)) return false;
  if (!m_loadPath || !key) return true;
  // strCASEcmp is true on a match here, the reverse of the C library's comparison functions.
  const bool connection = strCASEcmp(key, "connection");
  if (!connection && !strCASEcmp(key, "template")) return true;
  if (connection) {
    // The connection just stored is taken to be the last one of the last screen.
    _screenType* s = screens.count ? screens.items[screens.count - 1] : nullptr;
    connectionVsCorrection* c = s && s->connections.count ? s->connections.items[s->connections.count - 1] : nullptr;
    if (!c) {
      reportInternalError(0);
      return true;
    }
    const std::string why = unsavedNameProblem("connection", c->name, value);
    if (why.empty()) return true;
    logFileError(wideString(m_loadPath), wideText("Connection name \"") + wideString(value.text, value.text + value.length) +
                                             wideText("\" cannot be saved back: ") + wideText(why.c_str()) +
                                             wideText("; the connection is kept without a connection file."));
    // An empty name makes _resolveConnections set a null connectionFile. The result is still true,
    // so the line does not count as refused and the file is not quarantined.
    c->name = "";
    return true;
  }
  if (configFile::templates.count == 0) {
    reportInternalError(0);
    return true;
  }
  const std::string why =
      unsavedNameProblem("template", *configFile::templates.items[configFile::templates.count - 1], value);
  if (why.empty()) return true;
  logFileError(wideString(m_loadPath), wideText("Template name \"") + wideString(value.text, value.text + value.length) +
                                           wideText("\" cannot be saved back: ") + wideText(why.c_str()) +
                                           wideText("; the template is left out."));
  // Removes the last entry, the same one whose name was checked above.
  configFile::templates.erase(configFile::templates.count - 1);
  return true;
}

bool GUIConfigFile::_resolveTemplates(const unsigned short* path) {
  // Cleared first so that resolving again does not double the list. The order of the names is
  // kept, because a later template overrides an earlier one in optionSource.
  templates.clear();
  for (int i = 0; i < configFile::templates.count; ++i) {
    const char* name = configFile::templates.items[i]->text;
    GUITemplatesFile* found = findTemplateFile(name);
    if (!found) {
      // Kept under its name: the file may come back, and a save must not
      // drop the terminal's choice.
      logFileError(path ? wideString(path) : wideString(), wideText("Template not found: ") + wideText(name));
      found = missingTemplateFile(name);
    }
    if (found) templates.push_back(found);
  }
  return true;
}

bool GUIConfigFile::_resolveConnections(const unsigned short* path) {
  for (int i = 0; i < screens.count; ++i) {
    _screenType* s = screens.items[i];
    for (int j = 0; j < s->connections.count; ++j) {
      connectionVsCorrection* c = s->connections.items[j];
      if (c->name.empty()) {
        c->connectionFile = nullptr;
        continue;
      }
      GUIConnectionsFile* found = findConnectionFile(c->name.text);
      if (!found) {
        logFileError(path ? wideString(path) : wideString(), wideText("Connection not found: ") + wideText(c->name.text));
        found = missingConnectionFile(c->name.text);
      }
      c->connectionFile = found;
    }
  }
  return true;
}

bool GUIConfigFile::_storeTemplateNames() {
  // The null check is a pass of its own, before anything is cleared, so a failure leaves the
  // model's names as they were.
  for (const GUITemplatesFile* t : templates)
    if (!t) {
      reportInternalError(0);
      return false;
    }
  configFile::templates.clear();
  for (const GUITemplatesFile* t : templates) {
    if (configFile::templates.count >= maxTemplates) {
      reportInternalError(0);
      break;
    }
    configFile::templates.add(new stroka_base<char>(t->name));
  }
  return true;
}

void GUIConfigFile::_storeConnectionNames() {
  for (int i = 0; i < screens.count; ++i) {
    _screenType* s = screens.items[i];
    for (int j = 0; j < s->connections.count; ++j) {
      connectionVsCorrection* c = s->connections.items[j];
      // The pointer decides: whatever name the connection held is overwritten, and a null pointer
      // gives an empty one. Code that changes a connection's file need not touch its name.
      c->name = c->connectionFile ? c->connectionFile->name : "";
    }
  }
}

bool GUIConfigFile::compile() {
  useConfiguratorPolicies();
  if (!_storeTemplateNames()) return false;
  // The pointers go only after their names are stored, since the base compile fetches the option
  // lists by name through s_lists. A compiled object has no resolved templates left, so compile a
  // copy when the original is still needed.
  templates.clear();
  _storeConnectionNames();
  return configFile::compile(s_lists);
}

bool GUIConfigFile::_readyToSave(const unsigned short* path) {
  useConfiguratorPolicies();
  if (!path) {
    reportInternalError(0);
    return false;
  }
  if (!_storeTemplateNames()) return false;
  _storeConnectionNames();
  return true;
}

bool GUIConfigFile::save(const unsigned short* path) {
  // The writer does not run when the preparation fails, so a null path or null template leaves the
  // file untouched.
  return _readyToSave(path) && configFile::save(configPath(path));
}

bool GUIConfigFile::saveToMemory(const unsigned short* path, std::string& bytes) {
  // Cleared before the preparation, so a failure there gives empty bytes and not those of an
  // earlier call.
  bytes.clear();
  return _readyToSave(path) && configFile::saveToMemory(configPath(path), bytes);
}

// Searches from the most specific level to the least and stops at the first hit, so value comes
// from the level returned. sourceName is written only for a template.
int GUIConfigFile::optionSource(const GUIConfigFile& config, const char* name, stroka_base<unsigned short>& value,
                                stroka_base<char>& sourceName, const versionSpec* spec) {
  if (config.options.isOptionSet(name, value)) return OPTION_SOURCE_TERMINAL;
  // Runs from the last template to the first: with three it visits 2, 1, 0. The test comes before
  // the decrement takes effect in the body, so the unsigned index is never used below zero, and an
  // empty list is skipped.
  for (size_t i = config.templates.size(); i-- > 0;) {
    const GUITemplatesFile* t = config.templates[i];
    if (t && t->options.isOptionSet(name, value)) {
      sourceName = t->name;
      return OPTION_SOURCE_TEMPLATE;
    }
  }
  if (commonPolicy.options.isOptionSet(name, value)) return OPTION_SOURCE_COMMON;
  // Reset so that without a version, or with a name the version does not know, the caller gets an
  // empty value.
  value = stroka_base<unsigned short>();
  if (spec) {
    if (const optionSpec* option = spec->lookup(name))
      value = option->defaultValue;
    else
      reportInternalError(0);
  }
  return OPTION_SOURCE_DEFAULT;
}

// Follows the same order as optionSource without naming the source; a change of precedence must be
// made in both.
stroka_base<unsigned short> GUIConfigFile::optionValue(const GUIConfigFile& config, const char* name,
                                                       const versionSpec* spec) {
  stroka_base<unsigned short> value;
  if (config.options.isOptionSet(name, value)) return value;
  for (size_t i = config.templates.size(); i-- > 0;) {
    const GUITemplatesFile* t = config.templates[i];
    if (t && t->options.isOptionSet(name, value)) return value;
  }
  return getOptionValueOrDefault(commonPolicy.options, name, spec);
}

bool GUIConfigFile::checkVersion(incompatibleOptions* ownOptions, const GUIConfigFile& config, const versionSpec* spec,
                                 std::vector<GUITemplatesFile*>* templateOutput,
                                 std::vector<incompatibleConnection>* connectionOutput) {
  // Returns before the outputs are cleared, so without a version they keep what they held.
  if (!spec) return true;
  if (ownOptions) ownOptions->clear();
  if (templateOutput) templateOutput->clear();
  if (connectionOutput) connectionOutput->clear();
  // The first misfit does not end the check: templates and connections are still gone through, so
  // the outputs list every one that does not fit.
  bool fits = checkOptionListAgainstSpec(config.options, spec, ownOptions);
  for (GUITemplatesFile* t : config.templates) {
    if (!t || checkOptionListAgainstSpec(t->options, spec, nullptr)) continue;
    fits = false;
    if (templateOutput) templateOutput->push_back(t);
  }
  for (int i = 0; i < config.screens.count; ++i) {
    const _screenType* s = config.screens.items[i];
    for (int j = 0; j < s->connections.count; ++j) {
      // Starts as the position of the connection (screen i, connection j) with its file marked
      // compatible; the check below fills in the rest, and the entry is kept only when it fails.
      incompatibleConnection entry{i, j, 1, incompatibleOptions(OPTION_LEVEL_CONNECTION)};
      if (checkOptionSetVersion(*s->connections.items[j], spec, &entry.fileCompatible, &entry.options)) continue;
      fits = false;
      if (connectionOutput) connectionOutput->push_back(entry);
    }
  }
  return fits;
}

// ---- compile hooks ------------------------------------------------------------

const optionList* getAllVkcOptionList() { return &commonPolicy.options; }

const optionList* getTemplateOptionList(const char* name) {
  const GUITemplatesFile* t = findTemplateFile(name);
  // The list belongs to the shared template object and is not copied; null tells the caller that
  // no template was found.
  return t ? &t->options : nullptr;
}

const optionList* getConnectionOptionList(const char* name) {
  const GUIConnectionsFile* c = findConnectionFile(name);
  return c ? &c->options : nullptr;
}
