// A terminal's request to the USB/IP listener, "USBIP: add <bus id>", as
// the bytes of one read from the connection.  Portable: it reads bytes only,
// so that it is fuzzed natively as well as under Wine.
#pragma once

// The bytes of one request, no terminator: a read of more than kRequestMax
// bytes (the listener reads at most kRequestBuffer) is refused whole.
constexpr int kRequestMin = 14;
constexpr int kRequestMax = 28;
constexpr int kRequestBuffer = 32;
static_assert(kRequestBuffer > kRequestMax, "a read of kRequestBuffer bytes shows that a request is too long");

// The steps of the request's reading, as the listener's log numbers them.
enum : int {
  kRequestAcceptFailed = 15,
  kRequestNothingSent = 20,
  kRequestTooLong = 36,
  kRequestTooShort = 40,
  kRequestNotUsbip = 45,
  kRequestFirstNumber = 59,
  kRequestNoDash = 60,
  kRequestSecondNumber = 63,
  kRequestDeeperNumber = 73,
  kRequestFirstRange = 83,
  kRequestSecondRange = 84,
  kRequestDeeperRange = 95,
  // Not a line of the log: the action is not "add".
  kRequestUnknownAction = -1,
};

// A parsed request: the bus id as passed on ("%d-%d", then ".%d" for every
// hub level below).
struct usbipRequest {
  char busid[64];
};

// Reads the length bytes of one read from the connection (a negative length:
// the read failed), whatever they hold, NUL bytes too: a text stops at the
// first one.  0 with out filled, kRequestUnknownAction, or the number of the
// failed step (kRequestTooLong and kRequestTooShort for the length).
int parseUsbipRequest(const char* bytes, int length, usbipRequest& out);
