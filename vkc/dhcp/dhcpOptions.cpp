/*
 * Keeps DHCP options as typed byte records and converts them between three forms: the record in
 * memory, an option file whose name carries code and type, and the text shown to the user. Loading
 * runs file contents through parseDHCPOptionFile, and saving passes its own output through the
 * same parser before touching the disk, so both directions accept the same values.
 * resolveDHCPOption picks the record in force: the terminal's list first, then the shared
 * dhcpDefaultOptions, then the predefined table. Numbers are held with the high byte first,
 * strings with their closing 0 counted in the length.
 */
#include "vkc/dhcp/dhcpOptions.h"

#include <fcntl.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/files.h"
#include "internalError.h"
#include "misc.h"
#include "replaceFile.h"
#include "unicode.h"
#include "vkcLog.h"
#include "win32text.h"

// Consulted by resolveDHCPOption after the terminal's own list. An entry that is present but not
// set still ends the search, so it hides the predefined row of its code.
std::vector<dhcpOptionValue> dhcpDefaultOptions;

// The type column is what typeOfDHCPOption gives; a test holds the two together.
const dhcpOptionTableRow dhcpOptionTable[DHCP_OPTION_TABLE_SIZE] = {
    {3, "003 Маршрутизатор", DHCP_TYPE_IP, 1},
    {6, "006 DNS серверы", DHCP_TYPE_IPLIST, 1},
    {12, "012 Hostname", DHCP_TYPE_STRING, 1},
    {18, "018 Пароль на Velkor Setup", DHCP_TYPE_STRING, 0},
    {26, "026 MTU", DHCP_TYPE_U16, 1},
    {66, "066 Имя узла сервера загрузки", DHCP_TYPE_STRING, 1},
    {67, "067 Имя файла загрузки", DHCP_TYPE_STRING, 1},
};

// Also the fallback of formatDHCPOptionValue for a record whose type is 0. It knows codes that
// have no table row, such as 51 or 55, so those are still printed by their proper type and not as
// a raw dump.
uint32_t typeOfDHCPOption(uint32_t code) {
  switch (code) {
    case 1:
    case 3:
    case 50:
      return DHCP_TYPE_IP;
    case 6:
      return DHCP_TYPE_IPLIST;
    case 12:
    case 18:
    case 60:
    case 66:
    case 67:
      return DHCP_TYPE_STRING;
    case 53:
      return DHCP_TYPE_U8;
    case 26:
    case 57:
      return DHCP_TYPE_U16;
    case 51:
    case 58:
    case 59:
      return DHCP_TYPE_U32;
    case 55:
      return DHCP_TYPE_BINARY;
    default:
      return DHCP_TYPE_UNKNOWN;
  }
}

const dhcpOptionTableRow* dhcpOptionTableEntry(uint32_t code) {
  for (const dhcpOptionTableRow& row : dhcpOptionTable)
    if (row.code == code) return &row;
  return nullptr;
}

const char* dhcpOptionLabel(uint32_t code) {
  const dhcpOptionTableRow* row = dhcpOptionTableEntry(code);
  return row ? row->label : nullptr;
}

// 0 means either that the row does not allow an automatic value or that the code has no row; a
// caller that must tell these apart needs dhcpOptionTableEntry.
int dhcpOptionTableFlag(uint32_t code) {
  const dhcpOptionTableRow* row = dhcpOptionTableEntry(code);
  return row ? row->autoAllowed : 0;
}

namespace {

// The index is the type number, so the order must follow the DHCP_TYPE_ constants. The suffix is
// the one place where a saved option's type is kept: dhcpOptionFileOf writes it and optionFileName
// reads it back.
const char* const kSuffixes[] = {"", ".ip", ".iplist", ".str", ".u8", ".u16", ".u32", ".bin"};
// isAutoValueText counts on the length of 6; another text here needs that number changed as well.
const char kAuto[] = "[auto]";

// The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes the unit 0x00E9, not
// 0xFFE9.
void appendAsciiTo(wideString& out, const char* text) {
  while (*text) out.push_back(static_cast<unsigned char>(*text++));
}

wideString utf8ToWide(const char* text) {
  unsigned short buffer[256];
  utf8ToWC(buffer, 256, text);
  return wideString(buffer);
}

}  // namespace

const char* dhcpOptionSuffix(uint32_t type) {
  return type >= 1 && type <= 7 ? kSuffixes[type] : "";
}

// A code without a label shows as at least three digits: 43 gives "043".
wideString dhcpOptionDisplayName(uint32_t code) {
  if (const char* label = dhcpOptionLabel(code)) return utf8ToWide(label);
  char text[16];
  std::snprintf(text, sizeof text, "%03u", code);
  return stringToWString(text);
}

// All or nothing: bytes that do not fit behind those already held leave the record as it was.
// Repeated calls build a list, so two addresses of 4 bytes each end with length 8.
bool appendOptionValueBytes(dhcpOptionValue& record, const void* bytes, int n) {
  if (n < 0 || (n > 0 && !bytes) || record.length > DHCP_OPTION_VALUE_MAX ||
      static_cast<int>(record.length) + n > DHCP_OPTION_VALUE_MAX)
    return false;
  if (n > 0) std::memcpy(record.value + record.length, bytes, static_cast<size_t>(n));
  record.length += static_cast<uint32_t>(n);
  return true;
}

// Code, type and the automatic mark stay; only the value goes.
void clearOptionValue(dhcpOptionValue& record) {
  std::memset(record.value, 0, sizeof record.value);
  record.length = 0;
}

// Gives the first match. The pointer refers into the vector, so adding or removing options may
// invalidate it.
dhcpOptionValue* findDHCPOption(std::vector<dhcpOptionValue>& options, uint32_t code) {
  for (dhcpOptionValue& r : options)
    if (r.code == code) return &r;
  return nullptr;
}

const dhcpOptionValue* findDHCPOption(const std::vector<dhcpOptionValue>& options, uint32_t code) {
  for (const dhcpOptionValue& r : options)
    if (r.code == code) return &r;
  return nullptr;
}

// Removes the first match only, and returns at once because the erase invalidates the loop's
// iterator.
void removeDHCPOption(std::vector<dhcpOptionValue>& options, uint32_t code) {
  for (auto it = options.begin(); it != options.end(); ++it)
    if (it->code == code) {
      options.erase(it);
      return;
    }
}

// The lengths are known to be equal before memcmp runs, so it never reads past the shorter value.
// Null bytes with a positive length count as a difference.
bool dhcpOptionValueDiffers(const dhcpOptionValue& record, uint32_t type, const void* bytes, int length,
                            bool autoValue) {
  if (record.type != type || static_cast<int>(record.length) != length || (record.autoValue != 0) != autoValue)
    return true;
  return length > 0 && (!bytes || std::memcmp(record.value, bytes, static_cast<size_t>(length)) != 0);
}

// A false return leaves the list untouched with changed false. True with changed false means the
// same value was already there, so the caller has nothing new to save.
bool setDHCPOption(std::vector<dhcpOptionValue>& options, uint32_t code, uint32_t type, const void* bytes,
                   int length, bool autoValue, bool& changed) {
  changed = false;
  // A type-0 value would have no file to live in.
  if (type < 1 || type > 7 || length < 0 || length > DHCP_OPTION_VALUE_MAX || (length > 0 && !bytes)) return false;
  dhcpOptionValue fresh{};
  fresh.code = code;
  fresh.type = type;
  fresh.autoValue = autoValue ? 1 : 0;
  appendOptionValueBytes(fresh, bytes, length);
  dhcpOptionValue* existing = findDHCPOption(options, code);
  if (!existing) {
    options.push_back(fresh);
    changed = true;
    return true;
  }
  // An option never changes its type in place; the old record has to be removed first.
  if (existing->type != type) return false;
  // Must come before the assignment below, after which old and new would always be equal.
  changed = dhcpOptionValueDiffers(*existing, type, bytes, length, autoValue);
  *existing = fresh;
  return true;
}

// True does not promise a value: for DHCP_SOURCE_TABLE only code and type are filled in. The
// caller has to look at source before it uses the bytes.
bool resolveDHCPOption(uint32_t code, dhcpOptionValue& result, int& source,
                       const std::vector<dhcpOptionValue>& terminalOptions) {
  result = dhcpOptionValue{};
  result.code = code;
  source = DHCP_SOURCE_NONE;
  if (code == DHCP_OPTION_NO_CODE) {
    result.type = DHCP_TYPE_IP;
    return false;
  }
  // A terminal record that is present but not set does not count, and the search goes on with the
  // defaults.
  const dhcpOptionValue* own = findDHCPOption(terminalOptions, code);
  if (own && dhcpOptionIsSet(*own)) {
    result = *own;
    result.code = code;
    source = DHCP_SOURCE_TERMINAL;
    return true;
  }
  if (const dhcpOptionValue* def = findDHCPOption(dhcpDefaultOptions, code)) {
    if (!dhcpOptionIsSet(*def)) return false;
    result = *def;
    result.code = code;
    source = DHCP_SOURCE_DEFAULT;
    return true;
  }
  if (const dhcpOptionTableRow* row = dhcpOptionTableEntry(code)) {
    result.type = row->type;
    source = DHCP_SOURCE_TABLE;
    return true;
  }
  return false;
}

const char* dhcpOptionSourceText(int source) {
  switch (source) {
    case DHCP_SOURCE_DEFAULT:
      return "Значение параметра по умолчанию";
    case DHCP_SOURCE_TERMINAL:
      return "Параметр терминала";
    case DHCP_SOURCE_TABLE:
      return "Предопределенный параметр";
    default:
      return "";
  }
}

// The separator goes between addresses and between the bytes of a binary value; the dump of an
// unknown type always uses blanks. A length beyond the array is cut to its size, so a damaged
// record cannot cause a read past the value.
wideString formatDHCPOptionValue(const dhcpOptionValue& record, const char* separator) {
  if (!separator) separator = "";
  const uint32_t type = record.type ? record.type : typeOfDHCPOption(record.code);
  const int length = record.length > DHCP_OPTION_VALUE_MAX ? DHCP_OPTION_VALUE_MAX : static_cast<int>(record.length);
  const unsigned char* v = record.value;
  wideString out;
  char text[32];
  switch (type) {
    case DHCP_TYPE_IP:
    case DHCP_TYPE_IPLIST:
      // An incomplete address at the end is left out: length 10 prints two addresses and ignores
      // the last 2 bytes.
      for (int i = 0; i + 4 <= length; i += 4) {
        if (i) appendAsciiTo(out, separator);
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[i], v[i + 1], v[i + 2], v[i + 3]);
        appendAsciiTo(out, text);
      }
      return out;
    case DHCP_TYPE_STRING:
      // Each byte becomes one unit with no decoding, which lets dhcpOptionFileOf turn the units
      // back into the same bytes. The closing 0 ends the text.
      for (int i = 0; i < length && v[i]; ++i) out.push_back(v[i]);
      return out;
    case DHCP_TYPE_U8:
      if (length >= 1) appendAsciiTo(out, std::to_string(v[0]).c_str());
      return out;
    case DHCP_TYPE_U16:
      // High byte first: 05 DC gives 5 * 256 + 220 = 1500.
      if (length >= 2) appendAsciiTo(out, std::to_string((v[0] << 8) | v[1]).c_str());
      return out;
    case DHCP_TYPE_U32:
      if (length >= 4)
        appendAsciiTo(out, std::to_string((uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) |
                                          uint32_t(v[3]))
                               .c_str());
      return out;
    case DHCP_TYPE_BINARY:
      for (int i = 0; i < length; ++i) {
        if (i) appendAsciiTo(out, separator);
        std::snprintf(text, sizeof text, "%02x", v[i]);
        appendAsciiTo(out, text);
      }
      return out;
    case DHCP_TYPE_UNKNOWN: {
      for (int i = 0; i < length; ++i) {
        if (i) out.push_back(' ');
        std::snprintf(text, sizeof text, "%02x", v[i]);
        appendAsciiTo(out, text);
      }
      uint32_t n = 0;
      // Unlike the typed numbers above, this one is read low byte first, from at most 4 bytes. The
      // bytes 01 02 print as "01 02, 513 (0x00000201), '..'".
      for (int i = 0; i < 4 && i < length; ++i) n |= uint32_t(v[i]) << (8 * i);
      std::snprintf(text, sizeof text, ", %d (0x%08x), ", static_cast<int>(n), n);
      appendAsciiTo(out, text);
      out.push_back('\'');
      for (int i = 0; i < length; ++i) out.push_back(v[i] < 0x20 ? '.' : v[i]);
      out.push_back('\'');
      return out;
    }
    default:
      appendAsciiTo(out, "<error>");
      return out;
  }
}

// Compares without regard to case up to the first 0 or to n bytes, so a beginning is enough: "[AU"
// and an empty text both match. "[auto]x" does not, because its seventh byte is compared with 0.
// Binary values that start with 0 match too, which is why dhcpOptionFileOf reads its result back.
bool isAutoValueText(const void* bytes, int n) {
  if (!bytes) return n <= 0;
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < n; ++i) {
    if (b[i] == 0) return true;
    const char expected = i < 6 ? kAuto[i] : 0;
    if (upper(static_cast<char>(b[i])) != upper(expected)) return false;
  }
  return true;
}

// ---- option files --------------------------------------------------------------

namespace {

// The logical lines of an 8-bit file as the configuration reader gives them:
// CR, LF or CR LF end a line; '#' starts a comment; blanks around a line
// are dropped, empty lines skipped; a blank and a backslash at the end of a
// line join the next one.
std::vector<std::string> logicalLines(const char* data, int size) {
  std::vector<std::string> lines;
  std::string current;
  int i = 0;
  // The UTF-8 mark would otherwise stick to the first line and keep it from being read as an
  // address or "[auto]".
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    i = 3;
  // The bound includes size so that an empty last segment still passes through the body once; the
  // break below ends the loop.
  while (i <= size) {
    int end = i;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    std::string segment(data + i, static_cast<size_t>(end - i));
    // The comment is cut before the backslash test, so a line ending in a blank, a backslash and
    // then a comment still joins the next one.
    size_t hash = segment.find('#');
    if (hash != std::string::npos) segment.erase(hash);
    size_t first = segment.find_first_not_of(" \t");
    segment = first == std::string::npos ? std::string() : segment.substr(first);
    bool joins = false;
    size_t last = segment.find_last_not_of(" \t");
    segment.erase(last == std::string::npos ? 0 : last + 1);
    // The blank before the backslash is required: "a\" keeps its backslash. It is then trimmed
    // away together with the backslash, so "a \" followed by "b" gives "ab".
    if (segment.size() >= 2 && segment.back() == '\\' && (segment[segment.size() - 2] == ' ' || segment[segment.size() - 2] == '\t')) {
      segment.erase(segment.size() - 1);
      last = segment.find_last_not_of(" \t");
      segment.erase(last == std::string::npos ? 0 : last + 1);
      joins = true;
    }
    current += segment;
    if (!joins && !current.empty()) {
      lines.push_back(current);
      current.clear();
    }
    if (end >= size) break;
    i = end + (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1);
  }
  // The file ended on a joining line; its text still counts as a line.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "ddd.xxx" of 6 to 10 characters: the code, and the type of a known suffix
// (0 for another one).
bool optionFileName(const char* name, uint32_t& code, uint32_t& type) {
  // The limits are the shortest and longest names in use: "003.ip" has 6 characters, "006.iplist"
  // has 10.
  const int length = SLEN(name, 11);
  if (length < 6 || length > 10 || !isDigit(name[0]) || !isDigit(name[1]) || !isDigit(name[2]) || name[3] != '.')
    return false;
  code = static_cast<uint32_t>((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0'));
  // Another suffix, as in "006.txt", still returns true with type 0, so callers must test the type
  // as well.
  type = 0;
  for (uint32_t t = 1; t <= 7; ++t)
    if (strCASEcmp(name + 3, kSuffixes[t])) type = t;
  return true;
}

bool parseNumber(const char* data, int size, uint32_t max, uint32_t& number) {
  // An embedded 0 would end the text early and let the rest of the file pass unnoticed.
  if (size > DHCP_OPTION_VALUE_MAX || std::memchr(data, 0, static_cast<size_t>(size))) return false;
  char text[DHCP_OPTION_VALUE_MAX + 1];
  std::memcpy(text, data, static_cast<size_t>(size));
  text[size] = 0;
  int value = 0;
  if (_s2n_R<char, int>(text, value) != S2N_WHOLE) return false;
  // A sign would make -1 the largest number; 0 is "no value".
  if (value <= 0 || static_cast<uint32_t>(value) > max) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Code and type come from the name alone, and the contents must then fit that type. The record is
// overwritten from the start, so after a false return it may be partly filled and must not be
// used.
bool parseDHCPOptionFile(const char* name, const void* bytes, int size, dhcpOptionValue& record) {
  record = dhcpOptionValue{};
  uint32_t code = 0, type = 0;
  if (!name || !optionFileName(name, code, type) || type == 0 || size < 0 || (size > 0 && !bytes)) return false;
  const char* data = static_cast<const char*>(bytes);
  record.code = code;
  record.type = type;
  const int head = size < DHCP_OPTION_VALUE_MAX ? size : DHCP_OPTION_VALUE_MAX;

  switch (type) {
    case DHCP_TYPE_IP:
    case DHCP_TYPE_IPLIST: {
      const std::vector<std::string> lines = logicalLines(data ? data : "", size);
      if (lines.empty()) return false;
      // Only the first logical line decides; whatever follows "[auto]" is ignored.
      if (strCASEcmp(lines[0].c_str(), kAuto)) {
        record.autoValue = 1;
        break;
      }
      // A single-address file uses its first line and ignores the others. A list with too many
      // lines is refused as a whole, not shortened.
      const size_t count = type == DHCP_TYPE_IP ? 1 : lines.size();
      if (count > static_cast<size_t>(DHCP_OPTION_IPLIST_MAX)) return false;
      for (size_t i = 0; i < count; ++i) {
        unsigned address = 0;
        if (!ip(lines[i].c_str(), &address)) return false;
        appendOptionValueBytes(record, &address, 4);
      }
      break;
    }
    case DHCP_TYPE_STRING:
      // An empty file also counts as automatic here, as it does for the number and binary types.
      if (isAutoValueText(data, head)) {
        record.autoValue = 1;
        break;
      }
      // The text and its 0 fit the value; a 0 inside would cut it short.
      if (size > DHCP_OPTION_TEXT_MAX || std::memchr(data, 0, static_cast<size_t>(size))) return false;
      appendOptionValueBytes(record, data, size);
      // The closing 0 is part of the stored length: "abc" gives length 4.
      appendOptionValueBytes(record, "", 1);
      break;
    case DHCP_TYPE_U8:
    case DHCP_TYPE_U16:
    case DHCP_TYPE_U32: {
      if (isAutoValueText(data, head)) {
        record.autoValue = 1;
        break;
      }
      const uint32_t max = type == DHCP_TYPE_U8 ? 255u : type == DHCP_TYPE_U16 ? 65535u : 0xFFFFFFFFu;
      uint32_t n = 0;
      if (!parseNumber(data, size, max, n)) return false;
      const unsigned char be[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
      const int width = type == DHCP_TYPE_U8 ? 1 : type == DHCP_TYPE_U16 ? 2 : 4;
      // Takes the last width bytes of the big-endian form. For 1500 as a U16, be is 00 00 05 DC
      // and the record gets 05 DC.
      appendOptionValueBytes(record, be + 4 - width, width);
      break;
    }
    case DHCP_TYPE_BINARY:
      if (isAutoValueText(data, head)) {
        record.autoValue = 1;
        break;
      }
      if (size > DHCP_OPTION_VALUE_MAX) return false;
      appendOptionValueBytes(record, data, size);
      break;
  }

  if (!dhcpOptionIsSet(record)) return false;
  // Option 18 holds a verifier of 32 hexadecimal digits, never "automatic".
  if (code == DHCP_OPTION_SETUP_PASSWORD && record.length < static_cast<uint32_t>(DHCP_OPTION_PASSWORD_MIN))
    return false;
  // "026.str" may hold a well-formed string, yet it is refused because the table says option 26 is
  // a U16. Codes without a row may use any of the seven suffixes.
  if (const dhcpOptionTableRow* row = dhcpOptionTableEntry(code))
    if (row->type != record.type) {
      reportInternalError(static_cast<int>(code));
      return false;
    }
  return true;
}

// On failure both name and bytes are empty. Codes above 999 are refused because the file name has
// room for three digits only.
bool dhcpOptionFileOf(const dhcpOptionValue& record, std::string& name, std::string& bytes) {
  name.clear();
  bytes.clear();
  if (record.type < 1 || record.type > 7 || record.code > 999 || record.length > DHCP_OPTION_VALUE_MAX ||
      !dhcpOptionIsSet(record))
    return false;
  char text[16];
  std::snprintf(text, sizeof text, "%03u%s", record.code, kSuffixes[record.type]);
  if (record.autoValue) {
    bytes = kAuto;
  } else if (record.type == DHCP_TYPE_BINARY) {
    bytes.assign(reinterpret_cast<const char*>(record.value), record.length);
  } else {
    // Addresses of a list go on lines of their own, since the parser takes one address from each
    // logical line.
    const wideString value = formatDHCPOptionValue(record, record.type == DHCP_TYPE_IPLIST ? "\r\n" : " ");
    for (unsigned short unit : value) bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  // Only a file that loads back to this very record is written: otherwise
  // the DHCP service and the next start would see another value (a text
  // that reads as "[auto]", binary bytes starting with 0, a number 0, ...).
  dhcpOptionValue back{};
  // The record's automatic mark may be any nonzero number, while the parser sets 1, hence the
  // conversion. Length and value are compared only for a real value, as an "[auto]" file carries
  // none.
  if (!parseDHCPOptionFile(text, bytes.data(), static_cast<int>(bytes.size()), back) ||
      back.autoValue != (record.autoValue ? 1 : 0) || back.type != record.type ||
      (!record.autoValue && (back.length != record.length || std::memcmp(back.value, record.value, record.length)))) {
    bytes.clear();
    return false;
  }
  name = text;
  return true;
}

// ---- folders -----------------------------------------------------------------------

namespace {

// Callers append file names directly, so the result must end in a backslash.
wideString folderPath(const wideString& folder) {
  wideString path = folder;
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  return path;
}

// Links are excluded along with folders, so loading does not read through them and saving does not
// delete them.
bool isFile(DWORD attributes) {
  return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Address lists with comments are the largest option files people write by hand.
constexpr int kOptionFileLimit = 16384;

// ASCII letters are enough: the names compared have already matched three digits and a known
// suffix.
std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct pendingFile {
  wideString target, temp;
  int fd;
};

}  // namespace

// Works in stages: build all contents, write temporaries, put them in place, delete outdated
// files. False does not always mean nothing changed: a failed replacement can leave some files new
// and others old, and a failed deletion leaves the new set complete beside an old file.
bool saveDHCPOptionFiles(const std::vector<dhcpOptionValue>& options, const wideString& folder) {
  const wideString dir = folderPath(folder);

  // Every file is settled before anything on disk changes.
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < options.size(); ++i) {
    const dhcpOptionValue& r = options[i];
    if (!dhcpOptionIsSet(r)) continue;
    // Two set records of one code are refused even when their types, and so their file names,
    // differ: loading would keep only one of them.
    for (size_t j = 0; j < i; ++j)
      if (options[j].code == r.code && dhcpOptionIsSet(options[j])) {
        reportInternalError(static_cast<int>(r.code));
        logPrintf("DHCP options: option %03u is listed twice; nothing saved in %s.", r.code,
                  wstringToString(dir).c_str());
        return false;
      }
    std::string name, bytes;
    if (!dhcpOptionFileOf(r, name, bytes)) {
      reportInternalError(static_cast<int>(r.code));
      logPrintf("DHCP options: option %03u (type %u) cannot be saved; nothing saved in %s.", r.code, r.type,
                wstringToString(dir).c_str());
      return false;
    }
    files.emplace_back(name, bytes);
  }

  const wideString bare = dir.substr(0, dir.size() - 1);
  DWORD attributes = GetFileAttributesW(wptr(bare));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Creates the last folder of the path only; its parent must exist.
    if (!CreateDirectoryW(wptr(bare), nullptr)) {
      reportInternalError(static_cast<int>(GetLastError()));
      return false;
    }
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reportInternalError(ERROR_DIRECTORY);
    return false;
  }

  // All new contents go to temporaries first: a failure here leaves the
  // folder as it was.
  std::vector<pendingFile> pending;
  auto discardAll = [&pending] {
    for (pendingFile& p : pending) replaceFile::discard(p.fd, p.temp);
  };
  for (const auto& file : files) {
    pendingFile p{dir + stringToWString(file.first), {}, -1};
    p.temp = replaceFile::tempPathFor(p.target);
    p.fd = replaceFile::openTemp(p.temp, _O_BINARY);
    // A failed open that left errno at 0 becomes EIO, so it cannot be taken for success.
    int error = p.fd == -1 ? (errno ? errno : EIO)
                           : replaceFile::writeAll(p.fd, file.second.data(), static_cast<int>(file.second.size()));
    // Added before the error is looked at, so that discardAll also gets the temporary whose write
    // failed. Since a failed open returns below, pending[i] always belongs to files[i] once the
    // loop is done.
    if (p.fd != -1) pending.push_back(p);
    if (error) {
      logPrintf("DHCP options: cannot write %s (error %d); nothing saved.",
                wstringToString(p.target).c_str(), error);
      discardAll();
      return false;
    }
  }

  bool ok = true;
  std::vector<std::string> written;
  for (size_t i = 0; i < pending.size(); ++i) {
    // A failure does not stop the loop: the remaining files are still put in place, and only the
    // deletion stage is skipped.
    int error = replaceFile::commit(pending[i].fd, pending[i].temp, pending[i].target);
    if (error) {
      ok = false;
      logPrintf("DHCP options: cannot replace %s (error %d).", wstringToString(pending[i].target).c_str(), error);
    }
    written.push_back(lowerCase(files[i].first));
  }
  // The old files of options no longer set go only once the whole new set is
  // in place, so the DHCP service never sees a set that is partly missing.
  if (!ok) return false;

  // Every name is listed and filtered here: Wine's "???.*" also gives
  // folders and names without a suffix, Windows' also short names.
  for (const folderListEntry& e : listFolderEntries(dir)) {
    char name[MAX_PATH];
    uint32_t code = 0, type = 0;
    if (!wideToAscii(e.name.c_str(), name, sizeof name)) continue;
    // Names outside the option pattern, such as "notes.txt", are never deleted.
    if (!isFile(e.attributes) || !optionFileName(name, code, type) || type == 0) continue;
    bool current = false;
    // optionFileName ignores case, so "006.IPLIST" must be recognised as the file just written. An
    // old file of the same code with another suffix does not match and goes, which leaves one type
    // for each saved code.
    for (const std::string& w : written) current = current || w == lowerCase(name);
    if (current) continue;
    if (!DeleteFileW(wptr(dir + e.name))) {
      ok = false;
      logPrintf("DHCP options: cannot delete %s%s (error %lu).", wstringToString(dir).c_str(), name, GetLastError());
    }
  }
  return ok;
}

bool loadDHCPOptionFiles(std::vector<dhcpOptionValue>& options, const wideString& folder) {
  return loadDHCPOptionFiles(options, folder, listFolderEntries(folderPath(folder)));
}

// The previous contents of options are dropped first. Files that are too large, unreadable or
// malformed are skipped and the result is still true, so a caller cannot learn from it that an
// option was passed over.
bool loadDHCPOptionFiles(std::vector<dhcpOptionValue>& options, const wideString& folder,
                         const std::vector<folderListEntry>& entries) {
  options.clear();
  const wideString dir = folderPath(folder);
  for (const folderListEntry& e : entries) {
    char name[MAX_PATH];
    if (!wideToAscii(e.name.c_str(), name, sizeof name)) continue;
    uint32_t code = 0, type = 0;
    if (!isFile(e.attributes) || !optionFileName(name, code, type) || type == 0) continue;
    // An address file replaces whatever else its code was read from.
    if (type != DHCP_TYPE_IP && findDHCPOption(options, code)) continue;
    // The listed size spares opening a large file; the same limit is given to the read, since the
    // file may have changed after it was listed.
    if (e.size > static_cast<unsigned long long>(kOptionFileLimit)) continue;
    std::string bytes;
    if (!readSmallFile((dir + e.name).c_str(), kOptionFileLimit, bytes)) continue;
    dhcpOptionValue record{};
    if (!parseDHCPOptionFile(name, bytes.data(), static_cast<int>(bytes.size()), record)) continue;
    // Done only after the address file has parsed, so a malformed one does not cost the value
    // already loaded: a good "050.ip" replaces what "050.bin" gave, a broken one leaves it.
    // Between other types the first valid file in listing order wins.
    if (type == DHCP_TYPE_IP) removeDHCPOption(options, code);
    options.push_back(record);
  }
  return true;
}
