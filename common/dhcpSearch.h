// The DHCP server search: before the system's DHCP service is let loose on
// a network, look for DHCP servers that already answer there.  One
// DHCPDISCOVER goes out from the client port (68) on every interface the
// DHCP service would use (a mode-3 sysiplist), to 255.255.255.255:67; every
// BOOTP reply with the DHCP cookie that arrives within the listening window
// names a server (its source address), with the MAC of the server's own
// interface, or from the ARP table, when one is known.  Windows only.
//
// The exports are the whole outside contract (vkc's search page and the
// installer's deploykit call them by name):
//
//   getDHCPList(out, bindList)    1  servers answered; out holds the text
//                                 0  nobody answered; out untouched
//                                -1  no search could be made: no interface,
//                                    or the sockets could not be bound
//                                    (port 68 held) or set to broadcast;
//                                    out untouched, the reason in vkc.log
//
// out must hold 1024 bytes; the text is one line per server in the order
// they first answered, "a.b.c.d" or "a.b.c.d (AA:BB:CC:DD:EE:FF)" when a
// valid MAC is known, lines separated by CR LF (none after the last), cut
// at 1023 characters.  bindList is read as sysiplist reads a bind list; an
// empty or null text means the BindIP setting.  getDHCPListW takes UTF-16
// (low byte of each unit kept, at most 4096 units), returns the same codes
// and on 1 widens the text byte by byte into out (1024 units).
//
// Each call blocks its thread for the listening window plus the interface
// enumeration; it binds port 68, so two searches at once collide.
#pragma once

#include <winsock2.h>

#include <string>

// The answer's layout and how one is told from other datagrams (portable).
#include "dhcpOffer.h"

class sysiplist;

constexpr int kDhcpPacketSize = 548;
constexpr int kDhcpMaxServers = 10;
constexpr int kDhcpResultSize = 1024;    // bytes (or units) of the caller's output
constexpr int kDhcpMaxDatagram = 4096;

// How long the search listens for replies, in ms.  3000; tests may lower it.
extern unsigned g_dhcpListenMs;

// The servers found: address 0 marks a free entry; each address once.
struct dhcpServerList {
  unsigned address[kDhcpMaxServers];  // network byte order
  unsigned char mac[kDhcpMaxServers][6];
};

// The search's DHCPDISCOVER without option 57: op 1, htype 1, hlen 6, xid
// as it lies in memory, broadcast flag, the cookie, options 53 (DISCOVER),
// 60 "velkor", 55 (1 3 6 12 15 18 26 66 67) and the end mark; chaddr zero.
void buildDhcpDiscover(unsigned char (&packet)[kDhcpPacketSize], unsigned xid);
// The packet as the search sends it: buildDhcpDiscover plus option 57
// (largest message 576).
void buildSearchDiscover(unsigned char (&packet)[kDhcpPacketSize], unsigned xid);
// Puts mac into chaddr (offset 28).
void setDhcpClientMac(unsigned char (&packet)[kDhcpPacketSize], const unsigned char* mac);

// Adds an option where the end mark stands and a new end mark behind it.
// True when the option is in the packet afterwards (an option with the same
// code already there is left as it is); false, with the packet unchanged,
// when it would not leave room for itself and the end mark in the first
// 307 bytes of the options area or the options are not well formed (no end
// mark, a length running off the packet).
bool addDhcpOption(unsigned char (&packet)[kDhcpPacketSize], unsigned char code, unsigned char length,
                   const unsigned char* value);

// The MAC of a server at address: the MAC of the interface of interfaces
// that has that address, else the ARP table's, else zero.
void findServerMac(const sysiplist& interfaces, unsigned address, unsigned char (&mac)[6]);
// Records a server: true when address was new and an entry was free (its
// MAC from findServerMac); an address already kept, address 0 or a full
// list change nothing.
bool addDhcpServer(dhcpServerList& servers, const sysiplist& interfaces, unsigned address);

// The result text of the kept servers (up to the first free entry), not yet
// cut; empty when none was found.
std::string dhcpServerText(const dhcpServerList& servers);
// Copies text into out (kDhcpResultSize bytes): at most 1023 characters
// and a 0.
void storeDhcpText(const std::string& text, char* out);
// The bind list of the UTF-16 export as 8-bit text: the low byte of each
// unit, up to the first 0 unit (or byte) and at most 4096 units.
std::string narrowBindList(const unsigned short* text);

// The three steps of a search over an interface list whose sockets are
// bound and set to broadcast.  sendDhcpDiscover sends one copy per open
// socket (chaddr the interface's MAC); collectDhcpReplies listens for
// windowMs and records every replying server.
void sendDhcpDiscover(const sysiplist& interfaces, unsigned xid);
bool sendDhcpPacket(SOCKET s, const unsigned char (&packet)[kDhcpPacketSize]);
void collectDhcpReplies(sysiplist& interfaces, dhcpServerList& servers, unsigned windowMs);

extern "C" {
__declspec(dllexport) int getDHCPList(char* out, const char* bindList);
__declspec(dllexport) int getDHCPListW(unsigned short* out, const unsigned short* bindList);
}
