// DHCP datagrams as the terminal builds and reads them below the IP stack:
// a 576-byte IPv4/UDP/BOOTP packet with a fixed 308-byte options area, the
// option writer and the option walk, and the Internet checksum.
//
// BOOTP message (548 bytes, multi-byte fields big-endian):
//   op hype hlen hops | xid | secs flags | ciaddr | yiaddr | siaddr | giaddr |
//   chaddr[16] | sname[64] | file[128] | cookie 63 82 53 63 | options[308]
// Options are code, length, value; 0 is a one-byte pad, 255 ends the list.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DHCP_PACKET_SIZE = 576;
constexpr int DHCP_DATA_SIZE = 548;
constexpr int DHCP_OPTIONS_SIZE = 308;

enum dhcpMessageType {
  DHCPDISCOVER = 1,
  DHCPOFFER = 2,
  DHCPREQUEST = 3,
  DHCPDECLINE = 4,
  DHCPACK = 5,
  DHCPNAK = 6,
};

enum dhcpOptionCode {
  DHO_PAD = 0,
  DHO_SUBNET_MASK = 1,
  DHO_ROUTERS = 3,
  DHO_DNS = 6,
  DHO_HOST_NAME = 12,
  DHO_DOMAIN_NAME = 15,
  DHO_PASSWORD = 18,
  DHO_MTU = 26,
  DHO_REQUESTED_ADDRESS = 50,
  DHO_LEASE_TIME = 51,
  DHO_MESSAGE_TYPE = 53,
  DHO_SERVER_ID = 54,
  DHO_PARAMETER_LIST = 55,
  DHO_MAX_MESSAGE_SIZE = 57,
  DHO_VENDOR_CLASS = 60,
  DHO_TFTP_SERVER = 66,
  DHO_BOOT_FILE = 67,
  DHO_END = 255,
};

struct _type_dhcpData {
  uint8_t op, htype, hlen, hops;
  uint32_t xid;  // as it travels
  uint16_t secs, flags;
  uint32_t ciaddr, yiaddr, siaddr, giaddr;  // network order
  uint8_t chaddr[16];
  char sname[64];
  char file[128];
  uint8_t cookie[4];
  uint8_t options[DHCP_OPTIONS_SIZE];

  // On a zeroed message: a request (op 1, Ethernet, the MAC of the hardware
  // record, the cookie) of the given type and xid, with options 53, 12 (when
  // the DHCP record has a host name), 60 "velkor", 55 and the end mark.
  void header(int type, unsigned xid);
  // Adds an option at the end mark unless that code is already there; the new
  // end mark must fall at offset 306 or earlier (else a report, left out).
  bool add(int code, int length, const void* value);
  // The value of the first option with this code and its length; null when
  // absent.  An option counts only when it lies wholly inside the area; a
  // list that runs off the area is reported (source dhcp_common).
  const uint8_t* getOption(int code, int* length) const;
  // The message type (option 53), 0 when absent or empty.
  int messageType() const;
};

struct _type_dhcpPacket {
  uint8_t ip[20];
  uint8_t udp[8];
  _type_dhcpData data;

  // IPv4 and UDP headers from 0.0.0.0-style addresses (network order) with
  // both checksums, for a 576-byte datagram from port 68 to port 67.
  void fillHeaders(unsigned source, unsigned destination);
  unsigned sourceAddress() const;
};

static_assert(sizeof(_type_dhcpData) == DHCP_DATA_SIZE, "BOOTP message of 548 bytes");
static_assert(offsetof(_type_dhcpData, xid) == 4 && offsetof(_type_dhcpData, ciaddr) == 12 &&
              offsetof(_type_dhcpData, yiaddr) == 16 && offsetof(_type_dhcpData, chaddr) == 28 &&
              offsetof(_type_dhcpData, sname) == 44 && offsetof(_type_dhcpData, file) == 108 &&
              offsetof(_type_dhcpData, cookie) == 236 && offsetof(_type_dhcpData, options) == 240,
              "BOOTP layout of RFC 2131");
static_assert(sizeof(_type_dhcpPacket) == DHCP_PACKET_SIZE && offsetof(_type_dhcpPacket, data) == 28,
              "one 576-byte datagram");

// The Internet checksum of RFC 1071 over n bytes (an odd last byte padded
// with zero), as it is stored: the one's complement of the folded sum.
uint16_t _IP_check(const void* data, int n);
