// speedbench.exe: the link speed test's two phases over the channel's
// stream form on loopback TCP, against bare sockets moving 1504-byte
// messages the same way (scripts/bench/speedtest.sh runs it; not shipped).
//
//   speedbench sink <port>                  accepts one connection, reads it to its end
//   speedbench source <port> <s> framed|bare  accepts one connection and sends 1504-byte
//                                           messages for s seconds: framed as the
//                                           channel's stream form (start, data, end,
//                                           after the channel's name), or bare
//   speedbench send-channel <port>          speedTestSend to 127.0.0.1:port
//   speedbench send-bare <port> <s>         1504-byte writes for s seconds
//   speedbench receive-channel <port>       speedTestReceive from 127.0.0.1:port
//   speedbench receive-bare <port>          reads 1504-byte messages to the end
//
// The measuring modes print "messages <n> ms <t> rate <bytes per second>",
// counting 1504 bytes a message either way.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/tests/loopback_port.h"
#include "vkc/tools/toolSpeedTest.h"
#include "vkc/links/virtualChannel.h"

namespace {

constexpr int kMessage = 1504;

SOCKET listenOn(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL yes = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  const sockaddr_in a = loopbackAddress(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return INVALID_SOCKET;
  std::puts("listening");
  std::fflush(stdout);
  SOCKET c = accept(s, nullptr, nullptr);
  closesocket(s);
  return c;
}

SOCKET connectTo(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in a = loopbackAddress(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return INVALID_SOCKET;
  BOOL yes = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return s;
}

bool sendAll(SOCKET s, const char* bytes, int n) {
  while (n > 0) {
    const int sent = send(s, bytes, n, 0);
    if (sent <= 0) return false;
    bytes += sent;
    n -= sent;
  }
  return true;
}

bool receiveAll(SOCKET s, char* into, int n) {
  while (n > 0) {
    const int got = recv(s, into, n, 0);
    if (got <= 0) return false;
    into += got;
    n -= got;
  }
  return true;
}

void result(unsigned long long messages, unsigned long long ms) {
  const double rate = ms ? messages * static_cast<double>(kMessage) * 1000.0 / static_cast<double>(ms) : 0;
  std::printf("messages %llu ms %llu rate %.0f\n", messages, ms, rate);
}

int sink(unsigned short port) {
  SOCKET c = listenOn(port);
  static char buffer[65536];
  while (recv(c, buffer, sizeof buffer, 0) > 0) {
  }
  closesocket(c);
  return 0;
}

int source(unsigned short port, int seconds, bool framed) {
  SOCKET c = listenOn(port);
  if (c == INVALID_SOCKET) return 1;
  char frame[2 + kMessage] = {};
  if (framed) {
    unsigned char header[2];
    char name[16];
    if (!receiveAll(c, reinterpret_cast<char*>(header), 2) || header[0] > sizeof name ||
        !receiveAll(c, name, header[0]))
      return 1;
    const char start[6] = {4, 0, kSpeedTestStart, 0, 0, 0};
    sendAll(c, start, 6);
    frame[0] = static_cast<char>(kMessage & 0xFF);
    frame[1] = static_cast<char>(kMessage >> 8);
    frame[2] = kSpeedTestData;
    frame[4] = static_cast<char>(kSpeedTestDataBytes & 0xFF);
    frame[5] = static_cast<char>(kSpeedTestDataBytes >> 8);
  }
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (GetTickCount64() < end)
    if (!(framed ? sendAll(c, frame, sizeof frame) : sendAll(c, frame + 2, kMessage))) return 1;
  if (framed) {
    const char stop[6] = {4, 0, kSpeedTestEnd, 0, 0, 0};
    sendAll(c, stop, 6);
    char scratch[256];
    while (recv(c, scratch, sizeof scratch, 0) > 0) {
    }
  }
  closesocket(c);
  return 0;
}

// One phase of the speed test (speedTestSend or speedTestReceive) over the
// channel's stream form to 127.0.0.1:port.
int throughChannel(unsigned short port, bool (*phase)(uint64_t&, uint32_t&)) {
  useStreamVirtualChannels(htonl(INADDR_LOOPBACK), port);
  if (!virtualChannelOpen(g_speedTestChannel, "VKVC")) return 1;
  uint64_t bytes = 0;
  uint32_t ms = 0;
  const bool ok = phase(bytes, ms);
  virtualChannelClose(g_speedTestChannel);
  if (!ok) return 1;
  result(bytes / kSpeedTestDataBytes, ms);
  return 0;
}

int sendBare(unsigned short port, int seconds) {
  SOCKET s = connectTo(port);
  if (s == INVALID_SOCKET) return 1;
  static char message[kMessage];
  unsigned long long messages = 0;
  const ULONGLONG start = GetTickCount64();
  ULONGLONG ms = 0;
  do {
    if (!sendAll(s, message, kMessage)) return 1;
    ++messages;
    ms = GetTickCount64() - start;
  } while (ms < static_cast<ULONGLONG>(seconds) * 1000);
  closesocket(s);
  result(messages, ms);
  return 0;
}

int receiveBare(unsigned short port) {
  SOCKET s = connectTo(port);
  if (s == INVALID_SOCKET) return 1;
  static char message[kMessage];
  unsigned long long messages = 0;
  const ULONGLONG start = GetTickCount64();
  while (receiveAll(s, message, kMessage)) ++messages;
  result(messages, GetTickCount64() - start);
  closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: see speed_bench.cpp\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const std::string mode = argv[1];
  const unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
  int rc = 2;
  if (mode == "sink") rc = sink(port);
  else if (mode == "source") rc = source(port, seconds, argc > 4 && std::string(argv[4]) == "framed");
  else if (mode == "send-channel") rc = throughChannel(port, speedTestSend);
  else if (mode == "send-bare") rc = sendBare(port, seconds);
  else if (mode == "receive-channel") rc = throughChannel(port, speedTestReceive);
  else if (mode == "receive-bare") rc = receiveBare(port);
  std::fflush(stdout);
  WSACleanup();
  return rc;
}
