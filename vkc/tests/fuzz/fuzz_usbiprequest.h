// What the USB/IP listener's reading of a request promises for any bytes of
// one read, in both forms of the usbiprequest entry: a result among the
// listener's steps, the length judged first, and an accepted request's bus
// id well formed ("n-n", then ".n" per hub level, each 1 to 19) and read
// back to itself.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkusbip/request.h"

namespace fuzz {

inline bool isRequestResult(int result) {
  switch (result) {
    case 0:
    case kRequestUnknownAction:
    case kRequestTooLong:
    case kRequestTooShort:
    case kRequestNotUsbip:
    case kRequestFirstNumber:
    case kRequestNoDash:
    case kRequestSecondNumber:
    case kRequestDeeperNumber:
    case kRequestFirstRange:
    case kRequestSecondRange:
    case kRequestDeeperRange:
      return true;
    default:
      return false;
  }
}

// The number of hub levels of a well-formed bus id; -1 for any other text.
inline int busidLevels(const char* busid, size_t size) {
  if (!std::memchr(busid, 0, size)) return -1;
  const char* p = busid;
  int parts = 0;
  for (;;) {
    if (*p < '1' || *p > '9') return -1;
    const int value = p[1] >= '0' && p[1] <= '9' ? (p[0] - '0') * 10 + p[1] - '0' : p[0] - '0';
    p += value >= 10 ? 2 : 1;
    if (value > 19) return -1;
    ++parts;
    if (*p == 0) return parts >= 2 ? parts - 2 : -1;
    if (*p != (parts == 1 ? '-' : '.')) return -1;
    ++p;
  }
}

// Checks one reading of length bytes (their content is the caller's).
inline void checkRequestReading(int length, int result, const usbipRequest& request) {
  if (!isRequestResult(result)) fail("%d bytes read as %d, no step of the listener", length, result);
  if (length > kRequestMax && result != kRequestTooLong) fail("%d bytes read as %d, not too long", length, result);
  if (length < kRequestMin && result != kRequestTooShort) fail("%d bytes read as %d, not too short", length, result);
  if (result != 0) return;
  const int levels = busidLevels(request.busid, sizeof request.busid);
  if (levels < 0) {
    fail("%d bytes give the bus id %s", length, hex(request.busid, sizeof request.busid).c_str());
    return;
  }
  // The plainest request that names the same device names it the same way.
  std::string again = "USBIP:add" + std::string(request.busid);
  if (again.size() > static_cast<size_t>(kRequestMax)) return;
  again.resize(std::max(again.size(), static_cast<size_t>(kRequestMin)), ' ');
  usbipRequest back{};
  const int backResult = parseUsbipRequest(again.data(), static_cast<int>(again.size()), back);
  if (backResult != 0 || std::strcmp(back.busid, request.busid) != 0)
    fail("bus id %s reads back as %d, %s", request.busid, backResult, backResult == 0 ? back.busid : "");
}

}  // namespace fuzz
