// The files the configurator reads that others may have written or broken:
// the input's first line is the file's name, the rest its bytes.
//   config.vkc             a terminal's configuration, with the 5.0.7
//                          option table
//   config-anyversion.vkc  the same without an option table
//   ignore_macs            the DHCP service's ignored MACs
//   ip_range               the DHCP service's address ranges
//   ip, host, version,     a terminal's small files, read with its folder
//   comment, WOLport,
//   hidden
//   anything else          a DHCP option file of that name
// A configuration that loads and saves saves to the same bytes after a
// second load; one that does not load is moved aside whole.  The ignored
// MACs and the option values come back unchanged through their own files,
// the ranges stay inside the server's subnet without its address, and a
// terminal's texts inside their fields.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/store/guiConfigFile.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "sysiprange.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/store/versionSpecs.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

const unsigned char kConfigMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x22, 0x01};
const unsigned char kOptionsMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x22, 0x02};

fuzz::guardedBuffer& bodyBuffer() {
  static fuzz::guardedBuffer buffer(1 << 16);
  return buffer;
}

// ---- A terminal's configuration ------------------------------------------------------------

void configuration(const std::string& body, const versionSpec* spec) {
  const wideString folder = terminalFolderPath(kConfigMAC);
  CreateDirectoryW(wptr(folder.substr(0, folder.size() - 1)), nullptr);
  const wideString path = folder + wide("config.vkc");
  const wideString broken = path + wide(".broken");
  DeleteFileW(wptr(broken));
  if (!writeBytes(path, body)) {
    fuzz::fail("config.vkc not written");
    return;
  }
  GUIConfigFile first;
  if (!first.load(path.c_str(), spec)) {
    if (exists(path)) fuzz::fail("a refused configuration stayed in place");
    if (readBytes(broken).find(body) == std::string::npos) fuzz::fail("the quarantine lost the file's bytes");
    return;
  }
  // A name the writer refuses (a text it cannot write back) may keep a
  // loaded configuration from saving; what saves must load back the same.
  const wideString again = folder + wide("again.vkc");
  if (!first.save(again.c_str())) return;
  const std::string saved = readBytes(again);
  GUIConfigFile second;
  if (!second.load(again.c_str(), spec)) {
    fuzz::fail("a saved configuration does not load");
    return;
  }
  if (!second.save(again.c_str()) || readBytes(again) != saved) fuzz::fail("the configuration changes on a second load");
}

// ---- Ignored MACs --------------------------------------------------------------------------

void ignoredMACs(const std::string& body) {
  const wideString path = g_velkorDirs.dhcp() + wide("ignore_macs");
  if (!writeBytes(path, body)) {
    fuzz::fail("ignore_macs not written");
    return;
  }
  DHCPIgnoreMACs list;
  if (!list.load(path)) {
    fuzz::fail("a readable ignore_macs does not load");
    return;
  }
  if (list.count() > DHCPIgnoreMACs::MAX_ENTRIES) fuzz::fail("%d entries", list.count());
  for (int i = 0; i < list.count(); ++i)
    if (!list.at(i) || !validMAC(list.at(i))) fuzz::fail("entry %d is no MAC", i);
  // The first save may move lines (every line that is no MAC, a line with
  // a NUL among them, is written after the MACs, byte for byte); from then
  // on the file is the list's own and must come back unchanged.
  if (!list.save(path)) {
    fuzz::fail("the list does not save");
    return;
  }
  DHCPIgnoreMACs saved;
  if (!saved.load(path)) {
    fuzz::fail("a saved list does not load");
    return;
  }
  const std::string text = saved.fileText();
  DHCPIgnoreMACs reread;
  if (!saved.save(path) || !reread.load(path) || reread.fileText() != text)
    fuzz::fail("the list changes through its file");
}

// ---- Ranges ------------------------------------------------------------------------------------

unsigned hostOrder(unsigned address) { return ntohl(address); }

void ranges(const std::string& body) {
  const wideString path = g_velkorDirs.dhcp() + wide("ip_range");
  if (!writeBytes(path, body)) {
    fuzz::fail("ip_range not written");
    return;
  }
  unsigned own = 0, mask = 0;
  ip("192.168.1.1", &own);
  ip("255.255.255.0", &mask);
  sysiprange set(new sysiplist("192.168.1.1", 3));
  for (const auto* list : {&set.configuredRanges(), &set.workingRanges()})
    for (const ipRangePair& r : *list) {
      if (hostOrder(r.first) > hostOrder(r.last)) fuzz::fail("a range runs backwards");
      if ((r.first & mask) != (own & mask) || (r.last & mask) != (own & mask))
        fuzz::fail("the range %08x-%08x leaves the server's subnet", r.first, r.last);
    }
  for (const ipRangePair& r : set.workingRanges())
    if (hostOrder(r.first) <= hostOrder(own) && hostOrder(own) <= hostOrder(r.last))
      fuzz::fail("a free range holds the server's address");
  DeleteFileW(wptr(path));
}

// ---- A terminal's small files ----------------------------------------------------------------

const unsigned char kFolderMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x22, 0x03};

void smallFile(const char* name, const std::string& body) {
  const wideString folder = terminalFolderPath(kFolderMAC);
  const wideString self = folder.substr(0, folder.size() - 1);
  CreateDirectoryW(wptr(self), nullptr);
  if (!writeBytes(folder + wide(name), body)) {
    fuzz::fail("%s not written", name);
    return;
  }
  char macText[18];
  terminalMACText(kFolderMAC, macText);
  terminalRecord* record = nullptr;
  if (!readTerminalFolder(wide(macText).c_str(), &record) || !record) {
    fuzz::fail("the folder does not read");
    return;
  }
  const terminalInfo& info = record->info;
  if (!std::memchr(info.host, 0, sizeof info.host) || !std::memchr(info.version, 0, sizeof info.version))
    fuzz::fail("a text of the folder overran its field");
  else if (std::strchr(info.host, '\r') || std::strchr(info.host, '\n') || std::strchr(info.version, '\n'))
    fuzz::fail("a line end was read into a text");
  bool ended = false;
  for (unsigned short unit : record->comment) ended = ended || unit == 0;
  if (!ended) fuzz::fail("the comment overran its field");
  if (info.ip && !isValidIP(info.ip)) fuzz::fail("the address %08x was read", info.ip);
  delete record;
  DeleteFileW(wptr(folder + wide(name)));
}

// ---- Option files ----------------------------------------------------------------------------

bool sameRecord(const dhcpOptionValue& a, const dhcpOptionValue& b) {
  return a.code == b.code && a.length == b.length && a.type == b.type && a.autoValue == b.autoValue &&
         std::memcmp(a.value, b.value, a.length < sizeof a.value ? a.length : sizeof a.value) == 0;
}

void checkRecord(const dhcpOptionValue& r, const char* name) {
  static const uint32_t widths[] = {0, 4, 0, 0, 1, 2, 4, 0};
  if (r.length > static_cast<uint32_t>(DHCP_OPTION_VALUE_MAX) || r.type < 1 || r.type > 7) {
    fuzz::fail("%s gave type %u, %u bytes", name, r.type, r.length);
    return;
  }
  if (r.autoValue) {
    if (r.length) fuzz::fail("%s is automatic with a value", name);
    return;
  }
  const bool fits = r.type == DHCP_TYPE_IPLIST   ? r.length % 4 == 0 && r.length / 4 <= DHCP_OPTION_IPLIST_MAX
                    : r.type == DHCP_TYPE_STRING ? std::memchr(r.value, 0, r.length) != nullptr
                    : r.type == DHCP_TYPE_BINARY ? r.length >= 1
                                                 : r.length == widths[r.type];
  if (!fits) fuzz::fail("%s gave %u bytes of type %u", name, r.length, r.type);
  const dhcpOptionTableRow* row = dhcpOptionTableEntry(r.code);
  if (row && row->type != r.type) fuzz::fail("%s has another type than the table's", name);
}

bool plainFileName(const std::string& name) {
  if (name.empty() || name.size() > 16 || name == "." || name == "..") return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_'))
      return false;
  return true;
}

void optionFile(const std::string& name, const std::string& body) {
  const unsigned char* bytes = bodyBuffer().place(body.data(), body.size());
  dhcpOptionValue record;
  std::memset(&record, 0, sizeof record);
  if (parseDHCPOptionFile(name.c_str(), bytes, static_cast<int>(body.size()), record)) {
    checkRecord(record, name.c_str());
    formatDHCPOptionValue(record, ", ");
    std::string savedName, saved;
    if (!dhcpOptionFileOf(record, savedName, saved)) {
      fuzz::fail("the record of %s has no file", name.c_str());
    } else {
      dhcpOptionValue back;
      std::memset(&back, 0, sizeof back);
      if (!parseDHCPOptionFile(savedName.c_str(), saved.data(), static_cast<int>(saved.size()), back) ||
          !sameRecord(record, back))
        fuzz::fail("the record of %s does not come back through %s", name.c_str(), savedName.c_str());
    }
  }
  if (!plainFileName(name)) return;
  // The folder reader over the one file.
  const wideString folder = terminalFolderPath(kOptionsMAC);
  CreateDirectoryW(wptr(folder.substr(0, folder.size() - 1)), nullptr);
  const wideString path = folder + wide(name.c_str());
  if (!writeBytes(path, body)) return;
  std::vector<dhcpOptionValue> options;
  loadDHCPOptionFiles(options, folder);
  for (const dhcpOptionValue& r : options) checkRecord(r, name.c_str());
  if (options.size() > 1) fuzz::fail("one file gave %zu options", options.size());
  DeleteFileW(wptr(path));
}

void run(const unsigned char* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
  const size_t nameLength = newline ? static_cast<size_t>(newline - text) : size;
  const std::string name(text, nameLength);
  const std::string body = newline ? std::string(newline + 1, size - nameLength - 1) : std::string();
  if (name == "config.vkc")
    configuration(body, findSpec("5.0.7"));
  else if (name == "config-anyversion.vkc")
    configuration(body, nullptr);
  else if (name == "ignore_macs")
    ignoredMACs(body);
  else if (name == "ip_range")
    ranges(body);
  else if (name == "ip" || name == "host" || name == "version" || name == "comment" || name == "WOLport" ||
           name == "hidden")
    smallFile(name.c_str(), body);
  else
    optionFile(name, body);
}

const fuzz::registration kEntry({"files", nullptr, run, 4000, 4096, true});

}  // namespace
