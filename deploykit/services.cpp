// The services' stop and the test of their ports.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "deploykit.h"
#include "dhcpSearch.h"
#include "serviceControl.h"
#include "sysiplist.h"

namespace {

constexpr DWORD kSettleMs = 500;  // lets a stopped service's sockets go

// The error of the interface list's last failed socket call, taken from its
// log line ("... failed: <code>."): the list closes its sockets after a
// failed bind, and the close may overwrite the thread's last error.
thread_local int t_socketError = 0;

void keepSocketError(const char* line) {
  const char* at = std::strstr(line, "failed: ");
  if (at) t_socketError = std::atoi(at + 8);
}

// The lists of the library: no log of their own; UDP ports 67 and 68 get
// one socket per adapter.
const sysiplistVariant& deploykitVariant() {
  static const sysiplistVariant variant = {&keepSocketError, SOCK_DGRAM, IPPROTO_UDP, {67, 68}, 2};
  return variant;
}

// False, with the bind's error in *code, when a socket of the list for mode
// could not be bound to port.
bool portFree(const char* bindList, int mode, unsigned short port, int socketType, int protocol, int* code) {
  sysiplist list(bindList ? bindList : "", mode, deploykitVariant());
  t_socketError = 0;
  if (list.bindSockets(port, socketType, protocol)) {
    list.closeSockets();
    return true;
  }
  *code = t_socketError ? t_socketError : WSAGetLastError();
  list.closeSockets();
  return false;
}

void appendBounded(char* out, const char* text) {
  const size_t used = strnlen(out, kBusyTextBytes - 1);
  std::snprintf(out + used, kBusyTextBytes - used, "%s", text);
}

}  // namespace

void appendBusyPort(char* ports, char* names, const char* portText, int code, const char* name) {
  if (!ports || !names || !portText || !name) return;
  if (*ports) {
    appendBounded(ports, ", ");
    appendBounded(names, ", ");
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s (code %d)", portText, code);
  appendBounded(ports, text);
  appendBounded(names, name);
}

bool stopServiceIfRunning(const char* name) {
  if (!name) return false;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_QUERY_LOCK_STATUS | SC_MANAGER_MODIFY_BOOT_CONFIG);
  if (!manager) return false;
  bool stopped = false;
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (service) {
    SERVICE_STATUS status{};
    // A paused service still holds its sockets: it is stopped as well.
    if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
      stopped = stopServiceAndWait(service, nullptr);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return stopped;
}

int checkServicesRunning(int tftp, int usbip, int dhcp, const char* bindList, char* ports, char* names) {
  // The texts are built in full-size buffers of our own: a caller may hand
  // null outputs.
  char portsText[kBusyTextBytes] = {}, namesText[kBusyTextBytes] = {};
  if (ports) *ports = 0;
  if (names) *names = 0;

  if (tftp) stopServiceIfRunning(kTftpServiceName);
  if (dhcp) stopServiceIfRunning(kDhcpServiceName);
  if (usbip) stopServiceIfRunning(kUsbipServiceName);
  Sleep(kSettleMs);

  int busy = 0, code = 0;
  if (tftp && !portFree(bindList, 1, 69, SOCK_DGRAM, IPPROTO_UDP, &code)) {
    appendBusyPort(portsText, namesText, "69 UDP", code, "Velkor TFTP");
    ++busy;
  }
  if (dhcp && !portFree(bindList, 3, 67, SOCK_DGRAM, IPPROTO_UDP, &code)) {
    appendBusyPort(portsText, namesText, "67 UDP", code, "Velkor DHCP");
    ++busy;
  }
  if (usbip && !portFree(bindList, 2, 780, SOCK_STREAM, IPPROTO_TCP, &code)) {
    appendBusyPort(portsText, namesText, "780 TCP", code, "Velkor USBIP");
    ++busy;
  }
  if (ports) std::memcpy(ports, portsText, sizeof portsText);
  if (names) std::memcpy(names, namesText, sizeof namesText);
  return busy;
}

int checkServicesRunningW(int tftp, int usbip, int dhcp, const unsigned short* bindList, unsigned short* ports,
                          unsigned short* names) {
  char portsText[kBusyTextBytes] = {}, namesText[kBusyTextBytes] = {};
  const int busy = checkServicesRunning(tftp, usbip, dhcp, narrowBindList(bindList).c_str(), portsText, namesText);
  if (ports) asciiToWide(portsText, ports, kBusyTextBytes);
  if (names) asciiToWide(namesText, names, kBusyTextBytes);
  return busy;
}
