/*
 * Finds DHCP servers by broadcasting a DISCOVER from the chosen interfaces and noting who replies
 * within a time window; no offer is taken up. getDHCPList sets the order: sockets are bound and
 * allowed to broadcast before anything is sent, replies are gathered into a zeroed dhcpServerList,
 * and the sockets are closed before the list becomes text. The first zero address ends that list,
 * which both adding and printing rely on. getDHCPListW wraps the same search for 16-bit text.
 */
#include "dhcpSearch.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "arpTable.h"
#include "internalError.h"
#include "sysiplist.h"
#include "common/text.h"
#include "vkcLog.h"

// The listening window in milliseconds, counted from the start of collectDhcpReplies; 0 ends the
// search without listening.
unsigned g_dhcpListenMs = 3000;

namespace {

constexpr unsigned short kServerPort = 67;
constexpr unsigned short kClientPort = 68;
constexpr unsigned kLimitedBroadcast = 0xFFFFFFFFu;
// Counted from offset 240, so the end mark can stand at offset 546 at the latest.
constexpr int kOptionsRoom = 307;   // of the options area, the end mark included
// Bounds the walk over the caller's text should its terminator be absent.
constexpr int kMaxBindUnits = 4096;

constexpr unsigned char kOptionPad = 0;
constexpr unsigned char kOptionEnd = 255;

// Internal-error codes of the search's own failures (the Windows Sockets
// error is reported where there is one).
constexpr int kErrorNoOutput = 14201;
constexpr int kErrorNoInterface = 14202;
constexpr int kErrorBind = 14203;
constexpr int kErrorBroadcast = 14204;

}  // namespace

void buildDhcpDiscover(unsigned char (&packet)[kDhcpPacketSize], unsigned xid) {
  std::memset(packet, 0, sizeof packet);
  packet[0] = 1;  // request
  packet[1] = 1;  // Ethernet
  packet[2] = 6;
  std::memcpy(packet + 4, &xid, 4);
  packet[10] = 0x80;  // broadcast: the client has no address to be answered at
  std::memcpy(packet + kDhcpCookieOffset, kDhcpCookie, 4);
  // Code, length, value. addDhcpOption steps by the length bytes, so they must follow any change
  // of a value. The three options take 3 + 8 + 11 = 22 bytes, which puts the end mark at offset
  // 262.
  static const unsigned char options[] = {
      53, 1, 1,                                  // DHCPDISCOVER
      60, 6, 'v', 'e', 'l', 'k', 'o', 'r',       // vendor class
      55, 9, 1, 3, 6, 12, 15, 18, 26, 66, 67,   // parameters asked for
      kOptionEnd};
  std::memcpy(packet + kDhcpOptionsOffset, options, sizeof options);
}

void buildSearchDiscover(unsigned char (&packet)[kDhcpPacketSize], unsigned xid) {
  buildDhcpDiscover(packet, xid);
  // The largest message size accepted, high byte first as DHCP requires: 576 becomes 2, 64.
  const unsigned char largest[2] = {576 >> 8, 576 & 0xFF};
  addDhcpOption(packet, 57, 2, largest);
}

void setDhcpClientMac(unsigned char (&packet)[kDhcpPacketSize], const unsigned char* mac) {
  if (mac) std::memcpy(packet + 28, mac, 6);
}

// Walks the options to the end mark and writes the new one over it, then sets a new mark behind.
// Adding option 57 to the packet of buildDhcpDiscover moves the mark from offset 262 to 266.
bool addDhcpOption(unsigned char (&packet)[kDhcpPacketSize], unsigned char code, unsigned char length,
                   const unsigned char* value) {
  if (length && !value) return false;
  int at = kDhcpOptionsOffset;
  for (;;) {
    if (at >= kDhcpPacketSize) return false;  // no end mark
    const unsigned char c = packet[at];
    if (c == kOptionEnd) break;
    if (c == kOptionPad) {
      ++at;
      continue;
    }
    // An option already present keeps its old value and still counts as success.
    if (c == code) return true;
    if (at + 1 >= kDhcpPacketSize) return false;
    at += 2 + packet[at + 1];
  }
  // Code, length, value and the new end mark must fit the first 307 bytes.
  if (at - kDhcpOptionsOffset + 2 + length + 1 > kOptionsRoom) return false;
  packet[at] = code;
  packet[at + 1] = length;
  if (length) std::memcpy(packet + at + 2, value, length);
  packet[at + 2 + length] = kOptionEnd;
  return true;
}

void findServerMac(const sysiplist& interfaces, unsigned address, unsigned char (&mac)[6]) {
  std::memset(mac, 0, 6);
  // A server that is this machine (the system's own DHCP service) is not in
  // its own ARP table.
  for (int i = 0; i < interfaces.count(); ++i)
    if (interfaces.ip(i) == address) {
      std::memcpy(mac, interfaces.mac(i), 6);
      return;
    }
  // Zeros stand for a MAC that was not found; the server stays in the list without it.
  if (!arpFindMACByIP(address, mac)) std::memset(mac, 0, 6);
}

bool addDhcpServer(dhcpServerList& servers, const sysiplist& interfaces, unsigned address) {
  if (address == 0) return false;
  for (int i = 0; i < kDhcpMaxServers; ++i) {
    // Slots fill from the front, so a repeat is met before the first free slot. A server heard on
    // two interfaces is listed once, and its MAC is looked up once.
    if (servers.address[i] == address) return false;
    if (servers.address[i] == 0) {
      servers.address[i] = address;
      findServerMac(interfaces, address, servers.mac[i]);
      return true;
    }
  }
  return false;
}

std::string dhcpServerText(const dhcpServerList& servers) {
  std::string text;
  for (int i = 0; i < kDhcpMaxServers && servers.address[i]; ++i) {
    if (i) text += "\r\n";
    text += ipToText(servers.address[i]);
    if (validMAC(servers.mac[i])) {
      char mac[18];
      macToText(servers.mac[i], ':', false, mac);
      text += " (";
      text += mac;
      text += ")";
    }
  }
  return text;
}

void storeDhcpText(const std::string& text, char* out) {
  if (!out) return;
  // Cuts a long text to leave room for the terminator; out must hold kDhcpResultSize bytes.
  const size_t n = text.size() < kDhcpResultSize - 1 ? text.size() : kDhcpResultSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string narrowBindList(const unsigned short* text) {
  std::string out;
  if (!text) return out;
  for (int i = 0; i < kMaxBindUnits && text[i]; ++i) {
    // Only the low byte survives: 0x0141 becomes 'A', and 0x0100 becomes zero and ends the text.
    const char c = static_cast<char>(text[i] & 0xFF);
    if (!c) break;  // the narrow text would end here anyway
    out += c;
  }
  return out;
}

bool sendDhcpPacket(SOCKET s, const unsigned char (&packet)[kDhcpPacketSize]) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kServerPort);
  to.sin_addr.s_addr = kLimitedBroadcast;
  const int sent = sendto(s, reinterpret_cast<const char*>(packet), kDhcpPacketSize, 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent != kDhcpPacketSize) {
    reportInternalError(WSAGetLastError());
    return false;
  }
  logPrintf("Success, sent %d bytes to %s:%d.", sent, ipToText(kLimitedBroadcast), kServerPort);
  return true;
}

void sendDhcpDiscover(const sysiplist& interfaces, unsigned xid) {
  unsigned char packet[kDhcpPacketSize];
  buildSearchDiscover(packet, xid);
  for (int i = 0; i < interfaces.count(); ++i) {
    const SOCKET s = interfaces.socket(i);
    if (!s) continue;
    logPrintf("Sending packet: %d bytes to %s:%d.", kDhcpPacketSize, ipToText(kLimitedBroadcast), kServerPort);
    // One packet serves all the interfaces, with just the hardware address replaced. A failed send
    // is reported by sendDhcpPacket and does not stop the others.
    setDhcpClientMac(packet, interfaces.mac(i));
    sendDhcpPacket(s, packet);
  }
}

void collectDhcpReplies(sysiplist& interfaces, dhcpServerList& servers, unsigned windowMs) {
  const DWORD start = GetTickCount();
  unsigned char datagram[kDhcpMaxDatagram];
  for (;;) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= windowMs) break;
    fd_set ready;
    // select overwrites the set with the ready sockets, so it is rebuilt on each pass.
    FD_ZERO(&ready);
    SOCKET highest = 0;
    interfaces.fillFdSet(&ready, &highest);
    if (ready.fd_count == 0) break;  // nothing to listen on
    logPrintf("Listening...");
    // Cannot go below zero, since elapsed < windowMs here. 1250 ms become 1 s and 250000 µs.
    const unsigned remaining = windowMs - elapsed;
    timeval wait;
    wait.tv_sec = static_cast<long>(remaining / 1000);
    wait.tv_usec = static_cast<long>(remaining % 1000) * 1000;
    const int n = select(0, &ready, nullptr, nullptr, &wait);
    if (n == SOCKET_ERROR) {
      // It would fail again at once: stop rather than spin.
      reportInternalError(WSAGetLastError());
      break;
    }
    for (int i = 0; n > 0 && i < interfaces.count(); ++i) {
      const SOCKET s = interfaces.socket(i);
      if (!s || !FD_ISSET(s, &ready)) continue;
      sockaddr_in from{};
      int fromLength = sizeof from;
      const int length = recvfrom(s, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length == SOCKET_ERROR) {
        reportInternalError(WSAGetLastError());
        continue;
      }
      logPrintf("Received packet: %d bytes from %s:%d.", length, ipToText(from.sin_addr.s_addr),
                ntohs(from.sin_port));
      // The server is known by the datagram's source address; the options of the reply are not
      // read.
      if (isDhcpReply(datagram, length)) addDhcpServer(servers, interfaces, from.sin_addr.s_addr);
    }
  }
}

extern "C" int getDHCPList(char* out, const char* bindList) {
  if (!out) {
    reportInternalError(kErrorNoOutput);
    return -1;
  }
  logPrintf("Creating DHCP iplist...");
  sysiplist interfaces(bindList ? bindList : "", 3);
  if (interfaces.count() == 0) {
    reportInternalError(kErrorNoInterface);
    return -1;
  }
  logPrintf("Binding sockets...");
  // Binding precedes sending because servers answer to the client port, possibly at once.
  if (!interfaces.bindSockets(kClientPort)) {
    reportInternalError(kErrorBind);
    interfaces.closeSockets();
    return -1;
  }
  logPrintf("Setting sockets broadcast...");
  // Without this permission Windows Sockets refuses a send to the broadcast address.
  if (!interfaces.setBroadcast()) {
    reportInternalError(kErrorBroadcast);
    interfaces.closeSockets();
    return -1;
  }
  // rand gives 15 bits on Windows, so two calls fill the two halves.
  const unsigned xid = (static_cast<unsigned>(std::rand()) << 16) | static_cast<unsigned>(std::rand());
  sendDhcpDiscover(interfaces, xid);
  dhcpServerList servers;
  std::memset(&servers, 0, sizeof servers);
  collectDhcpReplies(interfaces, servers, g_dhcpListenMs);
  logPrintf("Closing sockets...");
  interfaces.closeSockets();
  // No server is a result of its own, 0, and leaves out untouched; -1 means the search could not
  // be set up.
  if (!servers.address[0]) return 0;
  storeDhcpText(dhcpServerText(servers), out);
  return 1;
}

extern "C" int getDHCPListW(unsigned short* out, const unsigned short* bindList) {
  if (!out) {
    reportInternalError(kErrorNoOutput);
    return -1;
  }
  const std::string narrow = narrowBindList(bindList);
  char text[kDhcpResultSize] = {};
  const int result = getDHCPList(text, narrow.c_str());
  // Like the 8-bit export, only a found server touches the caller's buffer.
  if (result == 1) asciiToWide(text, out, kDhcpResultSize);
  return result;
}
