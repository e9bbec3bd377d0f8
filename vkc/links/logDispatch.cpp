#include "vkc/links/logDispatch.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "arpTable.h"
#include "internalError.h"
#include "ipHelper.h"
#include "vkc/links/discovery.h"
#include "vkc/links/logListener.h"
#include "misc.h"
#include "vkc/store/pageHooks.h"
#include "sysiplist.h"
#include "vkc/links/terminalLog.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "unicode.h"
#include "vkc/store/versionSpecs.h"
#include "vkcLog.h"

logBuffer tftpLogBuffer;
logBuffer dhcpLogBuffer;
logBuffer usbipLogBuffer;

namespace {

int g_logSource = kLogSourceTerminal;

// The shown buffer without a report: the appends ask it for every line.
logBuffer* shownBuffer() {
  switch (g_logSource) {
    case kLogSourceTerminal: return g_currentTerminal ? &g_currentTerminal->log : nullptr;
    case kLogSourceTFTP: return &tftpLogBuffer;
    case kLogSourceDHCP: return &dhcpLogBuffer;
    case kLogSourceUSBIP: return &usbipLogBuffer;
    default: return nullptr;
  }
}

bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;  // also at the text's end
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

terminalRecord* findByMAC(const unsigned char* mac) {
  for (terminalRecord* record : terminalList)
    if (sameMAC(record->info.mac, mac)) return record;
  return nullptr;
}

terminalRecord* findByAddress(unsigned address) {
  if (address == 0) return nullptr;
  for (terminalRecord* record : terminalList)
    if (record->info.ip == address) return record;
  return nullptr;
}

bool isListed(const terminalRecord* record) {
  for (const terminalRecord* listed : terminalList)
    if (listed == record) return true;
  return false;
}

// An address a terminal may have: a relayed line arrives from the relaying
// service, i.e. from this server, and that address must never become a
// terminal's (its commands would go to the server).
bool terminalAddress(unsigned address) { return isValidIP(address) && !isLoopbackOrOwnAddress(address); }

// A listed terminal's new address, written to its "ip" file only.
void moveTerminalAddress(terminalRecord* record, unsigned address) {
  if (!terminalAddress(address) || record->info.ip == address) return;
  record->info.ip = address;
  writeTerminalIPFile(record->info);
  pageRefreshTerminalRow(record);
}

// The MACs of the server's own interfaces: the mode-0 list once built, the
// adapter table before that.
bool isOwnInterfaceMAC(const unsigned char* mac) {
  if (const std::shared_ptr<sysiplist> interfaces = g_sysiplist.load()) {
    for (int i = 0; i < interfaces->count(); ++i)
      if (sameMAC(interfaces->mac(i), mac)) return true;
    return false;
  }
  std::vector<adapterRecord> adapters;
  if (!g_ipHelper || !g_ipHelper->adapters(adapters)) return false;
  for (const adapterRecord& adapter : adapters)
    if (adapter.macLength >= 6 && sameMAC(adapter.mac, mac)) return true;
  return false;
}

// The first line of the lost-log warning is the sentence the administrator
// knows; the second one finishes it.
const char kLostLogWarning[] = "Часть лога была потеряна. Нужно перезагрузить терминал, чтобы";
const char kLostLogWarningEnd[] = "увидеть его лог с самого начала.";

// Terminals warned in this run: a terminal whose lines come only through a
// relay would otherwise get the warning before every line.
std::set<std::string> g_warnedTerminals;

void warnLostLog(terminalRecord* record) {
  const std::string key(reinterpret_cast<const char*>(record->info.mac), 6);
  if (!g_warnedTerminals.insert(key).second) return;
  logBufferAppend(&record->log, kLostLogWarning);
  logBufferAppend(&record->log, kLostLogWarningEnd);
}

const char kVelkorPrefix[] = "| Velkor ";
const char kSupervisorMark[] = "supervisor.";
const char kHostPrefix[] = "| initrd: [hostname] [";
const char kMACPrefix[] = "| initrd: [MAC] ";
const char kRereadMark[] = "] reread";

bool hostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '_' || c == '.';
}

// A version that no installed library describes is still the version the
// terminal runs: it is kept as text, so the administrator sees it, and the
// terminal simply has no option table.
void setVersionText(terminalRecord* terminal, const char* text) {
  const versionSpec* spec = findSpec(text);
  const bool changed = terminal->spec != spec || std::strcmp(terminal->info.version, text) != 0;
  if (spec) {
    terminal->setVersion(spec);
  } else {
    terminal->spec = nullptr;
    SCOPY(terminal->info.version, text);
    writeTerminalVersionFile(terminal->info);
  }
  if (changed && isListed(terminal)) pageRefreshTerminalRow(terminal);
}

// The terminal's facts and DHCP options from its folder: as discovery tells
// them when it does (known), else read from the files.
void rereadTerminal(terminalRecord* terminal, discoveredFolder* known = nullptr) {
  if (!known) {
    reloadTerminalInfo(terminal);
    loadTerminalDHCPOptions(terminal);
    return;
  }
  terminal->info = known->info;
  terminal->spec = findSpec(terminal->info.version);
  terminal->dhcpOptions = std::move(known->options);
  applyHostNameOption(terminal);
}

void serviceLine(logBuffer& buffer, const char* name, const char* text) {
  if (handleRereadLine(name, text)) return;
  logBufferAppend(&buffer, text);
  copyServiceLineToTerminal(name, text);
}

}  // namespace

// ---- The shown buffer ---------------------------------------------------------------

void setLogSource(int source) { g_logSource = source; }

int currentLogSource() { return g_logSource; }

logBuffer* currentLogBuffer() {
  if (g_logSource < kLogSourceTerminal || g_logSource > kLogSourceUSBIP) {
    reportInternalError(EINVAL);
    return nullptr;
  }
  return shownBuffer();
}

void logBufferAppend(logBuffer* buffer, const char* text) {
  if (!buffer || !text) return;
  appendLogText(*buffer, text, g_visibleLines);
  if (buffer == shownBuffer()) pageRefreshLogView();
}

// ---- Dispatch ---------------------------------------------------------------------------

const char* serviceSourceName(unsigned source) {
  switch (source) {
    case kSourceTFTP: return "TFTP";
    case kSourceDHCP: return "DHCP";
    case kSourceUSBIP: return "USBIP";
    default: return nullptr;
  }
}

void dispatchLogRecord(void* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return;
  }
  const uint8_t kind = *static_cast<const uint8_t*>(record);
  if (kind == kServiceLogRecordKind) {
    const auto* message = static_cast<const serviceLogRecordMessage*>(record);
    unsigned address = 0;
    std::memcpy(&address, reinterpret_cast<const char*>(message) + offsetof(serviceLogRecordMessage, address),
                sizeof address);
    const unsigned source = message->source;
    if (source == kSourceTerminal) {
      terminalLineFromService(address, message->text);
    } else if (source == kSourceTFTP) {
      serviceLine(tftpLogBuffer, "TFTP", message->text);
    } else if (source == kSourceDHCP) {
      serviceLine(dhcpLogBuffer, "DHCP", message->text);
    } else if (source == kSourceUSBIP) {
      serviceLine(usbipLogBuffer, "USBIP", message->text);
    } else if (source != kNoServiceLogSource) {
      // Only the server's own services may connect, and they name no other
      // source: anything else is not shown.
      reportInternalError(EINVAL);
    }
  } else if (kind == kTerminalLogRecordKind) {
    const auto* message = static_cast<const terminalLogRecordMessage*>(record);
    for (terminalRecord* terminal : terminalList)
      if (sameMAC(terminal->info.mac, message->mac)) logBufferAppend(&terminal->log, message->text);
  } else {
    reportInternalError(EINVAL);
  }
  std::free(record);
}

// ---- The steps ------------------------------------------------------------------------------

bool parseTerminalTag(const char* text, terminalTag* tag) {
  if (!text || !tag || text[0] != '[') return false;
  int length = 0;
  while (length < 32 && text[1 + length] && text[1 + length] != ']') ++length;
  if (length < 1 || length > 31 || text[1 + length] != ']') return false;
  char content[32];
  std::memcpy(content, text + 1, static_cast<size_t>(length));
  content[length] = 0;

  terminalTag parsed;
  parsed.contentLength = length;
  if (length == 17) {
    MAC mac;
    if (!mac.load(content, ':', true) || !validMAC(mac.b)) return false;
    std::memcpy(parsed.mac, mac.b, 6);
  } else {
    // Digits and dots only: the address parser would also take blanks.
    for (int i = 0; i < length; ++i)
      if (!isDigit(content[i]) && content[i] != '.') return false;
    unsigned address = 0;
    if (!ip(content, &address) || !terminalAddress(address)) return false;
    parsed.isAddress = true;
    parsed.address = address;
  }
  *tag = parsed;
  return true;
}

terminalRecord* findTaggedTerminal(const terminalTag& tag) {
  return tag.isAddress ? findByAddress(tag.address) : findByMAC(tag.mac);
}

bool handleRereadLine(const char* name, const char* text) {
  if (!name || !text || !std::strstr(text, kRereadMark)) return false;
  terminalTag tag;
  if (!parseTerminalTag(text, &tag)) return false;
  if (terminalRecord* terminal = findTaggedTerminal(tag)) {
    rereadTerminal(terminal);
    pageRefreshTerminalRow(terminal);
  } else if (!tag.isAddress) {
    registerFoundTerminal(new terminalRecord(0, tag.mac, nullptr), name);
  }
  return true;
}

void copyServiceLineToTerminal(const char* name, const char* text) {
  terminalTag tag;
  if (!name || !parseTerminalTag(text, &tag)) return;
  const size_t nameLength = std::strlen(name);
  if (static_cast<size_t>(tag.contentLength) < nameLength) {
    reportInternalError(EINVAL);
    return;
  }
  const std::string line = std::string("[") + name + "]" + (text + tag.contentLength + 2);

  if (terminalRecord* terminal = findTaggedTerminal(tag)) {
    logBufferAppend(&terminal->log, line.c_str());
    return;
  }
  unsigned char mac[6];
  unsigned address = 0;
  if (tag.isAddress) {
    if (!arpFindMACByIP(tag.address, mac)) return;
    address = tag.address;
  } else {
    std::memcpy(mac, tag.mac, 6);
  }
  // The address is new but the MAC may be listed: the terminal moved to
  // another address.  It stays the one record it is.
  if (terminalRecord* terminal = findByMAC(mac)) {
    logBufferAppend(&terminal->log, line.c_str());
    moveTerminalAddress(terminal, address);
    return;
  }
  auto* record = new terminalRecord(address, mac, nullptr);
  logBufferAppend(&record->log, line.c_str());
  registerFoundTerminal(record, name);
}

void terminalLineFromService(unsigned address, const char* text) {
  if (!text) {
    reportInternalError(EINVAL);
    return;
  }
  // A relayed line's peer is the relaying service on this server: it names
  // no terminal, so only the MAC in the text can.
  const unsigned peer = terminalAddress(address) ? address : 0;
  if (terminalRecord* terminal = findByAddress(peer)) {
    processTerminalLogLine(text, terminal);
    return;
  }
  unsigned char mac[6] = {};
  bool fromText = false;
  if (!peer || !arpFindMACByIP(peer, mac)) {
    if (!startsWithNoCase(text, kMACPrefix)) return;
    // The MAC is the first 17 characters after the prefix.
    char named17[18] = {};
    std::strncpy(named17, text + std::strlen(kMACPrefix), 17);
    MAC named;
    if (!named.load(named17, ':', true)) return;
    std::memcpy(mac, named.b, 6);
    fromText = true;
  }
  if (!validMAC(mac)) return;

  if (terminalRecord* terminal = findByMAC(mac)) {
    if (fromText) warnLostLog(terminal);
    processTerminalLogLine(text, terminal);
    moveTerminalAddress(terminal, peer);
    return;
  }
  auto* record = new terminalRecord(peer, mac, nullptr);
  processTerminalLogLine(text, record);
  registerFoundTerminal(record, "Terminal");
}

void processTerminalLogLine(const char* text, terminalRecord* terminal) {
  if (!text || !terminal) {
    reportInternalError(EINVAL);
    return;
  }
  if (startsWithNoCase(text, kVelkorPrefix) && std::strstr(text, kSupervisorMark)) {
    // "| Velkor 5.0.7 supervisor.": the version stands right after the
    // name, whatever its first digit.
    const char* at = text + std::strlen(kVelkorPrefix);
    int parts[3];
    const int length = readVersion(at, parts);
    if (length > 0 && !isDigit(at[length])) {
      char version[16];
      versionToText(parts[0], parts[1], parts[2], version);
      setVersionText(terminal, version);
    }
  } else if (startsWithNoCase(text, kHostPrefix)) {
    const char* name = text + std::strlen(kHostPrefix);
    int length = 0;
    while (length < 16 && hostNameCharacter(name[length])) ++length;
    if (length >= 1 && length <= 15 && name[length] == ']' && name[length + 1] == '.') {
      char host[32] = {};
      std::memcpy(host, name, static_cast<size_t>(length));
      const bool changed = std::strcmp(terminal->info.host, host) != 0;
      SCOPY(terminal->info.host, host);
      writeTerminalHostFile(terminal->info);
      if (changed && isListed(terminal)) pageRefreshTerminalRow(terminal);
    }
  }
  logBufferAppend(&terminal->log, text);
}

terminalRecord* registerFoundTerminal(terminalRecord* record, const char* source) {
  if (!record || !source) {
    reportInternalError(EINVAL);
    delete record;
    return nullptr;
  }
  if (!record->info.hasMAC()) {
    delete record;
    return nullptr;
  }
  if (terminalRecord* listed = findByMAC(record->info.mac)) {
    // Known already: its lines join the listed record, which the caller
    // should have found itself.
    for (int i = 0; i < record->log.count(); ++i) {
      const logBuffer::line& line = record->log.at(i);
      listed->log.add(line.data(), static_cast<int>(line.size()));
    }
    if (record->log.count() && &listed->log == shownBuffer()) pageRefreshLogView();
    delete record;
    return listed;
  }
  if (!writeTerminalInfoFiles(record->info)) {
    delete record;
    return nullptr;
  }
  rereadTerminal(record);
  if (record->info.ip && !terminalAddress(record->info.ip)) {
    record->info.ip = 0;
  } else if (record->info.ip && isIPUsed(record->info.ip, record)) {
    logPrintf("Non-unique IP: %s.", ipToText(record->info.ip));
    record->info.ip = 0;
  }
  if (isOwnInterfaceMAC(record->info.mac)) record->setHidden(true);
  if (!insertTerminal(record)) {
    reportInternalError(EEXIST);
    delete record;
    return nullptr;
  }
  char mac[18];
  macToText(record->info.mac, ':', false, mac);
  logTerminalLine("Terminal %s:%s version %s found. Source: %s", mac, ipToText(record->info.ip),
                  record->info.version, source);
  pageRefreshTerminalList();
  return record;
}

// ---- WM_TERMINAL_SEEN -----------------------------------------------------------------------

namespace {

void terminalSeen(const unsigned char* mac, bool fromDiscovery) {
  if (!validMAC(mac)) {
    reportInternalError(EINVAL);
    return;
  }
  // Discovery knows what the folder it just wrote holds: nothing is read
  // back for a terminal of its burst.  Another sender's message reads the
  // files, which it may have written since.
  discoveredFolder known;
  const bool discovered = fromDiscovery && vkcuDiscoveredFolder(mac, known);
  terminalRecord* terminal = findByMAC(mac);
  if (!terminal) {
    terminal = new terminalRecord(0, mac, nullptr);
    // The sender wrote the folder; a service that has only seen the MAC has
    // not, and the terminal needs one to be kept.
    if (!discovered) writeTerminalInfoFiles(terminal->info);
    if (!insertTerminal(terminal)) {
      reportInternalError(EEXIST);
      delete terminal;
      return;
    }
  }
  rereadTerminal(terminal, discovered ? &known : nullptr);
  if (terminal->info.ip && isIPUsed(terminal->info.ip, terminal)) {
    logPrintf("Non-unique IP: %s.", ipToText(terminal->info.ip));
    deleteTerminalIPFile(terminal);
  }
  pageRefreshTerminalList();
  if (terminal == g_currentTerminal) pageRefreshTerminalPanels();
}

// Each terminal the message's block names, in its order; the block is freed.
void terminalsSeen(WPARAM kind, void* block, bool fromDiscovery) {
  const std::vector<terminalMAC> macs = terminalsSeenIn(kind, reinterpret_cast<LPARAM>(block));
  std::free(block);
  if (macs.empty()) {
    reportInternalError(EINVAL);
    return;
  }
  for (const terminalMAC& mac : macs) terminalSeen(mac.data(), fromDiscovery);
}

}  // namespace

void onTerminalSeen(void* block) { terminalsSeen(kTerminalSeenAlone, block, false); }

void onTerminalsHandedOver(void* block) { terminalsSeen(kTerminalSeenMore, block, true); }
