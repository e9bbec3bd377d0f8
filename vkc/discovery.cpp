#include "discovery.h"

#include <cstdlib>
#include <cstring>

#include "crtThread.h"
#include "dhcpServiceQuery.h"
#include "internalError.h"
#include "misc.h"
#include "sysiplist.h"
#include "terminalList.h"
#include "terminalStore.h"
#include "text.h"
#include "vkcLog.h"
#include "vkcMessages.h"
#include "winstream.h"

vkcuNetwork g_vkcuNetwork;
std::atomic<vkcuThreadStartFn> g_vkcuThreadStart{&_beginthread};
vkcuRetry g_vkcuRetry;
std::atomic<vkcuReceiveFn> g_vkcuReceive{nullptr};

namespace {

// The receive buffer the discovery socket asks for, in bytes.
constexpr int kDiscoveryReceiveBuffer = 4 << 20;

// Error numbers of the internal-error reports, one per site.
enum {
  kErrorAlreadyStarted = 1251,
  kErrorThreadStart = 1252,
  kErrorShortRecord = 1253,
  kErrorVersionField = 1254,
  kErrorVersionForm = 1255,
  kErrorHostField = 1256,
  kErrorMAC = 1257,
  kErrorServerId = 1258,
  kErrorFiles = 1259,
  kErrorNoWindow = 1260,
  kErrorAllocation = 1261,
  kErrorLimitedProbe = 1262,
  kErrorInterfaceProbe = 1263,
  kErrorEvent = 1264,
};

// The discovery socket; open while discovery runs.
win::streamUDP s_socket;
std::atomic<bool> s_stop{false};
std::atomic<bool> s_running{false};
// Set by the listener thread as it ends.
HANDLE s_ended = nullptr;

}  // namespace

// ---- recordCursor -----------------------------------------------------------------

bool cursorReadBytes(recordCursor& cursor, void* out, int count) {
  if (count < 0 || !cursor.next || cursor.left < count) return false;
  if (count > 0) std::memcpy(out, cursor.next, static_cast<size_t>(count));
  cursor.next += count;
  cursor.left -= count;
  return true;
}

bool cursorReadU8(recordCursor& cursor, unsigned char& value) { return cursorReadBytes(cursor, &value, 1); }

bool cursorReadU32(recordCursor& cursor, uint32_t& value) {
  unsigned char bytes[4];
  if (!cursorReadBytes(cursor, bytes, 4)) return false;
  value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool cursorReadText32(recordCursor& cursor, char (&text)[32]) {
  recordCursor at = cursor;
  uint32_t length = 0;
  if (!cursorReadU32(at, length)) return false;
  const int n = static_cast<int>(length);
  char copy[32] = {};
  if (n >= 1) {
    if (n > 32 || n > at.left) return false;
    if (!cursorReadBytes(at, copy, n) || copy[n - 1] != 0) return false;
  }
  std::memcpy(text, copy, sizeof copy);
  cursor = at;
  return true;
}

bool cursorReadMAC(recordCursor& cursor, unsigned char (&mac)[6]) { return cursorReadBytes(cursor, mac, 6); }

// ---- The record -----------------------------------------------------------------------

bool isAcceptableHostName(const char* text) {
  if (!text) return false;
  for (; *text; ++text) {
    const char c = *text;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The version field read as d.d.d(d) and written back in decimal.
bool readVersionField(recordCursor& cursor, char (&version)[32]) {
  if (cursor.left < 4 || !cursorReadText32(cursor, version)) {
    reportInternalError(cursor.left < 4 ? kErrorShortRecord : kErrorVersionField);
    return false;
  }
  int parts[3];
  if (readVersion(version, parts) < 0) {
    reportInternalError(kErrorVersionForm);
    return false;
  }
  char text[16];
  versionToText(parts[0], parts[1], parts[2], text);
  std::memset(version, 0, sizeof version);
  std::memcpy(version, text, sizeof text);
  return true;
}

}  // namespace

bool vkcuParseReply(recordCursor cursor, unsigned sender, HWND window) {
  char version[32];
  if (!readVersionField(cursor, version)) return false;

  char host[32];
  if (!cursorReadText32(cursor, host)) {
    reportInternalError(kErrorHostField);
    return false;
  }
  // Whatever sent the record, its name must not reach the pages, the logs
  // and the host file as anything but a plain name.
  if (!isAcceptableHostName(host)) host[0] = 0;

  unsigned char mac[6];
  if (!cursorReadMAC(cursor, mac) || !validMAC(mac)) {
    reportInternalError(kErrorMAC);
    return false;
  }

  unsigned address = sender;
  unsigned char tag = 0;
  if (cursorReadU8(cursor, tag) && tag == kBootTagNetwork) {
    unsigned serverId = 0;
    if (!cursorReadBytes(cursor, &serverId, 4)) {
      reportInternalError(kErrorServerId);
      return false;
    }
    applyDHCPServiceList(mac, version, serverId, &address);
  }

  const terminalInfo info(address, mac, host, version);
  if (!writeTerminalInfoFiles(info)) {
    reportInternalError(kErrorFiles);
    return false;
  }

  if (!window) {
    reportInternalError(kErrorNoWindow);
    return false;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(6));
  if (!block) {
    reportInternalError(kErrorAllocation);
    return false;
  }
  std::memcpy(block, mac, 6);
  // The window procedure frees the block; the files are closed by now, so
  // it reads them whole.
  SendMessageW(window, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(block));
  return true;
}

// ---- Probes ---------------------------------------------------------------------------

int vkcuBroadcastRequest() {
  // A socket of its own: the system picks its port, and the discovery
  // socket never sees the answers to its own sends as errors.
  win::streamUDP probe;
  const unsigned short port = g_vkcuNetwork.probePort;
  // A full mask makes sendBroadcast send to the address itself.
  if (probe.sendBroadcast(0xFFFFFFFFu, g_vkcuNetwork.limitedTarget, kDiscoveryProbe, port) != 1) {
    reportInternalError(kErrorLimitedProbe);
    return 0;
  }
  int sent = 1;
  // The list's records are used across the sends: the list is held for
  // them, whatever the window thread puts in its place meanwhile.
  const std::shared_ptr<sysiplist> interfaces = g_sysiplist.load();
  const int count = interfaces ? interfaces->count() : 0;
  for (int i = 0; i < count; ++i) {
    sysipinterface* record = nullptr;
    // A record of address 0 stands for "any address" and has no network of
    // its own to reach.
    if (!interfaces->record(i, &record) || !record || record->address == 0) continue;
    if (probe.sendBroadcast(record->mask, record->address, kDiscoveryProbe, port) == 1)
      ++sent;
    else
      reportInternalError(kErrorInterfaceProbe);
  }
  return sent;
}

// ---- The listener ---------------------------------------------------------------------

namespace {

void listen(HWND window) {
  static char buffer[win::streamUDP::kDatagram];  // one listener at a time
  int failures = 0;
  while (!s_stop) {
    unsigned sender = 0;
    const vkcuReceiveFn receive = g_vkcuReceive;
    const int n = receive ? receive(buffer, sizeof buffer, &sender) : s_socket.recv(buffer, &sender);
    if (s_stop) break;
    if (n < 0) {
      const int error = WSAGetLastError();
      // A datagram too long for the buffer, or an earlier send's ICMP
      // answer, costs that one datagram; the socket itself is fine.
      if (error == WSAEMSGSIZE || error == WSAECONNRESET) continue;
      if (++failures >= g_vkcuRetry.failures) {
        logPrintf("Discovery: receiving failed %d times in a row (error %d); discovery stops.", failures, error);
        break;
      }
      Sleep(g_vkcuRetry.pauseMs);
      continue;
    }
    failures = 0;
    if (n == 0 || static_cast<unsigned char>(buffer[0]) != kDiscoveryRecordType) continue;
    vkcuParseReply(recordCursor{reinterpret_cast<const unsigned char*>(buffer) + 1, n - 1}, sender, window);
  }
}

}  // namespace

void vkcuListenerThread(void* window) {
  listen(static_cast<HWND>(window));
  s_running = false;
  if (s_ended) SetEvent(s_ended);
}

bool vkcuStart(HWND window) {
  if (s_socket.isOpen() || s_running) {
    reportInternalError(kErrorAlreadyStarted);
    return false;
  }
  if (!s_ended) {
    s_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s_ended) {
      reportInternalError(kErrorEvent);
      return false;
    }
  }
  if (!s_socket.bind(g_vkcuNetwork.port, g_vkcuNetwork.bindAddress)) {
    s_socket.close();
    return false;
  }
  // Every terminal answers the probe at once: room for a few thousand
  // answers while the listener writes folders (the system may give less).
  const int room = kDiscoveryReceiveBuffer;
  setsockopt(s_socket.getFD(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
  ResetEvent(s_ended);
  s_stop = false;
  s_running = true;
  if (g_vkcuThreadStart.load()(&vkcuListenerThread, 0, window) == kThreadStartFailed) {
    s_running = false;
    s_socket.close();
    reportInternalError(kErrorThreadStart);
    return false;
  }
  vkcuBroadcastRequest();
  return true;
}

namespace {

// Waits up to ms for the event while serving the messages other threads
// send to this thread's windows: the listener sends each terminal it saw to
// the window and waits for it, so a stop called on the window's thread
// would otherwise wait for the listener while the listener waits for it.
bool waitServingSentMessages(HANDLE event, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
    const DWORD result = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_OBJECT_0 + 1) return false;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace

void vkcuStop() {
  if (s_running) {
    s_stop = true;
    // A datagram of our own wakes the receive; the thread then sees the flag.
    const unsigned short port = s_socket.localPort();
    const unsigned target =
        g_vkcuNetwork.bindAddress == INADDR_ANY ? htonl(INADDR_LOOPBACK) : g_vkcuNetwork.bindAddress;
    if (port) {
      SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      if (wake != INVALID_SOCKET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = target;
        to.sin_port = htons(port);
        const char byte = 0;
        sendto(wake, &byte, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        closesocket(wake);
      }
    }
    if (s_ended && !waitServingSentMessages(s_ended, 5000 + 2 * g_vkcuRetry.pauseMs))
      logPrintf("Discovery: the listener did not end; its socket is closed under it.");
  }
  s_socket.close();
  // A listener that did not end sees the flag at its next wake; the next
  // start clears it.
  if (!s_running) s_stop = false;
}

unsigned short vkcuLocalPort() { return s_socket.localPort(); }

bool vkcuListening() { return s_running; }
