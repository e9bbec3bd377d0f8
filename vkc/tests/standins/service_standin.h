// A service of the test prefix's service control manager for the time of a
// test: the stand-in vksvcservice.exe (its knobs on the command line, see
// svc_service_standin.cpp) or a real program, registered under one of the
// system's service names and deleted again, stopped or ended first.
// Windows only; the programs lie in VK_SERVICE_STANDIN_DIR (the build tree).
#pragma once

#include <windows.h>

#include <string>

#include "test_time.h"

class testService {
 public:
  // binaryPath: the program and its arguments as the manager starts it.
  testService(const std::wstring& name, const std::wstring& binaryPath) {
    m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!m_manager) return;
    // A test that died earlier may have left the name behind.
    if (SC_HANDLE old = OpenServiceW(m_manager, name.c_str(), SERVICE_ALL_ACCESS)) {
      endAndDelete(old);
      CloseServiceHandle(old);
    }
    m_service = CreateServiceW(m_manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binaryPath.c_str(), nullptr, nullptr,
                               nullptr, nullptr, nullptr);
  }
  ~testService() {
    if (m_service) {
      endAndDelete(m_service);
      CloseServiceHandle(m_service);
    }
    if (m_manager) CloseServiceHandle(m_manager);
  }
  testService(const testService&) = delete;
  testService& operator=(const testService&) = delete;

  bool made() const { return m_service != nullptr; }

  DWORD state() const { return stateOf(m_service); }

  // Starts it and waits (a guard of 20 s) for the state wanted (running
  // unless said).
  bool start(DWORD wanted = SERVICE_RUNNING) {
    if (!m_service || !StartServiceW(m_service, 0, nullptr)) return false;
    return waitFor(wanted, 20000);
  }

  // A control (pause, continue, stop) and a wait (a guard of 20 s) for the
  // state wanted.
  bool control(DWORD code, DWORD wanted) {
    SERVICE_STATUS status{};
    if (!m_service || !ControlService(m_service, code, &status)) return false;
    return waitFor(wanted, 20000);
  }

  // True once the service is in the state wanted, within the guard timeoutMs.
  bool waitFor(DWORD wanted, DWORD timeoutMs) const {
    return vktest::waitUntil([&] { return state() == wanted; }, timeoutMs, 50);
  }

  // The stand-in started with the name and the knobs given.
  static std::wstring standin(const std::wstring& name, const std::wstring& knobs) {
    return L"\"" + folder() + L"vksvcservice.exe\" --name \"" + name + L"\" " + knobs;
  }
  static std::wstring folder() {
    std::string dir = VK_SERVICE_STANDIN_DIR;
    for (char& c : dir)
      if (c == '/') c = '\\';
    if (dir.back() != '\\') dir += '\\';
    return std::wstring(dir.begin(), dir.end());
  }

 private:
  static DWORD stateOf(SC_HANDLE service, DWORD* pid = nullptr) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service ||
        !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
      return 0;
    if (pid) *pid = status.dwProcessId;
    return status.dwCurrentState;
  }

  // A stop, and a service that does not stop (a pending one) ended.
  static void endAndDelete(SC_HANDLE service) {
    DWORD pid = 0;
    if (stateOf(service, &pid) != SERVICE_STOPPED) {
      SERVICE_STATUS status{};
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      for (int i = 0; i < 120 && stateOf(service) != SERVICE_STOPPED; ++i) Sleep(50);
      if (stateOf(service, &pid) != SERVICE_STOPPED && pid) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
          TerminateProcess(process, 1);
          WaitForSingleObject(process, static_cast<DWORD>(vktest::guardMs(20000)));
          CloseHandle(process);
        }
        vktest::waitUntil([&] { return stateOf(service) == SERVICE_STOPPED; }, 20000, 50);
      }
    }
    DeleteService(service);
  }

  SC_HANDLE m_manager = nullptr;
  SC_HANDLE m_service = nullptr;
};
