// The configurator's form of a terminal's configuration file: the model's
// configFile (config/configFile.h) with its template and connection names
// resolved against the template and connection lists (optionSets.h).
//
// Every terminal record holds one; the panels edit a working copy; the boot
// media tools compile a copy.  Copies are deep, except that the template and
// connection objects are shared: they belong to the lists, which live for
// the whole run.
//
// A name that no template or connection file has is kept (through a
// stand-in marked missing), logged and written back on save: a missing file
// never costs a configuration.  A name that could not be written back the
// same (the reader takes it, but once kept as 8-bit text, or cut to the 63
// characters a file name has, the writer would refuse it or change it) is
// logged at load with the file, the name and why, and let go, so that the
// rest of the configuration can still be saved: a connection is kept, in
// its place and with its own options, without a connection file (as the
// line "connection" alone gives it); a template is dropped.  Only a line
// that the reader refuses moves the file aside into "<file>.broken".  A
// version given to load places the options by their levels; what the
// version refuses is kept as placed without it and reported by
// checkVersion.
#pragma once

#include <vector>

#include "configFile.h"
#include "vkc/store/optionSets.h"
#include "common/text.h"
#include "vkc/store/versionSpecs.h"

class GUIConfigFile : public configFile {
 public:
  GUIConfigFile();
  GUIConfigFile(const GUIConfigFile& other) = default;
  GUIConfigFile& operator=(const GUIConfigFile& other) = default;
  ~GUIConfigFile() = default;

  // No global option, no template, and no screen or one empty screen.
  bool isEmpty() const;

  // False when the reader refused a line (the file is then in
  // "<path>.broken" and gone) or the file did not open.
  // read: the file's bytes when another thread read them already.
  bool load(const unsigned short* path, const versionSpec* spec = nullptr, configSource* read = nullptr);
  // The loader's hand-over of one line: the model's, then, during load, the
  // check of a template or connection name.
  using configFile::add;
  bool add(const char* key, const stroka_base<unsigned short>& value) override;
  // Merges the common policy, the templates and the connection files.
  bool compile();
  // Writes the configuration (FF FE, UTF-16LE, CR LF) through a temporary
  // renamed over path.
  bool save(const unsigned short* path);
  // The bytes save(path) would write, made in memory.
  bool saveToMemory(const unsigned short* path, std::string& bytes);

  // Where option name takes its value for configuration config.
  static int optionSource(const GUIConfigFile& config, const char* name, stroka_base<unsigned short>& value,
                          stroka_base<char>& sourceName, const versionSpec* spec = nullptr);
  static stroka_base<unsigned short> optionValue(const GUIConfigFile& config, const char* name,
                                                 const versionSpec* spec = nullptr);

  // The whole configuration against a version; every output optional.  True
  // without a version table.
  static bool checkVersion(incompatibleOptions* ownOptions, const GUIConfigFile& config, const versionSpec* spec,
                           std::vector<GUITemplatesFile*>* templateOutput,
                           std::vector<incompatibleConnection>* connectionOutput);

  bool _resolveTemplates(const unsigned short* path);
  bool _resolveConnections(const unsigned short* path);
  bool _storeTemplateNames();
  void _storeConnectionNames();
  // What a save does before the writer: the configurator's policies, the
  // names of the templates and connections into the model.
  bool _readyToSave(const unsigned short* path);

  // One per template name, in order (the template names of configFile are
  // configFile::templates).  Borrowed from the lists.
  std::vector<GUITemplatesFile*> templates;

 private:
  // The file being loaded (null outside load).
  const unsigned short* m_loadPath = nullptr;
};

void deleteGUIConfigFile(GUIConfigFile* p);

// The compile hooks: lists of the template and connection lists, fetched by
// name; nothing is read from disk.
const optionList* getAllVkcOptionList();
const optionList* getTemplateOptionList(const char* name);
const optionList* getConnectionOptionList(const char* name);

// Puts the configurator's option policy and error policy in force for the
// configuration model.  The loads and saves here do it themselves; a program
// calls it once at start-up so that every other use of the model follows.
void useConfiguratorPolicies();

// The quarantine: "<path>.broken" gets "# " + text + CR LF (UTF-16LE, no
// mark), then, when path exists, CR LF and path's bytes unchanged, then
// what an earlier quarantine file held (unless that was a header line
// alone, or replaceEarlierQuarantine is set).  Without a text: path's bytes
// alone, then the earlier content.  The file is written whole through
// a temporary; path is deleted afterwards only when remove is set and the
// quarantine file is in place.  True when it is.
bool quarantineFile(const unsigned short* path, const unsigned short* text, bool remove);

// While set on the calling thread, a quarantine replaces what an earlier
// one held: for a scratch file written anew for each use (the wizard
// import's "tmpconfig.vkc"), whose earlier record tells of another import
// and would otherwise be carried into every later one.
void replaceEarlierQuarantine(bool replace);

// While set on the calling thread, a line the reader refuses copies the file
// into "<file>.broken" and leaves it in place (the shared option set files).
void keepBadOptionSetFiles(bool keep);
