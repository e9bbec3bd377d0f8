// What the DHCP server search takes for a server's answer (dhcpSearch.h
// sends the question): the fixed BOOTP header, the DHCP magic cookie, then
// the options.  Portable: it reads bytes only, so that it is fuzzed natively
// as well as under Wine.
#pragma once

constexpr int kDhcpCookieOffset = 236;
constexpr int kDhcpOptionsOffset = 240;  // just after the magic cookie
inline constexpr unsigned char kDhcpCookie[4] = {0x63, 0x82, 0x53, 0x63};

// A BOOTP reply (op 2) carrying the DHCP magic cookie, at least 240 bytes
// long.  The xid and chaddr are not compared: any server that answers
// counts.
bool isDhcpReply(const unsigned char* data, int length);
