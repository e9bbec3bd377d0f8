// The record-carrying catctl bodies.
#include "catctlRecords.h"

#include <cstring>

#include "bootWay.h"
#include "catctl.h"
#include "dhcpConfig.h"
#include "hardware.h"

// Packs the records into catctl message bodies and takes them out again, at fixed offsets and
// without padding. On the sending side catctlMessageMAC has buildNetworkUp join the global MAC,
// DHCP and boot records, then sends the result. On the receiving side readNetworkUp splits the
// body at the same offsets into the receiver's own globals, so the two functions must change
// together.
static_assert(6 + DHCP_IMAGE_SIZE + BOOTWAY_IMAGE_SIZE == NETWORK_UP_SIZE, "the network-up body is 262 bytes");

void servicesConfig::toBytes(unsigned char (&body)[SERVICES_CONFIG_SIZE]) const {
  body[0] = scanner;
  // Offsets 1 and 5 are not aligned for a 4-byte value, hence memcpy and not a cast.
  std::memcpy(body + 1, &managed, 4);
  std::memcpy(body + 5, &httpd, 4);
}

bool servicesConfig::fromBytes(const void* body, int length) {
  if (!body || length != SERVICES_CONFIG_SIZE) return false;
  const unsigned char* b = static_cast<const unsigned char*>(body);
  scanner = b[0];
  std::memcpy(&managed, b + 1, 4);
  std::memcpy(&httpd, b + 5, 4);
  return true;
}

void buildNetworkUp(unsigned char (&body)[NETWORK_UP_SIZE]) {
  std::memcpy(body, g_hw_rw.mac, 6);
  unsigned char dhcp[DHCP_IMAGE_SIZE];
  g_dhcp_rw.toImage(dhcp);
  std::memcpy(body + 6, dhcp, sizeof dhcp);
  unsigned char boot[BOOTWAY_IMAGE_SIZE];
  g_boot_rw.toImage(boot);
  std::memcpy(body + 6 + DHCP_IMAGE_SIZE, boot, sizeof boot);
}

bool catctlMessageMAC() {
  STREAM_OUT(buffer, 4000);  // inline: no heap use
  unsigned char body[NETWORK_UP_SIZE];
  buildNetworkUp(body);
  buffer.bin(body, sizeof body);
  return catctlMessage(CATCTL_NETWORK_UP, buffer);
}

bool readNetworkUp(const void* body, int length) {
  if (!body || length != NETWORK_UP_SIZE) return false;
  const unsigned char* b = static_cast<const unsigned char*>(body);
  unsigned char dhcp[DHCP_IMAGE_SIZE];
  unsigned char boot[BOOTWAY_IMAGE_SIZE];
  // The parts start at 0, 6 and 6 + 236 = 242, and the last ends at 262. They go through local
  // arrays because fromImage takes an array of the exact size.
  std::memcpy(dhcp, b + 6, sizeof dhcp);
  std::memcpy(boot, b + 6 + DHCP_IMAGE_SIZE, sizeof boot);
  std::memcpy(g_hw_rw.mac, b, 6);
  g_dhcp_rw.fromImage(dhcp);
  g_boot_rw.fromImage(boot);
  return true;
}
