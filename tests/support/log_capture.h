// Captures what goes through the logging hooks, for the tests.
#pragma once

#include <string>
#include <vector>

#include "error.h"

struct LogCapture {
  // Each entry is a message line, "<file:path>" for a file hook call, or
  // "<close>" for a close hook call.
  static std::vector<std::string>& events() {
    static std::vector<std::string> e;
    return e;
  }
  LogCapture() {
    events().clear();
    loggerMsgOutMsg = [](const char* line) { events().push_back(line); };
    loggerMsgOutFile = [](const char* path) { events().push_back(std::string("<file:") + path + ">"); };
    loggerMsgClose = [] { events().push_back("<close>"); };
  }
  ~LogCapture() { loggerUseStderr(); }

  // Message lines only.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e != "<close>" && e.rfind("<file:", 0) != 0) out.push_back(e);
    return out;
  }
  int count(const std::string& needle) const {
    int n = 0;
    for (auto& e : events()) n += e.find(needle) != std::string::npos;
    return n;
  }
  int errors() const { return count("INTERNAL ERROR"); }
};
