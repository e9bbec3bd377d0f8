#include "vkc/store/optionSets.h"

#include <windows.h>

#include <cstring>

#include "vkc/store/guiConfigFile.h"
#include "common/files.h"
#include "internalError.h"
#include "misc.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "win32text.h"

std::vector<GUITemplatesFile*> templateList;
std::vector<GUIConnectionsFile*> connectionList;
// Tied to the name "all": loadTemplate turns it into the Everyone folder, and findTemplateFile
// answers it without looking in templateList.
GUITemplatesFile commonPolicy("all");
optionSelection g_optionSelection;

namespace {

std::vector<GUITemplatesFile*> s_missingTemplates;
std::vector<GUIConnectionsFile*> s_missingConnections;

// Null counts as empty text, so a label can be built without a source name.
wideString wideText(const char* text) { return stringToWString(text ? text : ""); }

// While it lives, a bad line of the file being loaded copies the file aside
// and leaves it in place.
struct keepBadFiles {
  // A plain switch, not a count: the destructor turns the mode off whatever it was before, so an
  // inner keepBadFiles would end it for the outer one too.
  keepBadFiles() { keepBadOptionSetFiles(true); }
  ~keepBadFiles() { keepBadOptionSetFiles(false); }
};

enum nameResult { NAME_OK, NAME_NOT_ASCII, NAME_TOO_LONG };

// The file name without ".vkc" as 8-bit text: every unit below 0x7F kept.
nameResult optionSetName(const wideString& fileName, char (&out)[optionSetNameSize]) {
  size_t n = fileName.size() - 4;  // the caller has seen ".vkc"
  // Tested before the length, so a long name with a Cyrillic letter is NAME_NOT_ASCII, not
  // NAME_TOO_LONG. It also makes the narrowing cast below lossless.
  for (size_t i = 0; i < n; ++i)
    if (fileName[i] >= 0x7F) return NAME_NOT_ASCII;
  // The closing 0 needs a place: 63 characters fill out[0] to out[62] and the 0 goes to out[63],
  // while 64 are refused.
  if (n == 0 || n >= optionSetNameSize) return NAME_TOO_LONG;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(fileName[i]);
  out[n] = 0;
  return NAME_OK;
}

bool endsWithIgnoringCase(const wideString& text, const char* ending) {
  const size_t n = std::char_traits<char>::length(ending);
  if (text.size() < n) return false;
  // strCASEcmp is true on a match. The tail compared runs to the end of text: for "ab.VKC" and
  // ".vkc" it starts at index 2.
  return strCASEcmp(text.c_str() + (text.size() - n), ending);
}

// The files (not folders) of folder matching "*.vkc".
std::vector<wideString> optionSetFileNames(const wideString& folder) {
  std::vector<wideString> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(wptr(folder + wideText("*.vkc")), &entry);
  // A missing folder and one without a match both give an empty list. There is no handle to close
  // in either case.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The name is copied here because the next FindNextFileW overwrites entry. The cast relies on
    // wchar_t being 16 bits wide on Windows.
    names.push_back(reinterpret_cast<const unsigned short*>(entry.cFileName));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// Plain unit order, with no locale or case folding: "Z" (0x5A) comes before "a" (0x61), and
// Cyrillic names come after Latin ones.
int compareUnits(const wideString& a, const wideString& b) { return a.compare(b); }

// Either mark stops the save before the saver is reached. With both set, the log gives the missing
// message.
bool saveOptionSet(const wideString& folder, const char* name, const optionList& options, bool partial, bool missing) {
  const wideString path = folder + wideText(name) + wideText(".vkc");
  if (partial || missing) {
    // Saving what was read before a bad line would make the loss final.
    logPrintf("File: %s, error: %s", wstringToUtf8(path).c_str(),
              missing ? "No such template or connection: not saved." : "Loaded in part: not saved.");
    return false;
  }
  useConfiguratorPolicies();
  CS saver;
  return saver.saveOptionFile(options, configPath(path.c_str()));
}

}  // namespace

// ---- the two classes -------------------------------------------------------------

GUITemplatesFile::GUITemplatesFile(const char* name_) { SCOPY(name, name_); }

// The null version table means that the line is not checked against any version here.
bool GUITemplatesFile::add(const char* key, const stroka_base<unsigned short>& value) {
  return add(key, value, nullptr);
}

bool GUITemplatesFile::add(const char* key, const stroka_base<unsigned short>& value, const versionSpec* spec) {
  return options.setOption(key, value, spec);
}

GUIConnectionsFile::GUIConnectionsFile(const char* name_) { SCOPY(name, name_); }

bool GUIConnectionsFile::add(const char* key, const stroka_base<unsigned short>& value) {
  return add(key, value, nullptr);
}

bool GUIConnectionsFile::add(const char* key, const stroka_base<unsigned short>& value, const versionSpec* spec) {
  return options.setOption(key, value, spec);
}

configFileItem* linkedOption(const connectionLink& link, const char* name) {
  return link.connectionFile ? link.connectionFile->options.getOption(name) : nullptr;
}

// The result is never empty: a set with no displayName, or an empty one, read from "office.vkc"
// shows as "office". Lists are sorted by this text, not by the file name.
wideString connectionDisplayName(const GUIConnectionsFile* connection) {
  if (!connection) return wideText("Connection");
  stroka_base<unsigned short> value;
  if (connection->options.isOptionSet("displayName", value) && !value.empty())
    return wideString(value.text, value.text + value.length);
  if (connection->name[0]) return wideText(connection->name);
  return wideText("Connection");
}

// ---- loading -------------------------------------------------------------------------

bool CLSI_loadFrom(const wideString& folder, CL& object, const char* name, bool* partial) {
  useConfiguratorPolicies();
  const wideString path = folder + wideText(name) + wideText(".vkc");
  if (path.size() > 1023) {
    reportInternalError(0);
    return false;
  }
  // Separates a damaged file from an absent one: both fail to load, but only an existing file
  // marks the object partial. So an absent all.vkc leaves commonPolicy open to saving.
  bool opened = fileExistW(path.c_str());
  // Must be alive during the load below; its destructor ends the mode at the return.
  keepBadFiles keep;
  bool ok = object.load(configPath(path.c_str()));
  if (!ok && opened && partial) *partial = true;
  return ok;
}

bool loadTemplate(GUITemplatesFile* object) {
  if (!object) {
    reportInternalError(0);
    return false;
  }
  // saveTemplateFile makes the same choice, so a set is written back to the folder it was read
  // from. Change both together.
  const wideString& folder = strCASEcmp(object->name, "all") ? g_velkorDirs.everyone() : g_velkorDirs.templates();
  return CLSI_loadFrom(folder, *object, object->name, &object->partial);
}

// Adds to the lists without emptying them first, so a second call for the same kind would add the
// same files again.
void loadOptionSetFiles(int kind) {
  if (kind != 1 && kind != 2) return;
  const wideString folder = kind == 1 ? g_velkorDirs.templates() : g_velkorDirs.connections();
  for (const wideString& fileName : optionSetFileNames(folder)) {
    // FindFirstFileW also matches short 8.3 names, so "*.vkc" can bring in a name such as
    // "a.vkcold". The test on the real ending drops it and ensures the four characters that
    // optionSetName cuts off.
    if (endsWithIgnoringCase(fileName, ".broken") || !endsWithIgnoringCase(fileName, ".vkc")) continue;
    char name[optionSetNameSize];
    const wideString path = folder + fileName;
    switch (optionSetName(fileName, name)) {
      case NAME_OK:
        break;
      case NAME_NOT_ASCII:
        // No 8-bit name can stand for it in a configuration: set aside,
        // content only.
        quarantineFile(path.c_str(), nullptr, true);
        continue;
      case NAME_TOO_LONG:
        // Nothing is lost by leaving it: no configuration can name it.
        logPrintf("File: %s, error: %s", wstringToUtf8(path).c_str(), "Name longer than 63 characters: not loaded.");
        continue;
    }
    if (kind == 1) {
      GUITemplatesFile* object = new GUITemplatesFile(name);
      // On success the list keeps the pointer for the whole run. A failed object has not been
      // handed to anyone, so it can be deleted here.
      if (loadTemplate(object))
        templateList.push_back(object);
      else
        delete object;
    } else {
      GUIConnectionsFile* object = new GUIConnectionsFile(name);
      // The load has to come before addConnectionFile, which sorts by a display name that may come
      // from the options just read.
      if (CLSI_loadFrom(folder, *object, object->name, &object->partial))
        addConnectionFile(object);
      else
        delete object;
    }
  }
}

// The result of the common policy's load is ignored on purpose of its role: the object exists
// either way, and its partial mark carries a failure on to saveTemplateFile.
void loadTemplateFiles() {
  loadOptionSetFiles(1);
  loadTemplate(&commonPolicy);
}

void loadConnectionFiles() { loadOptionSetFiles(2); }

bool saveTemplateFile(const GUITemplatesFile* object) {
  if (!object) {
    reportInternalError(0);
    return false;
  }
  const wideString& folder = strCASEcmp(object->name, "all") ? g_velkorDirs.everyone() : g_velkorDirs.templates();
  return saveOptionSet(folder, object->name, object->options, object->partial, object->missing);
}

bool saveConnectionFile(const GUIConnectionsFile* object) {
  if (!object) {
    reportInternalError(0);
    return false;
  }
  return saveOptionSet(g_velkorDirs.connections(), object->name, object->options, object->partial, object->missing);
}

// ---- lookups --------------------------------------------------------------------------

GUITemplatesFile* findTemplateFile(const char* name) {
  if (!name) return nullptr;
  // Answered before the list is searched, so a list entry named "all" would never be returned.
  if (strCASEcmp(name, "all")) return &commonPolicy;
  for (GUITemplatesFile* t : templateList)
    if (strCASEcmp(t->name, name)) return t;
  return nullptr;
}

GUIConnectionsFile* findConnectionFile(const char* name) {
  if (!name) return nullptr;
  for (GUIConnectionsFile* c : connectionList)
    if (strCASEcmp(c->name, name)) return c;
  return nullptr;
}

void addTemplateFile(GUITemplatesFile* object) {
  if (!object) {
    reportInternalError(0);
    return;
  }
  auto at = templateList.begin();
  while (at != templateList.end() && std::strcmp((*at)->name, object->name) <= 0) ++at;
  templateList.insert(at, object);
}

void addConnectionFile(GUIConnectionsFile* object) {
  if (!object) {
    reportInternalError(0);
    return;
  }
  // The display name is read at insertion only: a later change of displayName does not move the
  // entry.
  const wideString name = connectionDisplayName(object);
  auto at = connectionList.begin();
  while (at != connectionList.end() && compareUnits(connectionDisplayName(*at), name) <= 0) ++at;
  // With "A", "B", "B", "C" in the list, a new "B" stops at "C" and goes in at index 3, after its
  // equals.
  connectionList.insert(at, object);
}

GUITemplatesFile* missingTemplateFile(const char* name) {
  if (!name) return nullptr;
  for (GUITemplatesFile* t : s_missingTemplates)
    if (strCASEcmp(t->name, name)) return t;
  GUITemplatesFile* t = new GUITemplatesFile(name);
  t->missing = true;
  s_missingTemplates.push_back(t);
  return t;
}

GUIConnectionsFile* missingConnectionFile(const char* name) {
  if (!name) return nullptr;
  for (GUIConnectionsFile* c : s_missingConnections)
    if (strCASEcmp(c->name, name)) return c;
  GUIConnectionsFile* c = new GUIConnectionsFile(name);
  c->missing = true;
  s_missingConnections.push_back(c);
  return c;
}

// ---- option sources -----------------------------------------------------------------------

int currentOptionSource(const char* name, stroka_base<unsigned short>& value, stroka_base<char>& sourceName) {
  const optionSelection& s = g_optionSelection;
  if (!s.config) {
    reportInternalError(0);
    return OPTION_SOURCE_ERROR;
  }
  if (s.screen == -1 || s.connection == -1)
    return GUIConfigFile::optionSource(*s.config, name, value, sourceName, s.spec);
  const _screenType* screen = s.config->getScreen(s.screen);
  // An index that no longer fits the configuration is an internal error, not a fall back to the
  // terminal's own value.
  if (!screen || s.connection < 0 || s.connection >= screen->connections.count ||
      !screen->connections.items[s.connection]) {
    reportInternalError(0);
    return OPTION_SOURCE_ERROR;
  }
  const connectionVsCorrection* entry = screen->connections.items[s.connection];
  // The nearest source wins: the entry's own options first, then its connection file, then
  // whatever GUIConfigFile::optionSource finds. Each successful test has already filled value.
  if (entry->options.isOptionSet(name, value)) {
    // A correction is reported under the name of the file it corrects, or an empty name when the
    // entry has no file.
    sourceName = entry->connectionFile ? entry->connectionFile->name : "";
    return OPTION_SOURCE_CORRECTION;
  }
  if (entry->connectionFile && entry->connectionFile->options.isOptionSet(name, value)) {
    sourceName = entry->connectionFile->name;
    return OPTION_SOURCE_CONNECTION;
  }
  return GUIConfigFile::optionSource(*s.config, name, value, sourceName, s.spec);
}

stroka_base<unsigned short> currentOptionValue(const char* name) {
  const optionSelection& s = g_optionSelection;
  if (!s.config) {
    reportInternalError(0);
    return {};
  }
  if (s.screen == -1 && s.connection == -1) return GUIConfigFile::optionValue(*s.config, name, s.spec);
  const _screenType* screen = s.config->getScreen(s.screen);
  if (!screen || s.connection < 0 || s.connection >= screen->connections.count ||
      !screen->connections.items[s.connection]) {
    reportInternalError(0);
    return {};
  }
  // The entry's option takes precedence over the value that GUIConfigFile works out for the whole
  // configuration.
  if (const configFileItem* item = screen->connections.items[s.connection]->getCorrectionOption(name))
    return item->value;
  return GUIConfigFile::optionValue(*s.config, name, s.spec);
}

wideString optionSourceLabel(int source, const char* sourceName) {
  // char16_t and unsigned short are both 16 bits here, so the cast only changes the type that
  // wideString expects.
  auto text = [](const char16_t* t) { return wideString(reinterpret_cast<const unsigned short*>(t)); };
  switch (source) {
    case OPTION_SOURCE_DEFAULT:
      return text(u"Значение по умолчанию");
    case OPTION_SOURCE_COMMON:
      return text(u"Общая политика");
    case OPTION_SOURCE_TEMPLATE:
      return text(u"Шаблон ") + wideText(sourceName);
    case OPTION_SOURCE_CONNECTION:
      return text(u"Соединение ") + wideText(sourceName);
    case OPTION_SOURCE_CORRECTION:
      return text(u"Корректирующий параметр соединения ") + wideText(sourceName);
    case OPTION_SOURCE_TERMINAL:
      return text(u"Конфигурация терминала");
    // OPTION_SOURCE_ERROR ends here too and gives an empty label.
    default:
      return wideString();
  }
}

// ---- list items ------------------------------------------------------------------------------

std::string escapeHTML(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is fine for UTF-8, since these four characters never occur inside a longer
  // sequence. Each input byte is handled once, so the ampersand of an added entity is not escaped
  // again. The apostrophe is left as it is, so attribute values need double quotes.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only file, label and the options' names and values are escaped here. extra, cssClass, id and
// image go in as they are, so a caller must escape data before passing it in them.
void optionSetListItemHTML(std::string& out, const char* extra, const char* file, const char* cssClass,
                           const char* id, const char* image, const char* label, const optionList& options) {
  auto s = [](const char* t) { return std::string(t ? t : ""); };
  out += "<li  class = \"" + s(cssClass) + "\" id=\"" + s(id) + "\" " + s(extra) + " file=\"" + escapeHTML(s(file)) +
         "\">\n";
  out += "\t<img src=\"" + s(image) + "\">\n";
  out += "\t<div class=\"policontext\">\n";
  out += "\t\t<label>" + escapeHTML(s(label)) + "</label>\n";
  for (int i = 0; i < options.size(); ++i) {
    const configFileItem* item = options.items.items[i];
    const stroka_base<unsigned short>& v = item->value;
    out += "<p>" + escapeHTML(s(item->name)) + "=" + escapeHTML(wstringToUtf8(wideString(v.text, v.text + v.length)));
    // At most three options are shown: index 2 gets the dots and ends the loop, so a set of five
    // shows options 0, 1 and 2.
    if (i == 2) {
      out += " ... </p>\n";
      break;
    }
    out += "</p>\n";
  }
  out += "\t</div>\n";
  out += "</li>\n";
}

namespace {
// Escapes errorText itself, because it goes into the two arguments that optionSetListItemHTML does
// not escape. A null or empty errorText adds neither the extra class nor the titleid attribute.
void markedItem(std::string& out, const char* cssClass, const char* id, const char* image, const char* file,
                const std::string& label, const optionList& options, const char* errorText) {
  std::string classes = cssClass, extra;
  if (errorText && errorText[0]) {
    classes += " " + escapeHTML(errorText);
    extra = "titleid = \"" + escapeHTML(errorText) + "\" ";
  }
  optionSetListItemHTML(out, extra.c_str(), file, classes.c_str(), id, image, label.c_str(), options);
}
}  // namespace

void templateListItemHTML(const GUITemplatesFile* object, std::string& out, bool source, const char* errorText) {
  if (!object) {
    reportInternalError(0);
    return;
  }
  // source changes only the id; class, image and text stay the same.
  markedItem(out, "template", source ? "sourcetemplate" : "template", "template_l.png", object->name, object->name,
             object->options, errorText);
}

void connectionListItemHTML(const GUIConnectionsFile* object, std::string& out, const char* errorText) {
  if (!object) {
    reportInternalError(0);
    return;
  }
  // file carries the file name and the label the display name, so the two can differ for a
  // connection.
  markedItem(out, "connection", "connection", "connection.png", object->name,
             wstringToUtf8(connectionDisplayName(object)), object->options, errorText);
}
