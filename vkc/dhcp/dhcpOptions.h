// DHCP option values and the option files that the system's DHCP service
// reads: one file per option in a terminal's folder, and the defaults for
// all terminals in the DHCP folder.
//
// A file is named by the option code as three decimal digits and the suffix
// of the value type ("003.ip", "006.iplist", "012.str", "026.u16").  Its
// bytes are the value as text (dotted addresses, decimal numbers, the 8-bit
// text), the raw bytes of a binary value, or exactly "[auto]" when the DHCP
// service chooses the value itself.  A value that is not set has no file.
//
//   type  meaning           bytes in value                   suffix   file
//   1     IPv4 address      4, network order                 .ip      a.b.c.d
//   2     IPv4 addresses    4 each, at most 15               .iplist  joined by CR LF, no final line end
//   3     text              at most 63 characters and a 0    .str     the characters without the 0
//   4     8-bit number      1                                .u8      decimal, 1..255
//   5     16-bit number     2, network order                 .u16     decimal, 1..65535
//   6     32-bit number     4, network order                 .u32     decimal, 1..1000000009
//   7     binary            1..64                            .bin     the bytes
//
// Type 0 (unknown) is never stored: it has no file of its own.
//
// Saving writes every new file beside its target and renames it over it, and
// deletes the files of options no longer set only once every new file is in
// place; a failed save leaves every old file the DHCP service may still be
// reading and says so.  Loading never fails on a bad file: it is skipped and
// the rest of the folder loads.
//
// Windows only (built with the configurator).  Texts are UTF-16
// (`wideString`); the option labels and source texts are UTF-8.
#pragma once

#include <cstdint>
#include <vector>

#include "common/text.h"

enum dhcpOptionType : uint32_t {
  DHCP_TYPE_UNKNOWN = 0,
  DHCP_TYPE_IP = 1,
  DHCP_TYPE_IPLIST = 2,
  DHCP_TYPE_STRING = 3,
  DHCP_TYPE_U8 = 4,
  DHCP_TYPE_U16 = 5,
  DHCP_TYPE_U32 = 6,
  DHCP_TYPE_BINARY = 7,
};

constexpr int DHCP_OPTION_VALUE_MAX = 64;      // bytes of a value
constexpr int DHCP_OPTION_TEXT_MAX = 63;       // characters of a text value (its 0 counted apart)
constexpr int DHCP_OPTION_IPLIST_MAX = 15;     // addresses of a list
constexpr int DHCP_OPTION_PASSWORD_MIN = 32;   // bytes of option 18 (the setup-password verifier)
constexpr uint32_t DHCP_OPTION_SETUP_PASSWORD = 18;
constexpr uint32_t DHCP_OPTION_NO_CODE = 999;  // the panels' "no option" code

// One option's value, kept by value in vectors.  A new record is all zero;
// length 0 with autoValue 0 is "not set".
struct dhcpOptionValue {
  uint32_t code;
  uint8_t value[DHCP_OPTION_VALUE_MAX];  // DHCP wire form
  uint32_t length;                       // bytes of value in use
  uint32_t type;                         // dhcpOptionType
  uint8_t autoValue;                     // 1: the DHCP service chooses; value is then empty
};
static_assert(sizeof(dhcpOptionValue) == 80, "the record's size is fixed");

// True when the record has a value or is automatic.
inline bool dhcpOptionIsSet(const dhcpOptionValue& r) { return r.length != 0 || r.autoValue != 0; }

// Codes 1, 3, 50: 1; 6: 2; 12, 18, 60, 66, 67: 3; 53: 4; 26, 57: 5;
// 51, 58, 59: 6; 55: 7; every other code 0.
uint32_t typeOfDHCPOption(uint32_t code);

// The options that the configurator offers, in the order the panels show
// them.  autoAllowed is 0 only for option 18, which is never automatic.
struct dhcpOptionTableRow {
  uint32_t code;
  const char* label;  // UTF-8
  uint32_t type;
  uint8_t autoAllowed;
};
constexpr int DHCP_OPTION_TABLE_SIZE = 7;
extern const dhcpOptionTableRow dhcpOptionTable[DHCP_OPTION_TABLE_SIZE];

// The row of a code, or null.
const dhcpOptionTableRow* dhcpOptionTableEntry(uint32_t code);
// The row's label, or null.
const char* dhcpOptionLabel(uint32_t code);
// The row's flag; 0 for a code outside the table.
int dhcpOptionTableFlag(uint32_t code);
// ".ip" ... ".bin" for types 1-7; "" for any other type.
const char* dhcpOptionSuffix(uint32_t type);
// The table's label, else the code as "%03d".
wideString dhcpOptionDisplayName(uint32_t code);

// Appends n bytes when length + n stays within the 64 bytes of value; false
// and nothing changed otherwise (or for null bytes with n > 0).
bool appendOptionValueBytes(dhcpOptionValue& record, const void* bytes, int n);
// Zeroes value and length.
void clearOptionValue(dhcpOptionValue& record);

// The first record of the code, or null.
dhcpOptionValue* findDHCPOption(std::vector<dhcpOptionValue>& options, uint32_t code);
const dhcpOptionValue* findDHCPOption(const std::vector<dhcpOptionValue>& options, uint32_t code);
// Removes the first record of the code, if any.
void removeDHCPOption(std::vector<dhcpOptionValue>& options, uint32_t code);

// Sets the value of code: a new record (changed 1, true) when there is none;
// false and nothing changed when the existing record has another type or
// the value does not fit; otherwise changed tells whether length, auto
// flag, type or bytes differ, the value is replaced, true.
bool setDHCPOption(std::vector<dhcpOptionValue>& options, uint32_t code, uint32_t type, const void* bytes,
                   int length, bool autoValue, bool& changed);
// True when any of type, bytes, length or the auto flag differs from the record.
bool dhcpOptionValueDiffers(const dhcpOptionValue& record, uint32_t type, const void* bytes, int length,
                            bool autoValue);

// Sources of a resolved value.
enum dhcpOptionSource { DHCP_SOURCE_NONE = 0, DHCP_SOURCE_DEFAULT = 1, DHCP_SOURCE_TERMINAL = 2, DHCP_SOURCE_TABLE = 3 };

// The value a terminal gets for code: its own set record (source 2), else
// the default's (source 1; a default record that is not set gives false),
// else only the table's type (source 3).  Code 999 gives type 1 and false.
// result always gets the code; source 0 and type 0 when nothing is found.
bool resolveDHCPOption(uint32_t code, dhcpOptionValue& result, int& source,
                       const std::vector<dhcpOptionValue>& terminalOptions);
// 1 "Значение параметра по умолчанию", 2 "Параметр терминала",
// 3 "Предопределенный параметр", any other "" (UTF-8).
const char* dhcpOptionSourceText(int source);

// The value as text: addresses dotted and joined by separator, a text up to
// its 0, numbers in decimal, binary bytes as "%02x" joined by separator.  A
// record of type 0 is formatted by typeOfDHCPOption(code); when that is 0
// too: the bytes as "%02x" joined by blanks, ", %d (0x%08x), " of the first
// four bytes read little-endian, and the bytes between "'" and "'" (bytes
// below 0x20 shown as '.').  A type above 7 gives "<error>".  A value too
// short for its type gives what its whole groups make.
wideString formatDHCPOptionValue(const dhcpOptionValue& record, const char* separator);

// Comparing bytes with "[auto]" ignoring case: false at the first
// difference, true on reaching a 0 byte or the n-th byte.  So an empty value
// and "[au" are automatic, while "[auto]" with a line end is not.
bool isAutoValueText(const void* bytes, int n);

// The record that an option file's name and bytes give: false when the file
// is not an option file or does not hold a value (a bad address, a number
// out of range, a text too long, an option 18 shorter than 32 bytes, a type
// other than the table's).  name is the file name ("003.ip").  For ".ip"
// and ".iplist" the lines are read as the 8-bit configuration reader reads
// them.
bool parseDHCPOptionFile(const char* name, const void* bytes, int size, dhcpOptionValue& record);
// The file name and bytes of a record; false for a record that has no file
// or whose file would not load back to the same record (see above).
bool dhcpOptionFileOf(const dhcpOptionValue& record, std::string& name, std::string& bytes);

// Writes the option files of a folder (a path ending in a backslash; one is
// added otherwise), creating the folder when it is missing.  Every set
// record gets its file; the option files of codes not in options are then
// deleted.  False, with every file as it was before, when a record cannot be
// saved (type 0 or above 7, a value that would not load back, two records
// of one code) or a new file cannot be written; false also when a file was
// written but an old one could not be replaced or deleted.
bool saveDHCPOptionFiles(const std::vector<dhcpOptionValue>& options, const wideString& folder);
// Replaces options by the records of a folder's option files (files named
// "ddd.suffix", 6 to 10 characters; folders and other names are passed
// over).  A ".ip" file wins over any other file of its code; otherwise the
// first file of a code read counts.  True (a missing folder gives an empty
// set).
bool loadDHCPOptionFiles(std::vector<dhcpOptionValue>& options, const wideString& folder);
// The same over a listing of the folder already taken (listFolderEntries in
// files.h), so that a caller reading several files of one folder lists it
// once.
struct folderListEntry;
bool loadDHCPOptionFiles(std::vector<dhcpOptionValue>& options, const wideString& folder,
                         const std::vector<folderListEntry>& entries);

// The default option values of all terminals (the DHCP folder's files).
extern std::vector<dhcpOptionValue> dhcpDefaultOptions;
