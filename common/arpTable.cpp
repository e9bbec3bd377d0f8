/*
 * Answers both lookups by fetching a fresh copy of the neighbour table and scanning it row by row,
 * with readTable turning an absent g_ipHelper into an ordinary failure.
 */
#include "arpTable.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "internalError.h"
#include "ipHelper.h"
#include "common/text.h"
#include "vkcLog.h"

namespace {

bool readTable(std::vector<neighbourRow>& rows) { return g_ipHelper && g_ipHelper->neighbourTable(rows); }

}  // namespace

bool arpFindIPByMAC(unsigned* address, const unsigned char* mac) {
  if (!address || !mac) {
    reportInternalError(EINVAL);
    return false;
  }
  *address = 0;
  // Six two-digit bytes, five separators and the terminator: 12 + 5 + 1 = 18.
  char text[18];
  macToText(mac, ':', false, text);
  logPrintf("Search in ARP table for MAC %s", text);

  std::vector<neighbourRow> rows;
  if (!readTable(rows)) return false;
  // Held here until the scan is over, so that a second match can still fail with *address left at
  // 0.
  unsigned found = 0;
  bool matched = false;
  for (const neighbourRow& r : rows) {
    if (r.type == kNeighbourInvalid || std::memcmp(r.mac, mac, 6) != 0) continue;
    // A MAC seen at two addresses names no single terminal.
    if (matched) return false;
    matched = true;
    found = r.address;
    logPrintf("Found in ARP table for IP %s", ipToText(found));
  }
  if (!matched) return false;
  *address = found;
  return true;
}

bool arpFindMACByIP(unsigned address, unsigned char* mac) {
  if (address == 0 || !mac) {
    reportInternalError(EINVAL);
    return false;
  }
  std::vector<neighbourRow> rows;
  if (!readTable(rows)) return false;
  for (const neighbourRow& r : rows) {
    // An unusable MAC does not end the search; a later row for the same address may still supply
    // one.
    if (r.type == kNeighbourInvalid || r.address != address || !validMAC(r.mac)) continue;
    std::memcpy(mac, r.mac, 6);
    return true;
  }
  return false;
}
