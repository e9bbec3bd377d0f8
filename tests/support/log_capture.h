// Captures what goes through the logging hooks, for the tests.
#pragma once

#include <ostream>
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
  // The internal-error reports: counted like an int, and a failed check on
  // the count prints their lines (each names the file, line and function
  // that reported).
  struct Reports {
    std::vector<std::string> lines;
    operator int() const { return static_cast<int>(lines.size()); }
    friend std::ostream& operator<<(std::ostream& out, const Reports& r) {
      out << r.lines.size();
      for (const std::string& line : r.lines) out << "\n      " << line;
      return out;
    }
  };
  Reports errors() const {
    Reports r;
    for (auto& e : events())
      if (e.find("INTERNAL ERROR") != std::string::npos) r.lines.push_back(e);
    return r;
  }
};
