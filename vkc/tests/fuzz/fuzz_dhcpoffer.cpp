// A datagram on the DHCP client port as any host could send it during the
// server search: judged against an unreadable page, then received by the
// search's own loop on 127.0.0.1.  Only a BOOTP reply with the DHCP cookie
// names its sender, once, and the result text stays within its buffer.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "dhcpSearch.h"
#include "vkc/tests/fuzz/fuzz_entry.h"
#include "sysiplist.h"

namespace {

sysiplist* g_interfaces = nullptr;
SOCKET g_peer = INVALID_SOCKET;
sockaddr_in g_listening{};

void prepare() {
  if (g_interfaces) return;
  // The server's card, listening on loopback instead of its own address.
  g_interfaces = new sysiplist("192.168.1.1", 3);
  sysipinterface* record = nullptr;
  if (g_interfaces->count() != 1 || !g_interfaces->record(0, &record)) {
    fuzz::fail("no interface to search on");
    return;
  }
  record->address = htonl(INADDR_LOOPBACK);
  int size = sizeof g_listening;
  g_peer = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!g_interfaces->bindSockets(0) || g_peer == INVALID_SOCKET ||
      getsockname(g_interfaces->socket(0), reinterpret_cast<sockaddr*>(&g_listening), &size) != 0)
    fuzz::fail("no search socket on 127.0.0.1");
}

fuzz::guardedBuffer& textBuffer() {
  static fuzz::guardedBuffer buffer(kDhcpResultSize);
  return buffer;
}

// The search socket has a datagram waiting (within ms).
bool readable(unsigned ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(g_interfaces->socket(0), &set);
  timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

bool isReply(const unsigned char* data, size_t size) {
  static const unsigned char cookie[4] = {0x63, 0x82, 0x53, 0x63};
  return size >= kDhcpOptionsOffset && data[0] == 2 && std::memcmp(data + 236, cookie, 4) == 0;
}

void run(const unsigned char* data, size_t size) {
  const bool reply = isReply(data, size);
  if (isDhcpReply(data, static_cast<int>(size)) != reply) fuzz::fail("judged %s a reply", reply ? "not" : "");
  if (g_peer == INVALID_SOCKET) return;

  sendto(g_peer, reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
         reinterpret_cast<const sockaddr*>(&g_listening), sizeof g_listening);
  dhcpServerList servers;
  std::memset(&servers, 0, sizeof servers);
  // The shortest window, again while the datagram is still queued: on a busy
  // machine one window may pass before the loop looks at the socket.
  readable(2000);
  for (int tries = 0; tries < 100 && readable(0); ++tries) collectDhcpReplies(*g_interfaces, servers, 1);
  if (readable(0)) fuzz::fail("the datagram was never taken");
  const bool found = servers.address[0] != 0;
  if (found != (reply && size <= static_cast<size_t>(kDhcpMaxDatagram)))
    fuzz::fail("a datagram of %zu bytes %s a server", size, found ? "named" : "did not name");
  if (servers.address[1]) fuzz::fail("one sender was kept twice");
  if (!found) return;
  const std::string text = dhcpServerText(servers);
  if (text != "127.0.0.1 (00:1A:2B:3C:4D:99)") fuzz::fail("result \"%s\"", text.c_str());
  // The caller's buffer ends at the guard: the text and its 0 must fit.
  const std::string fill(kDhcpResultSize - 1, 'x');
  char* out = const_cast<char*>(textBuffer().placeText(fill.data(), fill.size()));
  storeDhcpText(text, out);
  if (std::strcmp(out, text.c_str()) != 0) fuzz::fail("stored \"%s\"", out);
}

const fuzz::registration kEntry({"dhcpoffer", prepare, run, 2000, 4200, false});

}  // namespace
