// nethost commands over the server's interfaces (the system tables, no
// injected ones), for tests that set up real interfaces and BindIP values:
//   interfaces <mode> [bind list]        builds the list and prints it
//   bind <mode> <port> [bind list]       builds the list, binds its sockets,
//                                        prints which records got one
//   arp-ip <MAC>                         the ARP lookup of an address by MAC
//   arp-mac <ip>                         the ARP lookup of a MAC by address
// A bind list given here is the list's text; a ',' in it stands for a line
// end, so that one argument can carry several entries.  Without one the
// BindIP setting of the registry is read.  The list's own log lines are
// printed as "log <line>", in their order, before the facts.
//
// Fact lines (one per line, stable order):
//   record <i> <address>/<mask> network <network> mtu <mtu> mac <MAC>
//       adapter <index> description <UTF-8 text to the line end>
//   dns <address>                        each DNS server, in the list's order
//   bind-count <n>
//   count <n>
//   socket <i> <address> bound <local address>:<port>  |  socket <i> <address> none
//   bind ok | bind failed
//   found <address or MAC> | not found
#include <winsock2.h>

#include <cwchar>
#include <string>

#include "arpTable.h"
#include "misc.h"
#include "vkc/tests/hosts/net_host.h"
#include "sysiplist.h"
#include "common/text.h"

namespace {

void printLogLine(const char* line) { hostPrint("log %s", line); }

// The configurator's list, its log on stdout.
sysiplistVariant hostVariant() {
  sysiplistVariant v = vkcSysiplistVariant();
  v.log = &printLogLine;
  return v;
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (const wchar_t* c = text; c && *c; ++c) out += *c == L',' ? '\n' : static_cast<char>(*c < 0x80 ? *c : '?');
  return out;
}

bool number(const wchar_t* text, unsigned long limit, unsigned long* out) {
  wchar_t* end = nullptr;
  *out = std::wcstoul(text, &end, 10);
  return *text && end && !*end && *out <= limit;
}

bool address(const wchar_t* text, unsigned* out) {
  return parseIPv4W(wideString(reinterpret_cast<const unsigned short*>(text),
                               reinterpret_cast<const unsigned short*>(text) + std::wcslen(text)),
                    out);
}

void printList(sysiplist& list) {
  for (int i = 0; i < list.count(); ++i) {
    sysipinterface* r = nullptr;
    if (!list.record(i, &r)) continue;
    char a[16], m[16], n[16], mac[18], description[512];
    iptoa(r->address, a);
    iptoa(r->mask, m);
    iptoa(r->network, n);
    macToText(r->mac, ':', false, mac);
    descriptionToUtf8(r->description, description);
    hostPrint("record %d %s/%s network %s mtu %u mac %s adapter %u description %s", i, a, m, n,
              static_cast<unsigned>(r->mtu), mac, r->adapterIndex, description);
  }
  for (unsigned server : list.dnsServers()) hostPrint("dns %s", ipToText(server));
  hostPrint("bind-count %d", list.bindIPCount());
  hostPrint("count %d", list.count());
}

int interfacesCommand(int argc, wchar_t** argv) {
  unsigned long mode = 0;
  if (argc < 2 || argc > 3 || !number(argv[1], 255, &mode)) return 2;
  const std::string text = argc == 3 ? narrow(argv[2]) : std::string();
  sysiplist list(text.c_str(), static_cast<int>(mode), hostVariant());
  printList(list);
  return 0;
}

int bindCommand(int argc, wchar_t** argv) {
  unsigned long mode = 0, port = 0;
  if (argc < 3 || argc > 4 || !number(argv[1], 255, &mode) || !number(argv[2], 65535, &port)) return 2;
  const std::string text = argc == 4 ? narrow(argv[3]) : std::string();
  sysiplist list(text.c_str(), static_cast<int>(mode), hostVariant());
  const bool ok = list.bindSockets(static_cast<unsigned short>(port));
  for (int i = 0; i < list.count(); ++i) {
    char a[16];
    iptoa(list.ip(i), a);
    const SOCKET s = list.socket(i);
    sockaddr_in local{};
    int size = sizeof local;
    if (s && getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      char l[16];
      iptoa(local.sin_addr.s_addr, l);
      hostPrint("socket %d %s bound %s:%u", i, a, l, static_cast<unsigned>(ntohs(local.sin_port)));
    } else {
      hostPrint("socket %d %s none", i, a);
    }
  }
  hostPrint("bind %s", ok ? "ok" : "failed");
  list.closeSockets();
  return ok ? 0 : 1;
}

int arpIpCommand(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const std::string text = narrow(argv[1]);
  MAC mac;
  if (!mac.load(text.c_str(), ':', true)) return 2;
  unsigned found = 0;
  if (!arpFindIPByMAC(&found, mac.b)) {
    hostPrint("not found");
    return 1;
  }
  hostPrint("found %s", ipToText(found));
  return 0;
}

int arpMacCommand(int argc, wchar_t** argv) {
  unsigned to = 0;
  if (argc != 2 || !address(argv[1], &to)) return 2;
  unsigned char mac[6];
  if (!arpFindMACByIP(to, mac)) {
    hostPrint("not found");
    return 1;
  }
  char text[18];
  macToText(mac, ':', false, text);
  hostPrint("found %s", text);
  return 0;
}

const hostCommand kInterfaces(L"interfaces", L"<mode> [bind list, ',' between entries]", &interfacesCommand);
const hostCommand kBind(L"bind", L"<mode> <port> [bind list, ',' between entries]", &bindCommand);
const hostCommand kArpIp(L"arp-ip", L"<MAC aa:bb:cc:dd:ee:ff>", &arpIpCommand);
const hostCommand kArpMac(L"arp-mac", L"<ip>", &arpMacCommand);

}  // namespace
