// usbipsvcctl.exe: the test's hand on the service "Velkor USBIP Initiator"
// of the prefix.  One command per run, one fact per line on standard output:
//   install   registers vkusbip.exe of this folder (own process, demand
//             start): "installed"
//   start     starts it and waits for running: "running"
//   stop      sends the stop control: "stop reports state <n>" (the state
//             the control's answer carries), "stop answer lost, state <n>"
//             (the state read after it) or "stop failed <error>", then
//             "process ended" once the service's process is gone
//   state     "state <n>"
//   trigger   writes the start text into the log mailslot: "triggered"
//   remove    deletes the service: "removed"
//   hold <s>  stays for s seconds: "holding".  Wine ends a prefix's
//             services with its last ordinary program, so a test keeps one
//             running while it talks to the service.
// Failures print "<command> failed <error>" and exit 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mailslot.h"
#include "test_time.h"

namespace {

const wchar_t kName[] = L"Velkor USBIP Initiator";

int failed(const char* what) {
  std::printf("%s failed %lu\n", what, GetLastError());
  std::fflush(stdout);
  return 1;
}

void say(const char* format, unsigned long value) {
  std::printf(format, value);
  std::fflush(stdout);
}

std::wstring servicePath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return L"\"" + path.substr(0, path.find_last_of(L'\\') + 1) + L"vkusbip.exe\"";
}

DWORD stateOf(SC_HANDLE service, DWORD* pid = nullptr) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
    return 0;
  if (pid) *pid = status.dwProcessId;
  return status.dwCurrentState;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "hold" && argc > 2) {
    std::puts("holding");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
    return 0;
  }
  if (command == "trigger") {
    static const char kStart[] = "Let's begin log.";
    if (!writeMailslot("\\\\.\\mailslot\\VKUSBIPLogging", kStart, sizeof kStart)) return failed("trigger");
    std::puts("triggered");
    return 0;
  }
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) return failed("scm");
  if (command == "install") {
    const std::wstring path = servicePath();
    SC_HANDLE service = CreateServiceW(scm, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (!service && GetLastError() != ERROR_SERVICE_EXISTS) return failed("install");
    if (service) CloseServiceHandle(service);
    std::puts("installed");
    return 0;
  }
  SC_HANDLE service = OpenServiceW(scm, kName, SERVICE_ALL_ACCESS);
  if (!service) return failed(command.c_str());
  if (command == "start") {
    if (!StartServiceW(service, 0, nullptr)) return failed("start");
    // A guard: a service of a loaded machine's Wine may take seconds to run.
    if (!vktest::waitUntil([&] { return stateOf(service) == SERVICE_RUNNING; }, 20000)) return failed("start");
    std::puts("running");
  } else if (command == "stop") {
    DWORD pid = 0;
    stateOf(service, &pid);
    HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
    SERVICE_STATUS status{};
    // The service reports stopped from its control handler, and its process
    // can end on that report before the answer is sent: the stop then
    // fails with ERROR_BROKEN_PIPE, and the state it reported is read
    // instead.  Any failure still waits for the process, as a start made
    // before it is gone would fail.
    const bool answered = ControlService(service, SERVICE_CONTROL_STOP, &status) != 0;
    const DWORD error = answered ? 0 : GetLastError();
    if (answered)
      say("stop reports state %lu\n", status.dwCurrentState);
    else if (error == ERROR_BROKEN_PIPE)
      say("stop answer lost, state %lu\n", stateOf(service));
    else
      say("stop failed %lu\n", error);
    if (process && WaitForSingleObject(process, static_cast<DWORD>(vktest::guardMs(20000))) == WAIT_OBJECT_0)
      std::puts("process ended");
    if (process) CloseHandle(process);
    if (!answered && error != ERROR_BROKEN_PIPE) {
      std::fflush(stdout);
      return 1;
    }
  } else if (command == "state") {
    say("state %lu\n", stateOf(service));
  } else if (command == "remove") {
    if (!DeleteService(service)) return failed("remove");
    std::puts("removed");
  } else {
    return 2;
  }
  std::fflush(stdout);
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  return 0;
}
