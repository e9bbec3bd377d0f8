// Log lines as the services and the terminals could write them, through the
// window thread's dispatch: the first byte picks the way in (a kind-1 or
// kind-2 record, or one of the dispatch's steps with the text guarded), the
// second the source, the peer or the terminal, the rest is the text.
// Whatever the text says, every listed terminal keeps one record per MAC, a
// plain host name and a version inside their fields, and never an address of
// loopback or of the server.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "ipHelper.h"
#include "vkc/links/logDispatch.h"
#include "vkc/links/logListener.h"
#include "vkc/links/terminalLog.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"

namespace {

// Listed by prepare: 10.0.0.5 and a terminal without an address.
const unsigned char kListedMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x01};
const unsigned char kUnaddressedMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x02};
// Known to the ARP table only (10.0.0.9), and known to nobody.
const unsigned char kNeighbourMAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};
const unsigned char kStrangerMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x7F};
const unsigned char* const kMACs[] = {kListedMAC, kUnaddressedMAC, kNeighbourMAC, kStrangerMAC};

// Peers: none, loopback, the server, the listed terminal, the ARP table's
// neighbour, an unknown address, the broadcast.
const char* const kPeers[] = {"0.0.0.0", "127.0.0.1", "192.168.1.1", "10.0.0.5", "10.0.0.9", "10.0.0.77",
                              "255.255.255.255"};
const unsigned kSources[] = {kSourceTerminal, kSourceTFTP, kSourceDHCP, kSourceUSBIP,
                             kNoServiceLogSource, kSourceTerminalSeen, 7};
const char* const kServices[] = {"TFTP", "DHCP", "USBIP"};

unsigned peer(unsigned char pick) {
  unsigned address = 0;
  ip(kPeers[pick % (sizeof kPeers / sizeof kPeers[0])], &address);
  return address;
}

void prepare() {
  fuzz::setMessageHandler(nullptr);
  tftpLogBuffer.clear();
  dhcpLogBuffer.clear();
  usbipLogBuffer.clear();
  for (const auto& [mac, address] : {std::pair{kListedMAC, peer(3)}, std::pair{kUnaddressedMAC, 0u}}) {
    terminalRecord* record = terminalRecord::fromInfo(address, mac, "term", "5.0.7", {});
    writeTerminalInfoFiles(record->info);
    if (!insertTerminal(record)) delete record;
  }
}

void* block(size_t overhead, size_t size) { return std::malloc(overhead + size); }

bool hostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

void checkList() {
  std::set<std::string> macs;
  for (const terminalRecord* record : terminalList) {
    const terminalInfo& info = record->info;
    if (!macs.insert(std::string(reinterpret_cast<const char*>(info.mac), 6)).second)
      fuzz::fail("two records of %s", fuzz::hex(info.mac, 6).c_str());
    if (!std::memchr(info.host, 0, sizeof info.host) || !std::memchr(info.version, 0, sizeof info.version)) {
      fuzz::fail("a text of %s overran its field", fuzz::hex(info.mac, 6).c_str());
      return;
    }
    for (const char* c = info.host; *c; ++c)
      if (!hostCharacter(*c)) fuzz::fail("host name \"%s\"", info.host);
    if (info.ip && (!isValidIP(info.ip) || isLoopbackOrOwnAddress(info.ip)))
      fuzz::fail("%s got the address %s", fuzz::hex(info.mac, 6).c_str(), ipToText(info.ip));
    for (int i = 0; i < record->log.count(); ++i)
      if (record->log.at(i).size() > static_cast<size_t>(logBuffer::kLineUnits)) fuzz::fail("a log line overran");
  }
}

fuzz::guardedBuffer& textBuffer() {
  static fuzz::guardedBuffer buffer(8192);
  return buffer;
}

void run(const unsigned char* data, size_t size) {
  if (size < 2) return;
  const unsigned char way = data[0], pick = data[1];
  const char* textBytes = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;
  const char* text = textBuffer().placeText(textBytes, length);
  const char* service = kServices[pick % 3];

  switch (way % 7) {
    case 0: {  // a service-log record as the listener sends it
      auto* record = static_cast<unsigned char*>(block(kServiceLogMessageOverhead, length));
      record[0] = kServiceLogRecordKind;
      record[1] = static_cast<unsigned char>(kSources[pick % (sizeof kSources / sizeof kSources[0])]);
      const unsigned address = peer(pick >> 3);
      std::memcpy(record + 2, &address, 4);
      std::memcpy(record + 6, textBytes, length);
      record[6 + length] = 0;
      dispatchLogRecord(record);
      break;
    }
    case 1: {  // a live-log record
      auto* record = static_cast<unsigned char*>(block(kTerminalLogMessageOverhead, length));
      record[0] = kTerminalLogRecordKind;
      std::memcpy(record + 1, kMACs[pick % 4], 6);
      std::memcpy(record + 7, textBytes, length);
      record[7 + length] = 0;
      dispatchLogRecord(record);
      break;
    }
    case 2:
      terminalLineFromService(peer(pick), text);
      break;
    case 3:
      handleRereadLine(service, text);
      break;
    case 4:
      copyServiceLineToTerminal(service, text);
      break;
    case 5: {
      terminalRecord* listed = nullptr;
      for (terminalRecord* record : terminalList)
        if (sameMAC(record->info.mac, kMACs[pick % 2])) listed = record;
      if (listed) processTerminalLogLine(text, listed);
      break;
    }
    default: {
      terminalTag tag;
      if (parseTerminalTag(text, &tag)) {
        if (tag.contentLength < 1 || tag.contentLength > 31 || text[tag.contentLength + 1] != ']')
          fuzz::fail("a tag of %d characters", tag.contentLength);
        if (tag.isAddress ? !isValidIP(tag.address) || isLoopbackOrOwnAddress(tag.address) : !validMAC(tag.mac))
          fuzz::fail("a tag names no terminal");
      }
      break;
    }
  }
  checkList();
}

const fuzz::registration kEntry({"logline", prepare, run, 6000, 2048, true});

}  // namespace
