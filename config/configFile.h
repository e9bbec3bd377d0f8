// The configuration file model: global options, template names and up to
// four screens of up to twenty connections, each connection with its own
// options.  Filled by load (the .vkc reader), merged with the common
// configuration, the templates and the connection files by compile, changed
// through the accessors and written back by save.
//
// Structure lines of a configuration file (words compared ignoring case):
//   template <name>               a template merged in at compilation
//   first screen [hidden]         settings of the first screen
//   next screen [hidden]          starts the next screen
//   connection [<name>]           starts a connection in the last screen
// Every other line is an option.  After the first "next" or "connection" line,
// keys that may stand in a connection go to the last connection; keys of the
// global part alone still go to the global options.
#pragma once

#include <string>

#include "configPlatform.h"
#include "configSaver.h"
#include "optionList.h"
#include "textConfigFile.h"

// One connection of a screen: the name of its connection file (may be empty)
// and its own options, which correct those of the file.
class connectionVsCorrection : public connectionLink {
 public:
  connectionVsCorrection() : options(2) {}
  // The name narrowed to 8 bits (each unit keeps its low byte).
  explicit connectionVsCorrection(const unsigned short* name_);
  explicit connectionVsCorrection(const char* name_) : name(name_), options(2) {}
  // A copy of name, link and options.
  connectionVsCorrection(const connectionVsCorrection& other) = default;
  connectionVsCorrection& operator=(const connectionVsCorrection&) = delete;

  // The own "displayName" when set and not empty; else the name; else the
  // empty text (emptyIfUnnamed) or "Connection".
  stroka_base<unsigned short> displayName(bool emptyIfUnnamed) const;
  // The connection's own option of that name, else the one its connection
  // file gives where the platform links the file (linkedOption), or null.
  configFileItem* getCorrectionOption(const char* optionName) const {
    if (configFileItem* own = options.getOption(optionName)) return own;
    return linkedOption(*this, optionName);
  }
  // True when the entry refers to a connection file.
  bool hasConnectionFile() const { return connectionLinked(*this, name); }

  stroka_base<char> name;
  optionList options;
};

// One screen.  Copies are deep.
struct _screenType {
  static constexpr int maxConnections = 20;

  _screenType() = default;
  _screenType(const _screenType& other) { *this = other; }
  _screenType& operator=(const _screenType& other);

  nospacesvect<connectionVsCorrection, maxConnections, true> connections;
  bool hidden = false;
};

// Where compile() takes the lists it merges in.  Each returns a list that
// stays valid until the next call, or null.  The base gives none.
class configListProvider {
 public:
  virtual ~configListProvider() = default;
  // The common configuration (scope 1), or null when there is none.
  virtual const optionList* getAllVkcOptionList() const { return nullptr; }
  // A template's options (scope 1); null fails the compilation.
  virtual const optionList* getTemplateOptionList(const char*) const { return nullptr; }
  // A connection file's options (scope 2); null for the empty name.
  virtual const optionList* getConnectionOptionList(const char*) const { return nullptr; }
};

// The provider in force for compile(); null puts the empty one back.
void setConfigListProvider(const configListProvider* provider);
const configListProvider& configLists();

class configFile : public CL, public CS {
 public:
  static constexpr int maxTemplates = 100;
  static constexpr int maxScreens = 4;

  // Empty global options, no template, one empty screen.
  configFile();
  // Deep copies.
  configFile(const configFile& other);
  configFile& operator=(const configFile& other);

  // Loads path into this object (callers load into a new one); spec, when
  // given, is handed to the option policy for every line.  Afterwards every
  // screen has at least one connection.
  // read: the file's bytes read beforehand, as CL::load takes them.
  bool load(const configPath& path, const versionSpec* spec = nullptr, configSource* read = nullptr);
  bool add(const char* key, const stroka_base<unsigned short>& value) override;
  bool add(const char* key, const stroka_base<unsigned short>& value, const versionSpec* spec);

  // Appends an empty screen and gives it; null (internal error) with 4.
  _screenType* addScreen();
  // Removes the last screen; false (internal error) with none.
  bool deleteScreen();
  // Reads "screen", "screen hidden" into the last screen.
  bool _readScreenOptions(const unsigned short* value);

  // Merges the common configuration, the templates and the connection files.
  bool compile();
  bool compile(const configListProvider& lists);

  // Accessors.  Screen and connection both -1 address the global options;
  // any other pair must address an existing connection.
  stroka_base<unsigned short> connectionDisplayName(int screen, int connection) const;
  void setOptions(const optionList& list, int screen, int connection);
  bool setConnectionOption(const char* name, const stroka_base<unsigned short>& value, int screen,
                           int connection);
  bool removeConnectionOption(const char* name, int screen, int connection);
  const unsigned short* getConnectionOption_RAW(const char* name, int screen,
                                                int connection) const;

  // Screen i, or null.
  _screenType* getScreen(int i) const;
  // Screen i becomes a copy of s, adding empty screens up to i; false for
  // i outside 0..3.
  bool setScreen(int i, const _screenType& s);
  // True when screen i has no connection, or one that refers to no file and
  // has no options of its own; false (internal error) for a bad index.
  bool isScreenEmpty(int i) const;

  // Writes the model (a temporary beside path renamed over it).  A model
  // holding a line that cannot be written faithfully is refused and nothing
  // is written.
  bool save(const configPath& path);
  // The bytes save() would write to path, made in memory into bytes (path
  // names the text in what is reported); false as save() would refuse.
  bool saveToMemory(const configPath& path, std::string& bytes);

  optionList options;                                        // scope 1
  nospacesvect<stroka_base<char>, maxTemplates, true> templates;
  nospacesvect<_screenType, maxScreens, true> screens;
  bool inConnectionSection = false;

 private:
  connectionVsCorrection* _connection(int screen, int connection, const char* function) const;
  void _completeScreens();
  bool _checkSavable(const configPath& path) const;
  bool _write(configOutFile* file, const configPath& path) const;

  const versionSpec* m_loadSpec = nullptr;
};

// A loader that keeps every line in one list of scope N: CLSI<1> for
// templates and the common configuration, CLSI<2> for connection files.
template <int N>
class CLSI : public CL {
 public:
  CLSI() : options(N) {}
  bool add(const char* key, const stroka_base<unsigned short>& value) override {
    return options.setOption(key, value);
  }
  optionList options;
};
