// dksvcstandin: a Windows service that stands in for the system's services
// (TFTP, DHCP, USB/IP initiator) where a test needs them registered with the
// service control manager and running.  Not shipped.
//
//   dksvcstandin [--hold udp:<port>|tcp:<port>]... [--stop-ms <ms>]
//                [--end-on-stop 1]
//
// Started by the service control manager (under any service name), it
// holds the given ports on every address while it runs (a TCP port
// listens), and answers a stop request by reporting "stop pending" for
// --stop-ms ms (0 unless given) before it lets the ports go and reports
// stopped.  With --end-on-stop it reports stopped from its control handler
// and its process ends before the stop is answered, as a service's process
// may when its dispatcher returns on that report before the handler's
// answer is sent.  Started any other way it prints "not a service" and
// ends with 2.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct heldPort {
  bool tcp;
  unsigned short port;
};

std::vector<heldPort> g_held;
DWORD g_stopMs = 0;
bool g_endOnStop = false;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stopEvent = nullptr;

void report(DWORD state, DWORD waitHint = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(g_status, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP) {
    if (g_endOnStop) {
      report(SERVICE_STOPPED);
      ExitProcess(0);
    }
    report(SERVICE_STOP_PENDING, g_stopMs + 1000);
    SetEvent(g_stopEvent);
    return NO_ERROR;
  }
  return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  g_status = RegisterServiceCtrlHandlerExW(L"", &control, nullptr);
  if (!g_status) return;
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report(SERVICE_START_PENDING, 3000);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  std::vector<SOCKET> sockets;
  for (const heldPort& h : g_held) {
    SOCKET s = socket(AF_INET, h.tcp ? SOCK_STREAM : SOCK_DGRAM, h.tcp ? IPPROTO_TCP : IPPROTO_UDP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(h.port);
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && (!h.tcp || listen(s, 4) == 0))
      sockets.push_back(s);
  }
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stopEvent, INFINITE);
  Sleep(g_stopMs);
  for (SOCKET s : sockets) closesocket(s);
  report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i], value = argv[i + 1];
    if (option == L"--hold" && value.size() > 4) {
      g_held.push_back({value.compare(0, 4, L"tcp:") == 0, static_cast<unsigned short>(std::wcstoul(value.c_str() + 4, nullptr, 10))});
    } else if (option == L"--stop-ms") {
      g_stopMs = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
    } else if (option == L"--end-on-stop") {
      g_endOnStop = value == L"1";
    }
  }
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, &serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("not a service\n");
    return 2;
  }
  return 0;
}
