// The DHCP record: the terminal's network identity (address, netmask,
// router, name servers, host name, domain) and the boot-server facts that
// the TFTP client and the configuration download build their paths from.
// The library holds exactly one, g_dhcp_rw; g_dhcp is the read-only view.
//
// Addresses are IPv4 in network byte order as they travel in DHCP; mtu is in
// host order; texts are 0-terminated inside their fields.  Two forms travel
// between the programs, both written field by field:
//   image (network-up message), 236 bytes: the fields at their natural
//     offsets with zero padding: ip 0, mask 4, router 8, dns 12, hostname 52,
//     domain 84, tftp 116, bootDir 120, configsPrefix 152, slash 184,
//     serverId 188, passwordHash 192, mtu 228, valid 232
//   stream (/tmp/global), 227 bytes: the same fields without padding: ...
//     slash 184, serverId 185, passwordHash 189, mtu 222, valid 226
#pragma once

#include "fstream.h"

constexpr int DHCP_IMAGE_SIZE = 236;
constexpr int DHCP_STREAM_SIZE = 227;
constexpr int DHCP_MAX_DNS = 10;

struct dhcpConfig {
  unsigned ip = 0;      // 0 = none
  unsigned mask = 0;    // 255.255.255.0 when DHCP gave none
  unsigned router = 0;  // 0 = none
  unsigned dns[DHCP_MAX_DNS] = {};  // the list ends at the first 0
  char hostname[32] = {};
  char domain[32] = {};
  unsigned tftp = 0;    // boot server; 0 = none, nothing is downloaded
  char bootDir[32] = {};        // directory of the boot file, ending in its slash
  char configsPrefix[32] = {};  // bootDir one level up, ending in its slash, or empty
  char slash = '/';             // the separator the boot-file name used
  unsigned serverId = 0;        // the DHCP server that gave the lease
  char passwordHash[33] = {};   // setup-password verifier text; empty = none
  unsigned mtu = 0;             // 0 = leave the interface's MTU alone
  bool valid = false;           // a DHCP lease (set last by the DHCP client)

  // The 227-byte stream form.  The first failing field gives an internal-error
  // report and false; fields read before it keep their new values.  Texts read
  // are terminated inside their fields whatever the stream held.
  bool write(const streamOutFileOps& out) const;
  bool read(const streamInFileOps& in);

  // The 236-byte image (padding zero).  fromImage terminates the texts.
  void toImage(unsigned char (&image)[DHCP_IMAGE_SIZE]) const;
  void fromImage(const unsigned char (&image)[DHCP_IMAGE_SIZE]);

  // Configures eth0 (address and netmask, MTU, default route) and, when there
  // is a name server or a domain, writes /etc/resolv.conf anew.  Stops at the
  // first failure with false: nothing is touched without an address and a
  // netmask; a failed step leaves the later ones undone; a resolv.conf that
  // cannot be written is a failure too.
  bool apply() const;
};

extern dhcpConfig g_dhcp_rw;
extern const dhcpConfig* const g_dhcp;
