// The terminal's side of a USB/IP request: "USBIP: add <bus id>" sent to TCP
// port 780 of the server, as the terminal library writes it, or with the
// faults a test wants (late, split, any bytes).  Linux only.
#pragma once

#include <string>

constexpr int kUsbipRequestPort = 780;

inline std::string usbipAddRequest(const std::string& busid) { return "USBIP: add " + busid; }

struct usbipRequestSend {
  std::string bytes;
  int delayMs = 0;       // after the connect, before the first byte
  size_t splitAt = 0;    // 0: one send; else the bytes before it first
  int splitPauseMs = 0;  // between the two parts
};

enum class usbipSendResult {
  notConnected,   // the server did not take the connection
  closedByServer, // the server closed it (the request carries no reply)
  stillOpen,      // nothing came back within the wait
  answered,       // the server sent bytes, which it never should
};

// From the calling thread's network namespace to server:780; then waits at
// most waitMs (a guard, scaled) for the server to close.
usbipSendResult sendUsbipRequest(const char* server, const usbipRequestSend& request, int waitMs = 20000);
