// The stand-in service (vksvcstandin.exe, beside the test program) as a
// child process of a test: it is started with the test's arguments, its
// output is read line by line as it comes, and it is ended with the object.
// Windows only.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_time.h"

class standinProcess {
 public:
  standinProcess() = default;
  standinProcess(const standinProcess&) = delete;
  standinProcess& operator=(const standinProcess&) = delete;
  ~standinProcess() {
    if (m_process) {
      TerminateProcess(m_process, 0);
      WaitForSingleObject(m_process, static_cast<DWORD>(vktest::guardMs(30000)));
      CloseHandle(m_process);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_read) CloseHandle(m_read);
  }

  // False when the stand-in could not be started.
  bool start(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"vksvcstandin.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&m_read, &write, &inherit, 0)) return false;
    SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION pi{};
    const bool started =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(write);
    if (!started) return false;
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_reader = std::thread([this] { readOutput(); });
    return true;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  bool has(const std::string& line) {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  // Lines that start with prefix.
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  void readOutput() {
    char block[4096];
    DWORD n = 0;
    std::string pending;
    while (ReadFile(m_read, block, sizeof block, &n, nullptr) && n > 0) {
      pending.append(block, n);
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
      }
    }
  }

  HANDLE m_process = nullptr, m_read = nullptr;
  std::thread m_reader;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};
