// Bodies of the catctl messages that carry records between the boot shell
// and the supervisor:
//   CATCTL_SERVICES, 9 bytes: scanner u8 | managed u32 | httpd u32
//     (managed and httpd: 0 off, 0xFFFFFFFF any address, else the one IPv4
//     address allowed, network order)
//   CATCTL_NETWORK_UP, 262 bytes: MAC[6] | DHCP record image[236] |
//     boot-medium record image[20]
// Both are written field by field in host (little-endian) order.
#pragma once

#include "streamOutOps.h"

constexpr int SERVICES_CONFIG_SIZE = 9;
constexpr int NETWORK_UP_SIZE = 262;

constexpr unsigned SERVICE_OFF = 0;
constexpr unsigned SERVICE_ANY = 0xFFFFFFFFu;

struct servicesConfig {
  unsigned char scanner = 0;  // 1: share the local scanner
  unsigned managed = SERVICE_OFF;
  unsigned httpd = SERVICE_OFF;

  void toBytes(unsigned char (&body)[SERVICES_CONFIG_SIZE]) const;
  // False (record untouched) unless the body is exactly 9 bytes.
  bool fromBytes(const void* body, int length);
};

// The network-up body from the MAC of g_hw_rw, g_dhcp_rw and g_boot_rw.
void buildNetworkUp(unsigned char (&body)[NETWORK_UP_SIZE]);
// Sends it as CATCTL_NETWORK_UP; the result of the send.
bool catctlMessageMAC();
// The supervisor's side: takes the three parts of a received body into its
// own g_hw_rw.mac, g_dhcp_rw and g_boot_rw (the medium not looked up).  A body
// of any other length is refused (false, nothing changed).
bool readNetworkUp(const void* body, int length);
