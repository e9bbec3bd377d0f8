/*
 * Turns option lists into UTF-16LE files, with each list checked before its first line is written.
 * saveOptionFile shows the full path: check the list, get a file from fileOpen, write the mark and
 * the lines, then let fileClose commit or discard it. configLineProblem decides which lines may be
 * written, and the units go out through putUnits. The class keeps no state, so file and path are
 * passed to each step, and a file obtained from fileOpen must end in fileClose, which frees it.
 */
#include "configSaver.h"

#include "misc.h"
#include "textConfigFile.h"
#include "unicode.h"

namespace {

// Units, not bytes: putUnits turns them into 0D 00 0A 00.
const unsigned short s_lineEnd[2] = {'\r', '\n'};

template <class C>
bool isBlankUnit(C c) {
  return c == C(' ') || c == C('\t');
}

int unitsLength(const unsigned short* s) {
  int n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

}  // namespace

stroka_base<unsigned short> configWiden(const char* text) {
  stroka_base<unsigned short> out;
  if (!text) return out;
  int n = 0;
  while (n < stroka_base<unsigned short>::maxLength && text[n]) ++n;
  unsigned short* units = static_cast<unsigned short*>(std::malloc(sizeof(unsigned short) * (n + 1)));
  for (int i = 0; i < n; ++i) units[i] = vk_detail::convertChar<unsigned short>(text[i]);
  units[n] = 0;
  out = units;
  std::free(units);
  return out;
}

stroka_base<unsigned short> configLineText(const char* key, const char* sep,
                                           const unsigned short* value) {
  stroka_base<unsigned short> line = configWiden(key);
  line += configWiden(sep);
  line += value;
  return line;
}

// Returns the first problem found, in the order key, value, lengths. The texts are constants, so
// the caller frees nothing.
const char* configLineProblem(const char* key, const char* sep, const unsigned short* value) {
  // The key: what the reader takes up to the first separator.
  int keyLength = key ? SLEN(key, CONFIG_LINE_MAX + 1) : 0;
  if (keyLength == 0) return "empty key";
  if (keyLength > CONFIG_KEY_MAX) return "key longer than 63 characters";
  for (int i = 0; i < keyLength; ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    // Tested on the unsigned value, since a plain char may be negative here.
    if (c >= 0x80) return "key character above 0x7F";
    if (c == ' ' || c == '\t' || c == '=') return "key holds a blank or '='";
    if (c == '#') return "key holds '#'";
    if (c == '\r' || c == '\n') return "key holds a line end";
  }
  // The value: what follows the separators, up to the line end.
  int valueLength = unitsLength(value);
  for (int i = 0; i < valueLength; ++i) {
    unsigned short c = value[i];
    if (c == '#') return "value holds '#'";
    if (c == '\r' || c == '\n') return "value holds a line end";
    // In the value "x \y" the backslash at index 2 follows a blank and is refused. Index 0 has no
    // predecessor in the value; the separator is checked for it below.
    if (c == '\\' && i > 0 && isBlankUnit(value[i - 1])) return "value holds a blank before a backslash";
  }
  if (valueLength > 0) {
    // The reader would take these as further separators: key a with value "=b" gives "a==b", which
    // reads back as "b".
    if (isBlankUnit(value[0]) || value[0] == '=') return "value begins with a blank or '='";
    if (isBlankUnit(value[valueLength - 1])) return "value ends with a blank";
    // The separator before the value counts as a blank too.
    int sepLength = sep ? SLEN(sep, 16) : 0;
    // With the separator " " the value "\dir" is refused, while with "=" it passes.
    if (value[0] == '\\' && sepLength > 0 && isBlankUnit(sep[sepLength - 1]))
      return "value holds a blank before a backslash";
  }
  if (valueLength > CONFIG_VALUE_MAX) return "value longer than 4095 characters";
  int sepLength = sep ? SLEN(sep, 16) : 0;
  // This limit can bite although the value passed its own: a one-character key, "=" and 4095 units
  // make 4097.
  if (keyLength + sepLength + valueLength > CONFIG_LINE_MAX) return "line longer than 4096 characters";
  return nullptr;
}

// ---- CS ---------------------------------------------------------------------

configOutFile* CS::fileOpen(const configPath& path) const {
  // On success the caller owns the object; on failure it is deleted before the error is reported.
  configOutFile* file = new configOutFile;
  if (!file->open(path)) {
    delete file;
    saveError(path, "Failed to open file.");
    return nullptr;
  }
  return file;
}

// Dropping a file with keep false counts as success, so the result tells only whether the closing
// worked, not whether anything was saved.
bool CS::fileClose(configOutFile* file, const configPath& path, bool keep) const {
  if (!file) return false;
  bool ok = true;
  if (keep) {
    if (!file->commit()) {
      INTERNAL_ERROR_N(file->lastError());
      ok = false;
      saveError(path, "Failed to write file.");
    }
  } else {
    file->discard();
  }
  delete file;
  return ok;
}

bool CS::putUnits(configOutFile* file, const unsigned short* units, int count) {
  // Holds 1024 units of two bytes; 2500 units go out as 1024, 1024 and 452.
  unsigned char bytes[2048];
  int done = 0;
  while (done < count) {
    int n = count - done;
    if (n > 1024) n = 1024;
    for (int i = 0; i < n; ++i) {
      // Splitting by value gives low byte first on any machine: 0x0416 becomes 16 04.
      bytes[2 * i] = static_cast<unsigned char>(units[done + i] & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(units[done + i] >> 8);
    }
    if (!file->write(bytes, 2 * n)) return false;
    done += n;
  }
  return true;
}

bool CS::wPutLine(const stroka_base<unsigned short>& line, configOutFile* file,
                  const configPath& path) const {
  if (!file) return false;
  if (!putUnits(file, line.text, line.length)) {
    INTERNAL_ERROR();
    // The error handler's answer becomes the result.
    return saveLineError(path, line.text);
  }
  return true;
}

bool CS::putLine(const stroka_base<unsigned short>& line, configOutFile* file,
                 const configPath& path) const {
  if (!file) return false;
  if (!putUnits(file, line.text, line.length) || !putUnits(file, s_lineEnd, 2)) {
    INTERNAL_ERROR_IN("wPutLine");
    return saveLineError(path, line.text);
  }
  return true;
}

bool CS::refuseLine(const configPath& path, const char* key, const char* sep,
                    const unsigned short* value, const char* problem) const {
  stroka_base<unsigned short> line = configLineText(key, sep, value);
  stroka_base<char> where = path.text();
  amessage("Line of key \"%s\" cannot be saved to %s: %s.", key ? key : "", where.text, problem);
  return saveLineError(path, line.text);
}

bool CS::checkOptionList(const optionList& list, const configPath& path) const {
  for (int i = 0; i < list.items.count; ++i) {
    const configFileItem* item = list.items.items[i];
    if (const char* problem = configLineProblem(item->name, "=", item->value)) {
      refuseLine(path, item->name, "=", item->value, problem);
      // False whatever the handler answered, so a refused line cannot slip through.
      return false;
    }
  }
  return true;
}

bool CS::saveOptionList(const optionList& list, configOutFile* file, const configPath& path) const {
  if (!file) return false;
  // The whole list is checked before the first write, so a bad last line does not leave the
  // earlier ones in the file.
  if (!checkOptionList(list, path)) return false;
  for (int i = 0; i < list.items.count; ++i) {
    const configFileItem* item = list.items.items[i];
    stroka_base<unsigned short> line = configLineText(item->name, "=", item->value);
    if (!putUnits(file, line.text, line.length) || !putUnits(file, s_lineEnd, 2)) {
      INTERNAL_ERROR();
      return saveLineError(path, line.text);
    }
  }
  return true;
}

bool CS::writeMark(configOutFile* file, const configPath& path) const {
  static const unsigned char mark[2] = {0xFF, 0xFE};
  if (!file) return false;
  if (!file->write(mark, 2)) {
    INTERNAL_ERROR_N(file->lastError());
    return saveError(path, "Failed to write file.");
  }
  return true;
}

bool CS::saveOptionFile(const optionList& list, const configPath& path) const {
  // Checked before opening, so a refused list creates no temporary; saveOptionList repeats the
  // check because it can also be called on its own.
  if (!checkOptionList(list, path)) return false;
  configOutFile* file = fileOpen(path);
  if (!file) return false;
  bool written = writeMark(file, path) && saveOptionList(list, file, path);
  // Runs after a failed write too: it then discards the temporary and frees the object.
  bool closed = fileClose(file, path, written);
  return written && closed;
}
