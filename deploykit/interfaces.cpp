// The server's interfaces for the installer: the addresses with their
// adapter names, private addresses and DHCP range lines.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "deploykit.h"
#include "dhcpSearch.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "velkorDirs.h"

namespace {

constexpr int kShownInterfaces = 5;

const sysiplistVariant& quietVariant() {
  static const sysiplistVariant variant = {nullptr, SOCK_DGRAM, IPPROTO_UDP, {67, 68}, 2};
  return variant;
}

// Interface i of the list: its dotted address and its adapter's
// description narrowed to 8 bits; false when there is no interface i.
bool describeBindIP(sysiplist& list, int i, char (&address)[kAddressOutBytes], std::string& description) {
  sysipinterface* record = nullptr;
  if (!list.record(i, &record)) return false;
  char dotted[16];
  iptoa(record->address, dotted);
  std::snprintf(address, sizeof address, "%s", dotted);
  description.clear();
  for (size_t n = 0; n < kDescriptionCells && record->description[n]; ++n)
    description += static_cast<char>(record->description[n] & 0xFF);
  return true;
}

void widenInto(const char* text, unsigned short* out, int units) {
  if (out) asciiToWide(text, out, units);
}

}  // namespace

void adapterNameText(const std::string& description, char (&out)[kNameOutBytes]) {
  if (description.size() > static_cast<size_t>(kAdapterNameKept))
    std::snprintf(out, sizeof out, "%s...", description.substr(0, kAdapterNameKept).c_str());
  else
    std::snprintf(out, sizeof out, "%s", description.c_str());
}

void getBindIPs(char* address0, char* name0, char* address1, char* name1, char* address2, char* name2, char* address3,
                char* name3, char* address4, char* name4) {
  char* const addresses[kShownInterfaces] = {address0, address1, address2, address3, address4};
  char* const names[kShownInterfaces] = {name0, name1, name2, name3, name4};
  for (int i = 0; i < kShownInterfaces; ++i) {
    if (addresses[i]) *addresses[i] = 0;
    if (names[i]) *names[i] = 0;
  }
  // Every interface, whatever the BindIP setting keeps.
  sysiplist list("", 0, quietVariant());
  std::string previous = "Undefined adapter";
  for (int i = 0; i < kShownInterfaces; ++i) {
    char address[kAddressOutBytes];
    std::string description;
    if (!describeBindIP(list, i, address, description)) break;
    if (addresses[i]) std::memcpy(addresses[i], address, std::strlen(address) + 1);
    // Further addresses of one adapter go without its name.
    if (description == previous) continue;
    previous = description;
    char name[kNameOutBytes];
    adapterNameText(description, name);
    if (names[i]) std::memcpy(names[i], name, std::strlen(name) + 1);
  }
}

void getBindIPsW(unsigned short* address0, unsigned short* name0, unsigned short* address1, unsigned short* name1,
                 unsigned short* address2, unsigned short* name2, unsigned short* address3, unsigned short* name3,
                 unsigned short* address4, unsigned short* name4) {
  char a[kShownInterfaces][kAddressOutBytes] = {}, n[kShownInterfaces][kNameOutBytes] = {};
  getBindIPs(a[0], n[0], a[1], n[1], a[2], n[2], a[3], n[3], a[4], n[4]);
  unsigned short* const addresses[kShownInterfaces] = {address0, address1, address2, address3, address4};
  unsigned short* const names[kShownInterfaces] = {name0, name1, name2, name3, name4};
  for (int i = 0; i < kShownInterfaces; ++i) {
    widenInto(a[i], addresses[i], kAddressOutBytes);
    widenInto(n[i], names[i], kNameOutBytes);
  }
}

int dll_isInnerIP(const char* address) {
  if (!address) return 0;
  // A text that is no address reads as 255.255.255.255: not private.
  return isPrivateIP(inet_addr(address)) ? 1 : 0;
}

int dll_isInnerIPW(const unsigned short* address) {
  if (!address) return 0;
  return dll_isInnerIP(narrowBindList(address).c_str());
}

int isRangeLine(const char* line, const char* bindList) {
  if (!line) return 0;
  // The range file and the terminals' reserved addresses are those of the
  // installation, wherever the installer runs from.
  g_velkorDirs.init();
  sysiplist* interfaces = new sysiplist(bindList ? bindList : "", 3, quietVariant());
  if (interfaces->count() == 0) {
    delete interfaces;
    return 0;
  }
  sysiprange ranges(interfaces);
  return ranges.addRangeLine(line);
}

int isRangeLineW(const unsigned short* line, const unsigned short* bindList) {
  if (!line) return 0;
  return isRangeLine(narrowBindList(line).c_str(), narrowBindList(bindList).c_str());
}
