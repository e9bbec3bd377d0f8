// The server network tools (bound interfaces, DHCP ranges, DHCP server
// search): what they take from the system, replaceable so that tests can
// make it fail or answer as a network would.  Windows only; window thread.
#pragma once

#include <string>
#include <vector>

#include "htmlayout.hpp"

// Writes the BindIP setting (HKLM Software\Velkor, REG_MULTI_SZ, the value's
// bytes as given, final NUL included); 0 or the Windows error code.
typedef long (*bindIPWriterFn)(const std::string& value);
extern bindIPWriterFn g_writeBindIP;
long writeBindIPSetting(const std::string& value);
// The key the setting lives under, as the save box names it.
extern const char* const kBindIPKeyName;

// The DHCP server search the search page runs: getDHCPList unless a test
// puts its own in place.
typedef int (*dhcpServerSearchFn)(char* out, const char* bindList);
extern dhcpServerSearchFn g_dhcpServerSearch;

// The BindIP value for the chosen addresses (dotted, 8-bit): each address
// and a NUL, then the final NUL.  False when the value would be longer than
// the setting's readers take whole (kBindListBytes): such a list would be
// read as no list at all, that is all interfaces.
bool buildBindIPValue(const std::vector<std::string>& addresses, std::string& value);

// The DHCP ranges page: row numbers given out so far (the page's ranges,
// then one more for every row added).
extern int g_rangeRowCount;
// The range of a row (or of its range cell): the fixed parts of its two
// spans, each followed by its host input when the row has two; both whole
// dotted addresses, the last not below the first.
bool readRangeRow(HELEMENT rowOrCell, unsigned& first, unsigned& last);

// The text as an engine value: from the thread's ANSI code page to UTF-16.
std::u16string textToValue(const char* text);
