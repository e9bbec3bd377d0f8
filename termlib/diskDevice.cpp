// Disk media: the stream routine of a medium's name.  (Looking media up,
// mounting and sharing them belong to the device code.)
#include "diskDevice.h"

#include <cstring>

#include "misc2.h"
#include "stroka.h"
#include "textConfigFile.h"

namespace {

constexpr const char* kSource = "diskDevice";

void report(const char* function, int line) { dmessage("ERROR", kSource, function, line, "%s", VK_INTERNAL_ERROR_TEXT); }

}  // namespace

bool diskDevice::write(const streamOutFileOps& out) const {
  if (!out.bin(&type, 4)) return report("write", 143), false;
  if (!out.bin(&index, 4)) return report("write", 144), false;
  return true;
}

bool diskDevice::read(const streamInFileOps& in) {
  if (!in.bin(&type, 4)) return report("read", 136), false;
  if (!in.bin(&index, 4)) return report("read", 137), false;
  return true;
}

// ---- /proc/mounts ---------------------------------------------------------------

namespace {

// The next blank-separated field of line from *at; false when there is none
// (no blank after it when more must follow).
bool field(const char* line, int& at, const char*& start, int& length, bool last) {
  start = line + at;
  const char* blank = std::strchr(start, ' ');
  if (!blank) {
    if (!last) return false;
    length = static_cast<int>(std::strlen(start));
  } else {
    length = static_cast<int>(blank - start);
  }
  at += length + (blank ? 1 : 0);
  return true;
}

}  // namespace

procMountsEntry::procMountsEntry(const char* key, bool byMountPoint) {
  if (!key || !fileExist("/proc/mounts")) {
    report("procMountsEntry", __LINE__);
    return;
  }
  textConfigFile_tmpl<char, char> file;
  if (!file.open("/proc/mounts")) {
    report("procMountsEntry", __LINE__);
    return;
  }
  const int keyLength = static_cast<int>(std::strlen(key));
  while (file.read(false)) {
    const char* line = file.line.text;
    int at = 0;
    const char *device, *point, *type, *options;
    int deviceLength, pointLength, typeLength, optionsLength;
    if (!field(line, at, device, deviceLength, false) || !field(line, at, point, pointLength, false)) {
      report("procMountsEntry", __LINE__);
      return;
    }
    const char* compared = byMountPoint ? point : device;
    const int comparedLength = byMountPoint ? pointLength : deviceLength;
    if (comparedLength != keyLength || std::memcmp(compared, key, keyLength) != 0) continue;
    if (!field(line, at, type, typeLength, false)) {
      report("procMountsEntry", __LINE__);
      return;
    }
    // A line too long for the entry is passed over, never matched cut.
    if (deviceLength >= static_cast<int>(sizeof this->device) ||
        pointLength >= static_cast<int>(sizeof mountPoint) || typeLength >= static_cast<int>(sizeof this->type))
      continue;
    field(line, at, options, optionsLength, true);
    bool ro;
    if (optionsLength >= 2 && (options[0] | 0x20) == 'r' && (options[1] | 0x20) == 'o') {
      ro = true;
    } else if (optionsLength >= 2 && (options[0] | 0x20) == 'r' && (options[1] | 0x20) == 'w') {
      ro = false;
    } else {
      report("procMountsEntry", __LINE__);
      return;
    }
    std::memcpy(this->device, device, deviceLength);
    this->device[deviceLength] = 0;
    std::memcpy(mountPoint, point, pointLength);
    mountPoint[pointLength] = 0;
    std::memcpy(this->type, type, typeLength);
    this->type[typeLength] = 0;
    readOnly = ro;
    found = true;
    return;
  }
}
