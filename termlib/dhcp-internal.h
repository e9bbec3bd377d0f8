// The DHCP client's reply parser, open to the tests and the fuzz entry.
#pragma once

#include <cstdint>

#include "dhcp_common.h"

struct dhcpConfig;

// The longest datagram the client reads (an Ethernet frame's worth).
constexpr int DHCP_MAX_DATAGRAM = 1600;

// Takes n received bytes (an IPv4 datagram) as the answer to xid: false
// (silently) for anything that is not a BOOTP reply to port 68 with that xid,
// and with a report when a checksum is wrong.  A UDP checksum is not checked
// when the kernel says it was never filled in (checksumReady false), nor when
// it is 0.  IP options are dropped; more than DHCP_MAX_DATAGRAM bytes are
// refused.
bool _acceptPacket(_type_dhcpPacket& packet, const uint8_t* raw, int n, unsigned xid, bool checksumReady);

// Fills record from the ACK, taking each option from the ACK and, where the
// ACK lacks it, from the offer.
void _parseDHCPPacket(const _type_dhcpPacket& ack, const _type_dhcpPacket& offer, dhcpConfig& record);
