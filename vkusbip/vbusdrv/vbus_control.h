// The client of the bus stand-in's test control (Windows only).
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class vbusControl {
 public:
  ~vbusControl();
  bool open();
  bool inject(int port, const std::string& request);
  std::vector<std::string> replies(int port);
  std::vector<std::pair<int, std::string>> plugins();
  bool setPortUsed(int port, bool used);
  // Forgets what earlier runs left in the driver.
  bool reset();

 private:
  HANDLE m_control = INVALID_HANDLE_VALUE;
};
