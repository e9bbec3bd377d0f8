// The files entry natively, over the same corpus (vkc/tests/fuzz/corpus/files;
// fuzz_files.cpp runs the whole entry under Wine): the input's first line is
// the file's name, the rest its bytes.  What the configurator reads through
// portable code runs here:
//   config.vkc             a terminal's configuration, read and written by
//                          the configuration model under the configurator's
//                          rules with the 5.0.7 option table, and every
//                          value the table places checked by the terminal's
//                          reader of its key (the option library's check)
//   config-anyversion.vkc  the same without an option table
//   ignore_macs, ip_range  the model's line reader as the DHCP lists' loaders
//                          drive it, and each line read as a MAC or as the
//                          addresses of a range, and read back from their
//                          text
// Every other name (a terminal's small files, the DHCP option files) is
// read by Windows-only code, and left to the entry under Wine.
//
// A configuration that loads and saves loads back to the same model and
// saves to the same bytes; one that does not load, or does not save, says
// so through the error policy.  The line reader always moves on, and gives
// lines without line ends, comments or outer blanks, within the length a
// line may have.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "configFile.h"
#include "error.h"
#include "vkc/tests/fuzz/fuzz_entry.h"
#include "termlib/tests/fuzz_quiet.h"
#include "misc.h"
#include "vkc/store/optionPlacement.h"
#include "optionTable.h"

namespace {

// The 5.0.7 table as spec.dll exports it.
versionTable& table() {
  static versionTable t(specVersion_5_0_7);
  return t;
}
int32_t specCount() { return table().count(); }
const optionSpec* specItem(int32_t index) { return table().item(index); }
const optionSpec* specLookup(const char* name) { return table().lookup(name); }
const versionSpec* spec5_0_7() {
  static const versionSpec spec = {"5.0.7", specCount, specItem, specLookup};
  return &spec;
}

// Counts what the reader and the writer report, and refuses as the
// configurator's policy does.
struct countingErrors : configErrorPolicy {
  mutable int load = 0, save = 0;
  bool loadError(const configPath&, const char*) const override {
    ++load;
    return false;
  }
  bool loadLineError(const configPath&, anytextConfigFile& reader) const override {
    ++load;
    reader.clearLine();
    return false;
  }
  bool saveError(const configPath&, const char*) const override {
    ++save;
    return false;
  }
  bool saveLineError(const configPath&, const unsigned short*) const override {
    ++save;
    return false;
  }
};

// ---- Files -------------------------------------------------------------------------------

// A folder of this process, removed at exit: in memory where the system has
// such a folder, as every save ends with a sync to the disk.
std::string g_folder;

void removeFolder() {
  for (const char* name : {"/config.vkc", "/again.vkc", "/list", "/config.vkc.tmp", "/again.vkc.tmp"})
    unlink((g_folder + name).c_str());
  rmdir(g_folder.c_str());
}

const std::string& folder() {
  if (g_folder.empty()) {
    char shared[] = "/dev/shm/vkcfiles.XXXXXX", temporary[] = "/tmp/vkcfiles.XXXXXX";
    const char* made = mkdtemp(shared);
    if (!made) made = mkdtemp(temporary);
    if (!made) fuzz::fail("no folder of the entry's own");
    g_folder = made;
    std::atexit(removeFolder);
  }
  return g_folder;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- A terminal's configuration ------------------------------------------------------------

void describeUnits(std::string& out, const unsigned short* text) {
  if (text)
    for (; *text; ++text) {
      char unit[8];
      std::snprintf(unit, sizeof unit, *text < 0x80 && *text > 0x20 ? "%c" : "\\%04x", *text);
      out += unit;
    }
}

void describeList(std::string& out, const optionList& list) {
  out += "[";
  for (int i = 0; i < list.size(); ++i) {
    out += list[i]->name.text;
    out += "=";
    describeUnits(out, list[i]->value.text);
    out += ";";
  }
  out += "]";
}

// The whole model as text.
std::string describe(const configFile& config) {
  std::string out;
  describeList(out, config.options);
  for (int i = 0; i < config.templates.count; ++i) {
    const stroka_base<char>& name = *config.templates.items[i];
    out += " T:" + fuzz::hex(name.text, static_cast<size_t>(name.length));
  }
  for (int i = 0; i < config.screens.count; ++i) {
    const _screenType* s = config.screens.items[i];
    out += s->hidden ? " Sh{" : " S{";
    for (int j = 0; j < s->connections.count; ++j) {
      const connectionVsCorrection* c = s->connections.items[j];
      out += "C:" + fuzz::hex(c->name.text, static_cast<size_t>(c->name.length));
      describeList(out, c->options);
    }
    out += "}";
  }
  return out;
}

// Every value a table knows goes through the terminal's reader of its key,
// which keeps nothing from one value to the next; in a connection the table
// places only what may stand there.
void checkValues(const optionList& list, const versionSpec* spec, bool connection) {
  for (int i = 0; i < list.size(); ++i) {
    const optionSpec* option = spec->lookup(list[i]->name.text);
    if (!option) continue;
    if (connection && !(option->levelMask & OPTION_LEVEL_CONNECTION))
      fuzz::fail("%s stands in a connection", option->name);
    const bool accepted = option->editor->check(&list[i]->value);
    if (option->editor->check(&list[i]->value) != accepted) fuzz::fail("%s checked twice differs", option->name);
  }
}

void configuration(const std::string& body, const versionSpec* spec) {
  static const countingErrors errors;
  setOptionPolicy(&configuratorOptionPolicy());
  setConfigErrorPolicy(&errors);
  errors.load = errors.save = 0;

  const std::string path = folder() + "/config.vkc", again = folder() + "/again.vkc";
  if (!writeFile(path, body)) fuzz::fail("config.vkc not written");
  configFile first;
  if (!first.load(path.c_str(), spec)) {
    if (errors.load != 1) fuzz::fail("a refused configuration was reported %d times", errors.load);
    return;
  }
  if (errors.load) fuzz::fail("a configuration that loads reported %d errors", errors.load);
  if (first.screens.count < 1 || first.screens.count > configFile::maxScreens)
    fuzz::fail("%d screens", first.screens.count);
  for (int i = 0; i < first.screens.count; ++i)
    if (first.screens.items[i]->connections.count < 1) fuzz::fail("screen %d without a connection", i);
  if (spec) {
    checkValues(first.options, spec, false);
    for (int i = 0; i < first.screens.count; ++i)
      for (int j = 0; j < first.screens.items[i]->connections.count; ++j)
        checkValues(first.screens.items[i]->connections.items[j]->options, spec, true);
  }

  // A line the writer cannot write the same keeps the model from saving.
  const std::string model = describe(first);
  if (!first.save(again.c_str())) {
    if (errors.save == 0) fuzz::fail("a refused save was not reported");
    if (access(again.c_str(), F_OK) == 0 || access((again + ".tmp").c_str(), F_OK) == 0)
      fuzz::fail("a refused save left a file");
    return;
  }
  if (describe(first) != model) fuzz::fail("the save changed the model");
  const std::string saved = readFile(again);
  configFile second;
  if (!second.load(again.c_str(), spec)) fuzz::fail("a saved configuration does not load");
  if (describe(second) != model)
    fuzz::fail("the configuration reads back as\n%s\nafter\n%s", describe(second).c_str(), model.c_str());
  if (!second.save(again.c_str()) || readFile(again) != saved)
    fuzz::fail("the configuration changes on a second load");
  unlink(again.c_str());
}

// ---- The DHCP lists ------------------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Every line of the file as the lists' loaders read them: a line the reader
// refuses (too long, text after a joining backslash) loses the rest of its
// physical line.
template <class Each>
void readLines(const std::string& body, Each each) {
  const std::string path = folder() + "/list";
  if (!writeFile(path, body)) fuzz::fail("the list not written");
  textConfigFile_tmpl<char, char> file;
  if (!file.open(path.c_str())) fuzz::fail("a readable list does not open");
  const int size = file.file.size();
  const unsigned char* data = file.file.data();
  while (!file.eof()) {
    const int from = file.position;
    if (file.read(true)) {
      const stroka_base<char>& line = file.line;
      if (file.position <= from || file.position > size)
        fuzz::fail("the reader went from %d to %d", from, file.position);
      if (line.length > CONFIG_LINE_MAX) fuzz::fail("a line of %d characters", line.length);
      if (static_cast<int>(std::strlen(line.text)) != line.length) fuzz::fail("a line's length is not its text's");
      if (std::strpbrk(line.text, "\r\n#")) fuzz::fail("a line holds a line end or a comment");
      // A NUL ends the line's text where it stands (the loaders look for
      // it in the file's bytes); any other line is whole.
      if (!std::memchr(data + from, 0, static_cast<size_t>(file.position - from)) &&
          (line.length < 1 || isBlank(line.text[0]) || isBlank(line.text[line.length - 1])))
        fuzz::fail("a line of %d characters with an outer blank", line.length);
      each(line.text);
      continue;
    }
    if (file.position < from || file.position > size) fuzz::fail("the reader went from %d to %d", from, file.position);
    while (file.position < size && data[file.position] != '\r' && data[file.position] != '\n') ++file.position;
    if (file.position == from && !file.eof()) fuzz::fail("the reader stops at %d of %d", from, size);
  }
  unlink(path.c_str());
}

void ignoredMACs(const std::string& body) {
  readLines(body, [](const char* text) {
    MAC mac;
    if (!mac.load(text, ':', true) && !mac.load(text, '.', true)) return;
    // The list writes a MAC back as text of its own, read again at the next
    // start.
    char shown[18];
    std::snprintf(shown, sizeof shown, "%02X:%02X:%02X:%02X:%02X:%02X", mac.b[0], mac.b[1], mac.b[2], mac.b[3],
                  mac.b[4], mac.b[5]);
    MAC back;
    if (!back.load(shown, ':', true) || std::memcmp(back.b, mac.b, 6) != 0)
      fuzz::fail("the MAC %s reads back otherwise", shown);
  });
}

void ranges(const std::string& body) {
  readLines(body, [](const char* text) {
    // One address or two sides about a '-'.
    const std::string line = text;
    const size_t dash = line.find('-');
    const std::string sides[2] = {line.substr(0, dash),
                                  dash == std::string::npos ? std::string() : line.substr(dash + 1)};
    for (const std::string& side : sides) {
      unsigned address = 0;
      if (side.empty() || !ip(side.c_str(), &address)) continue;
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
      char shown[16];
      std::snprintf(shown, sizeof shown, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      unsigned back = 0;
      if (!ip(shown, &back) || back != address) fuzz::fail("the address %s reads back otherwise", shown);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Internal-error reports of refused input are expected; they would only
  // slow the run down.
  quietLogger();
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
  const size_t nameLength = newline ? static_cast<size_t>(newline - text) : size;
  const std::string name(text, nameLength);
  const std::string body = newline ? std::string(newline + 1, size - nameLength - 1) : std::string();
  if (name == "config.vkc")
    configuration(body, spec5_0_7());
  else if (name == "config-anyversion.vkc")
    configuration(body, nullptr);
  else if (name == "ignore_macs")
    ignoredMACs(body);
  else if (name == "ip_range")
    ranges(body);
  return 0;
}
