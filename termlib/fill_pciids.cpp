// Names of PCI and USB ids from the public id lists.
#include "fill_pciids.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "error.h"
#include "misc.h"
#include "textConfigFile.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build.
constexpr const char* kSource = "fill_pciids";

void idText(char* out, int size, unsigned value, int digits) {
  if (value == 0) {
    out[0] = 0;
  } else if (digits == 2 && value > 0xFF) {
    std::snprintf(out, size, "?%x", value & 0xF);
  } else {
    std::snprintf(out, size, "%0*x", digits, value);
  }
}

// A hexadecimal number as the id lists write their keys: an optional sign,
// then at least one digit and nothing else.
bool isHexKey(const char* key) {
  if (*key == '+' || *key == '-') ++key;
  if (!*key) return false;
  for (; *key; ++key) {
    const char c = *key;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Moves the reader past the rest of the current physical line (after a line
// it refused as too long).
void skipPhysicalLine(textConfigFile_tmpl<char, char>& reader) {
  const unsigned char* data = reader.file.data();
  const int size = reader.file.size();
  while (reader.position < size && data[reader.position] != '\n' && data[reader.position] != '\r')
    ++reader.position;
}

// Splits text into its first word and the rest, as the reader splits a line;
// false when there is no word or the word is longer than any id list key.
bool splitLine(textConfigFile_tmpl<char, char>& reader, const char* text, stroka_base<char>& key,
               stroka_base<char>& value) {
  const size_t word = std::strcspn(text, " \t=");
  if (word == 0 || word > CONFIG_KEY_MAX) return false;
  if (text != reader.line.text) reader.line = stroka_base<char>(text);
  key.clear();
  value.clear();
  return reader.configline(key, value);
}

}  // namespace

_fill_id_type::_fill_id_type(unsigned short classCode, unsigned short subclass, unsigned short vendor,
                             unsigned short device) {
  _clean();
  idText(vendorId, sizeof vendorId, vendor, 4);
  idText(deviceId, sizeof deviceId, device, 4);
  idText(classId, sizeof classId, classCode, 2);
  idText(subclassId, sizeof subclassId, subclass, 2);
}

void _fill_id_type::_clean() {
  vendorId[0] = vendorName[0] = deviceId[0] = deviceName[0] = 0;
  classId[0] = className[0] = subclassId[0] = subclassName[0] = 0;
}

stroka_base<char> _fill_id_type::id_text() const {
  char ids[32] = "";
  if (classId[0]) {
    SCAT(ids, "C ");
    SCAT(ids, classId);
  }
  if (subclassId[0]) {
    SCATC(ids, ':');
    SCAT(ids, subclassId);
  }
  if (vendorId[0]) {
    if (ids[0]) SCATC(ids, ' ');
    SCAT(ids, vendorId);
  }
  if (deviceId[0]) {
    if (ids[0]) SCATC(ids, ':');
    SCAT(ids, deviceId);
  }

  char text[sizeof ids + 1 + 4 * 64] = "";
  SCAT(text, ids);
  SCATC(text, ' ');
  bool first = true;
  for (const char* name : {className, subclassName, vendorName, deviceName}) {
    if (!name[0]) continue;
    if (!first) SCATC(text, ' ');
    SCAT(text, name);
    first = false;
  }
  return stroka_base<char>(text);
}

bool _fill_id_type::operator==(const _fill_id_type& other) const {
  return strCASEcmp(classId, other.classId) && strCASEcmp(subclassId, other.subclassId) &&
         strCASEcmp(vendorId, other.vendorId) && strCASEcmp(deviceId, other.deviceId);
}

void fill_ids(fillIdList& list, bool pci) {
  if (list.size() == 0) return;
  const char* path = pci ? "/usr/pci.ids" : "/usr/usb.ids";
  textConfigFile_tmpl<char, char> reader;
  if (!reader.open(path)) {
    dmessage("ERROR", kSource, "fill_ids", 92, "Failed to open file %s.", path);
    return;
  }

  char vendor[5] = "";  // the vendor whose device lines follow, if any record has it
  char cls[3] = "";     // the class whose subclass lines follow, likewise
  stroka_base<char> key, value;
  while (!reader.eof()) {
    unsigned char depth = 0;
    if (!reader.read(false, &depth)) {
      skipPhysicalLine(reader);
      continue;
    }
    if (depth >= 2) continue;
    if (depth == 0) {
      vendor[0] = 0;
      cls[0] = 0;
    } else if (!vendor[0] && !cls[0]) {
      continue;
    }

    if (!splitLine(reader, reader.line.text, key, value)) continue;
    if (std::strcmp(key.text, "C") == 0) {  // "C cc  name": the class id follows
      if (reader.line.length <= 2) continue;
      if (!splitLine(reader, reader.line.text + 2, key, value)) continue;
    }
    if (key.empty() || value.empty() || !isHexKey(key.text)) continue;

    const char* id = key.text;
    const char* name = value.text;
    if (key.length == 4 && depth == 0) {
      for (int i = 0; i < list.size(); ++i) {
        _fill_id_type& r = list.items[i];
        if (std::strcmp(r.vendorId, id) != 0) continue;
        SCOPY(r.vendorName, name);
        SCOPY(vendor, id);
      }
    } else if (key.length == 4) {
      if (!vendor[0]) continue;
      for (int i = 0; i < list.size(); ++i) {
        _fill_id_type& r = list.items[i];
        if (std::strcmp(r.vendorId, vendor) == 0 && std::strcmp(r.deviceId, id) == 0) SCOPY(r.deviceName, name);
      }
    } else if (key.length == 2 && depth == 0) {
      for (int i = 0; i < list.size(); ++i) {
        _fill_id_type& r = list.items[i];
        if (std::strcmp(r.classId, id) != 0) continue;
        SCOPY(r.className, name);
        SCOPY(cls, id);
      }
    } else if (key.length == 2) {
      if (!cls[0]) continue;
      for (int i = 0; i < list.size(); ++i) {
        _fill_id_type& r = list.items[i];
        if (std::strcmp(r.classId, cls) == 0 && std::strcmp(r.subclassId, id) == 0) SCOPY(r.subclassName, name);
      }
    }
  }
}
