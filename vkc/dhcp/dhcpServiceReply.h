// The DHCP service's answer about its own addresses, as the query reads it
// (dhcpServiceQuery.h asks): u32 addresses as they lie in memory, a 0 ending
// the list.  Portable: it reads bytes only, so that it is fuzzed natively as
// well as under Wine.
#pragma once

enum : unsigned {
  kDHCPReplyBufferSize = 256,  // the buffer queryDHCPService fills
  kDHCPReplyValuesMax = 64,    // values looked at in one reply
};

// True when the reply in buffer lists serverId: the values are walked in
// order, at most kDHCPReplyValuesMax, a 0 ending the walk.
bool dhcpReplyLists(const unsigned char (&buffer)[kDHCPReplyBufferSize], unsigned serverId);
