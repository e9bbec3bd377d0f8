// vksvcservice: a real Windows service standing in for the TFTP or the DHCP
// service in tests (not shipped).  A test registers it with the service
// control manager under the real service's name; the service's command line
// (its registered binary path) carries the knobs:
//
//   vksvcservice --name <service name> [--slot <mailslot>] [--source <n>]
//                [--port <n>] [--start ok|fail]
//                [--stop-ms <ms>] [--line <text>]... [--follow <file>]
//
//   --name     the name it was registered under (required)
//   --slot     the log mailslot it creates once it runs; without it there is
//              none, so nobody can ask it for its log
//   --source   the source of its log records (2 TFTP, 3 DHCP)
//   --port     where the configurator's log listener is, on 127.0.0.1 (779)
//   --start    ok: reports running; fail: reports stopped at once with a
//              service-specific exit code
//   --stop-ms  a stop control is answered with stop-pending, and the
//              service reports stopped only after that long (0: at once)
//   --line     a log line it sends (in order); without any, two lines
//              "<name> stand-in started." and "<name> stand-in ready."
//   --follow   a text file whose lines it relays as its log: the last 20
//              after its own lines, then each line added to it while the
//              connection stands (a file cut short is read from its start)
//
// Each message in its mailslot makes it connect to the listener and send
// its lines as records (u16 LE length with the 4-byte header, u16 LE
// source, the text); the connection stays open until the next message or
// the stop.  A message "7" + the name of a reply slot is the DHCP service
// query instead: the reply is a single u32 0 (none of the terminals' DHCP
// servers is this one), and "Address query answered: none of ours." is
// logged.  The pause and continue controls are answered with paused and
// running.  A stand-in that is started outside the service control
// manager exits with 1.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/tests/loopback_port.h"
#include "mailslot.h"

namespace {

struct options {
  std::wstring name;
  std::string slot;
  unsigned source = 2;
  unsigned short port = 779;
  std::string start = "ok";
  DWORD stopMs = 0;
  std::vector<std::string> lines;
  std::wstring follow;
} g_options;

SERVICE_STATUS_HANDLE g_status = nullptr;
DWORD g_state = SERVICE_START_PENDING;
HANDLE g_stopEvent = nullptr;
SOCKET g_link = INVALID_SOCKET;
std::mutex g_linkLock;  // the link, between the slot's reader and the follower

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

bool parse(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring key = argv[i];
    const std::string value = narrow(argv[i + 1]);
    if (key == L"--name") g_options.name = argv[i + 1];
    else if (key == L"--slot") g_options.slot = value;
    else if (key == L"--source") g_options.source = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == L"--port") g_options.port = static_cast<unsigned short>(std::atoi(value.c_str()));
    else if (key == L"--start") g_options.start = value;
    else if (key == L"--stop-ms") g_options.stopMs = static_cast<DWORD>(std::atoi(value.c_str()));
    else if (key == L"--line") g_options.lines.push_back(value);
    else if (key == L"--follow") g_options.follow = argv[i + 1];
    else return false;
  }
  if (g_options.lines.empty()) {
    const std::string name = narrow(g_options.name.c_str());
    g_options.lines = {name + " stand-in started.", name + " stand-in ready."};
  }
  return !g_options.name.empty() && argc % 2 == 1;
}

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  g_state = state;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING
                                   ? 0
                                   : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(g_status, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    report(SERVICE_STOP_PENDING, NO_ERROR, g_options.stopMs + 1000);
    SetEvent(g_stopEvent);
    return NO_ERROR;
  }
  if (code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE) {
    report(code == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING);
    return NO_ERROR;
  }
  if (code == SERVICE_CONTROL_INTERROGATE) {
    report(g_state);
    return NO_ERROR;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void closeLink() {
  if (g_link != INVALID_SOCKET) closesocket(g_link);
  g_link = INVALID_SOCKET;
}

// One record on the link (the caller holds the lock); false when it broke.
bool sendLine(std::string line) {
  if (g_link == INVALID_SOCKET) return false;
  if (line.size() > 1000) line.resize(1000);
  const size_t length = line.size() + 4;
  std::string record = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                        static_cast<char>(g_options.source & 0xFF), static_cast<char>(g_options.source >> 8)};
  record += line;
  if (send(g_link, record.data(), static_cast<int>(record.size()), 0) == static_cast<int>(record.size())) return true;
  closeLink();
  return false;
}

// The followed file: what was read of it, and the part line not yet ended.
struct followed {
  long long offset = 0;
  std::string carry;

  // The whole lines added since the last call (none when it cannot be
  // read); a file shorter than offset was cut short: it is read from its
  // start.
  std::vector<std::string> newLines() {
    HANDLE h = CreateFileW(g_options.follow.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    if (size.QuadPart < offset) offset = 0, carry.clear();
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
      char buffer[8192];
      DWORD got = 0;
      while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        carry.append(buffer, got);
        offset += got;
      }
    }
    CloseHandle(h);
    std::vector<std::string> out;
    for (size_t nl; (nl = carry.find('\n')) != std::string::npos; carry.erase(0, nl + 1)) {
      std::string line = carry.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
};
followed g_followed;

void sendLog() {
  std::lock_guard<std::mutex> hold(g_linkLock);
  closeLink();
  g_link = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in to = loopbackAddress(g_options.port);
  if (g_link == INVALID_SOCKET || connect(g_link, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    closeLink();
    return;
  }
  for (const std::string& line : g_options.lines)
    if (!sendLine(line)) return;
  if (g_options.follow.empty()) return;
  g_followed = followed{};
  const std::vector<std::string> lines = g_followed.newLines();
  for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
    if (!sendLine(lines[i])) return;
}

// Relays what is added to the followed file while the link stands.
DWORD WINAPI follow(void*) {
  while (WaitForSingleObject(g_stopEvent, 250) == WAIT_TIMEOUT) {
    std::lock_guard<std::mutex> hold(g_linkLock);
    if (g_link == INVALID_SOCKET) continue;
    for (const std::string& line : g_followed.newLines())
      if (!sendLine(line)) break;
  }
  return 0;
}

// The DHCP service query: "7" + the reply slot's name.
bool isAddressQuery(const char* message, unsigned count) {
  static const char prefix[] = "7\\\\.\\mailslot\\";
  return count > sizeof prefix - 1 && std::string(message, sizeof prefix - 1) == prefix;
}

void answerAddressQuery(const char* message, unsigned count) {
  const std::string slot(message + 1, count - 1);
  const unsigned char none[4] = {0, 0, 0, 0};
  writeMailslot(slot.c_str(), none, sizeof none);
  std::lock_guard<std::mutex> hold(g_linkLock);
  sendLine("Address query answered: none of ours.");
}

DWORD WINAPI readSlot(void* slot) {
  char buffer[kMailslotBufferSize];
  for (;;) {
    unsigned count = 0;
    const mailslotRead result = readMailslotMessage(static_cast<HANDLE>(slot), buffer, sizeof buffer, count);
    if (result == mailslotRead::failed) return 0;
    if (result != mailslotRead::message) continue;
    if (isAddressQuery(buffer, count))
      answerAddressQuery(buffer, count);
    else
      sendLog();
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  g_status = RegisterServiceCtrlHandlerExW(g_options.name.c_str(), control, nullptr);
  if (!g_status) return;
  if (g_options.start == "fail") {
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  if (!g_options.slot.empty()) {
    HANDLE slot = INVALID_HANDLE_VALUE;
    if (createMailslot(g_options.slot.c_str(), slot, 200) == 1)
      CloseHandle(CreateThread(nullptr, 0, readSlot, slot, 0, nullptr));
  }
  if (!g_options.follow.empty()) CloseHandle(CreateThread(nullptr, 0, follow, nullptr, 0, nullptr));
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stopEvent, INFINITE);
  if (g_options.stopMs) Sleep(g_options.stopMs);
  {
    std::lock_guard<std::mutex> hold(g_linkLock);
    closeLink();
  }
  report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(stderr, "usage: vksvcservice --name <service> [--slot <mailslot>] [--source <n>] [--port <n>]\n"
                         "       [--start ok|fail] [--stop-ms <ms>] [--line <text>]... [--follow <file>]\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<wchar_t> name(g_options.name.begin(), g_options.name.end());
  name.push_back(0);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return 1;
  WSACleanup();
  return 0;
}
