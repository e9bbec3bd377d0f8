/*
 * Looks for one server address in the raw bytes of a DHCP service reply.
 */
#include "vkc/dhcp/dhcpServiceReply.h"

#include <cstring>

bool dhcpReplyLists(const unsigned char (&buffer)[kDHCPReplyBufferSize], unsigned serverId) {
  for (unsigned i = 0; i < kDHCPReplyValuesMax && (i + 1) * 4 <= sizeof buffer; ++i) {
    unsigned value;
    std::memcpy(&value, buffer + i * 4, 4);
    // Tested before the match, so serverId 0 is never found.
    if (value == 0) return false;
    if (value == serverId) return true;
  }
  return false;
}
