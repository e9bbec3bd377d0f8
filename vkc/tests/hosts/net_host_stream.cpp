// nethost commands over the socket streams, for tests with a peer on the
// other side of a real network:
//   stream-connect <ip> <port> <text>   connects (the 300 ms connect), sends
//                                       the text, prints one reply
//   stream-serve <port>                 accepts one connection, prints its
//                                       peer, echoes 5 bytes upper-cased
//   udp-broadcast <ip> <mask> <port> <byte>   the directed broadcast of one byte
//   udp-receive <port> <count> <ms>     a bare receiver: takes datagrams until
//                                       count came or ms passed, prints how
//                                       many and the time from first to last
#include <winsock2.h>

#include <cctype>
#include <cwchar>
#include <string>

#include "vkc/tests/hosts/net_host.h"
#include "common/text.h"
#include "winstream.h"

namespace {

bool startSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool address(const wchar_t* text, unsigned* out) {
  return parseIPv4W(wideString(reinterpret_cast<const unsigned short*>(text),
                               reinterpret_cast<const unsigned short*>(text) + std::wcslen(text)),
                    out);
}

int connectCommand(int argc, wchar_t** argv) {
  unsigned to = 0;
  if (argc != 4 || !address(argv[1], &to) || !startSockets()) return 2;
  win::streamTCP stream;
  const ULONGLONG start = GetTickCount64();
  const bool connected = stream.connectWithTimeout(to, static_cast<unsigned short>(std::wcstoul(argv[2], nullptr, 10)));
  hostPrint("connect %s after %llu ms", connected ? "ok" : "failed", GetTickCount64() - start);
  if (!connected) return 1;
  std::string text;
  for (const wchar_t* c = argv[3]; *c; ++c) text += static_cast<char>(*c);
  if (!stream.send(text.data(), static_cast<int>(text.size()))) return 1;
  char reply[win::streamTCP::kPart];
  const int n = stream.recvPart(reply);
  hostPrint("reply %s", n > 0 ? std::string(reply, static_cast<size_t>(n)).c_str() : "none");
  return n > 0 ? 0 : 1;
}

int serveCommand(int argc, wchar_t** argv) {
  if (argc != 2 || !startSockets()) return 2;
  win::streamTCP listener;
  if (!listener.listen(static_cast<unsigned short>(std::wcstoul(argv[1], nullptr, 10)))) {
    hostPrint("listen failed");
    return 1;
  }
  hostPrint("listening");
  win::streamTCP connection;
  unsigned peer = 0;
  if (!connection.accept(listener, &peer)) return 1;
  hostPrint("peer %s", ipToText(peer));
  hostPrint("keep-alive %s", connection.runKeepAlive() ? "on" : "failed");
  char text[5];
  if (!connection.recv(text, sizeof text)) return 1;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return connection.send(text, sizeof text) ? 0 : 1;
}

int broadcastCommand(int argc, wchar_t** argv) {
  unsigned from = 0, mask = 0;
  if (argc != 5 || !address(argv[1], &from) || !startSockets()) return 2;
  // The mask is no address for the strict parser (255.255.255.255 is refused
  // there): read it as four numbers.
  unsigned parts[4];
  if (swscanf(argv[2], L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return 2;
  mask = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  win::streamUDP udp;
  const int sent = udp.sendBroadcast(mask, from, static_cast<unsigned char>(std::wcstoul(argv[4], nullptr, 10)),
                                     static_cast<unsigned short>(std::wcstoul(argv[3], nullptr, 10)));
  hostPrint("broadcast %s to %s", sent == 1 ? "sent" : "failed", ipToText(win::broadcastAddress(mask, from)));
  return sent == 1 ? 0 : 1;
}

int receiveCommand(int argc, wchar_t** argv) {
  if (argc != 4 || !startSockets()) return 2;
  const int count = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  const ULONGLONG limit = std::wcstoul(argv[3], nullptr, 10);
  win::streamUDP udp;
  if (!udp.bind(static_cast<unsigned short>(std::wcstoul(argv[1], nullptr, 10)))) return 1;
  // The wait for each datagram is bounded, so that a lost one ends the run;
  // the receive buffer is the one discovery asks for.
  const DWORD wait = 200;
  setsockopt(udp.getFD(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  const int room = 4 << 20;
  setsockopt(udp.getFD(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
  hostPrint("listening");
  const ULONGLONG start = GetTickCount64();
  ULONGLONG first = 0, last = 0;
  int got = 0;
  char datagram[win::streamUDP::kDatagram];
  while (got < count && GetTickCount64() - start < limit) {
    if (udp.recv(datagram, nullptr) <= 0) continue;
    last = GetTickCount64();
    if (got++ == 0) first = last;
  }
  hostPrint("received %d in %llu ms", got, got ? last - first : 0);
  return got == count ? 0 : 1;
}

const hostCommand kConnect(L"stream-connect", L"<ip> <port> <text>", &connectCommand);
const hostCommand kServe(L"stream-serve", L"<port>", &serveCommand);
const hostCommand kBroadcast(L"udp-broadcast", L"<ip> <mask> <port> <byte>", &broadcastCommand);
const hostCommand kReceive(L"udp-receive", L"<port> <count> <ms>", &receiveCommand);

}  // namespace
