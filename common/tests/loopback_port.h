// Loopback TCP ports for the Windows tests (Winsock started).
#pragma once

#include <winsock2.h>

// 127.0.0.1:port.
inline sockaddr_in loopbackAddress(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A port on 127.0.0.1 that nobody listens on: one the system has just given
// out and taken back.
inline unsigned short unusedLoopbackPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = loopbackAddress(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int size = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  closesocket(s);
  return ntohs(a.sin_port);
}

// Whether the port on 127.0.0.1 can be bound now.
inline bool loopbackPortFree(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in a = loopbackAddress(port);
  const bool free = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  return free;
}
