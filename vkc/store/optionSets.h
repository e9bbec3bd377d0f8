// Templates and connections: the shared option sets that terminal
// configurations name.  One object per file: every "<name>.vkc" of the
// Templates folder (GUITemplatesFile, global options) and of the Connections
// folder (GUIConnectionsFile, one connection's options), and the common
// policy read from Everyone\all.vkc (the template "all", applied to every
// terminal).  Files hold "key=value" lines only (FF FE, UTF-16LE, CR LF).
//
// The lists and their objects live for the whole run and are used on the
// window thread only.
//
// Damaged shared files are never removed: terminals and the templates
// panel read them.  A file with a bad line is copied to "<file>.broken" and
// stays in place; a template or connection loaded only in part is left out
// of its list, and the common policy, kept with the options read before the
// bad line, is marked partial so that it is never saved over its file.
#pragma once

#include <string>
#include <vector>

#include "configFile.h"
#include "common/text.h"

class GUIConfigFile;

constexpr int optionSetNameSize = 64;  // 63 characters and the 0

class GUITemplatesFile : public CLSI<1> {
 public:
  explicit GUITemplatesFile(const char* name_);
  // Keeps the line through optionList::setOption with the version table.
  bool add(const char* key, const stroka_base<unsigned short>& value) override;
  bool add(const char* key, const stroka_base<unsigned short>& value, const versionSpec* spec);

  char name[optionSetNameSize];
  // Set when the file had a bad line: only the options before it are held.
  bool partial = false;
  // A name that a configuration uses but no file has (never in a list).
  bool missing = false;
};

class GUIConnectionsFile : public CLSI<2> {
 public:
  explicit GUIConnectionsFile(const char* name_);
  bool add(const char* key, const stroka_base<unsigned short>& value) override;
  bool add(const char* key, const stroka_base<unsigned short>& value, const versionSpec* spec);

  char name[optionSetNameSize];
  bool partial = false;
  bool missing = false;
};

extern std::vector<GUITemplatesFile*> templateList;
extern std::vector<GUIConnectionsFile*> connectionList;
extern GUITemplatesFile commonPolicy;

// "displayName" when set and not empty, else the file name, else
// "Connection".
wideString connectionDisplayName(const GUIConnectionsFile* connection);

// folder + name + ".vkc" (at most 1023 units); CL::load without a version table.
// A bad line copies the file to "<path>.broken" (the file stays), marks the
// object partial and gives false.
bool CLSI_loadFrom(const wideString& folder, CL& object, const char* name, bool* partial);
// "all" (ignoring case) from the Everyone folder, any other name from the
// Templates folder.
bool loadTemplate(GUITemplatesFile* object);
// Kind 1 Templates folder, 2 Connections folder; anything else nothing.
void loadOptionSetFiles(int kind);
// loadOptionSetFiles(1), then the common policy from Everyone\all.vkc.
void loadTemplateFiles();
void loadConnectionFiles();

// Writes an option set to its file (through a temporary renamed over it).
// Refused (false, logged) for a partial or missing object.
bool saveTemplateFile(const GUITemplatesFile* object);
bool saveConnectionFile(const GUIConnectionsFile* object);

// "all" gives the common policy; otherwise the first template whose name
// equals name ignoring ASCII case; none when there is none.
GUITemplatesFile* findTemplateFile(const char* name);
// The first connection whose file name equals name ignoring ASCII case.
GUIConnectionsFile* findConnectionFile(const char* name);
// Before the first entry whose name is greater in byte order (equal names
// after the existing ones).
void addTemplateFile(GUITemplatesFile* object);
// Before the first entry whose display name is greater in UTF-16 unit order.
void addConnectionFile(GUIConnectionsFile* object);

// The stand-ins for names that a configuration uses but no file has: one
// object per name (ignoring case), marked missing, never in a list, alive
// for the whole run.  A configuration keeps its name through them.
GUITemplatesFile* missingTemplateFile(const char* name);
GUIConnectionsFile* missingConnectionFile(const char* name);

// ---- where an option's value comes from -------------------------------------

enum optionSourceKind {
  OPTION_SOURCE_DEFAULT = 0,     // the version's default
  OPTION_SOURCE_COMMON = 1,      // the common policy
  OPTION_SOURCE_TEMPLATE = 2,    // a template (source name: the template's)
  OPTION_SOURCE_CONNECTION = 3,  // a connection file (source name: the file's)
  OPTION_SOURCE_CORRECTION = 4,  // a connection entry's own option
  OPTION_SOURCE_TERMINAL = 5,    // the terminal's own configuration
  OPTION_SOURCE_ERROR = 6,       // internal error
};

// The options dialog's selection, which the dialog keeps up to date:
// configuration, version, screen and connection (-1: none).
struct optionSelection {
  const GUIConfigFile* config = nullptr;
  const versionSpec* spec = nullptr;
  int screen = -1;
  int connection = -1;
};
extern optionSelection g_optionSelection;

int currentOptionSource(const char* name, stroka_base<unsigned short>& value, stroka_base<char>& sourceName);
stroka_base<unsigned short> currentOptionValue(const char* name);

// The label of a source (UTF-16), the name widened.
wideString optionSourceLabel(int source, const char* sourceName);

// ---- list items of the templates panel ----------------------------------------
// Appended to 8-bit (UTF-8) HTML text; every text from data is escaped
// (& < > ").

void optionSetListItemHTML(std::string& out, const char* extra, const char* file, const char* cssClass,
                           const char* id, const char* image, const char* label, const optionList& options);
void templateListItemHTML(const GUITemplatesFile* object, std::string& out, bool source, const char* errorText);
void connectionListItemHTML(const GUIConnectionsFile* object, std::string& out, const char* errorText);
// & < > " as entities.
std::string escapeHTML(const std::string& text);
