// The logger's outputs switched off for a fuzz entry: each input makes log
// lines by the thousand, and no terminal's log file or console is there to
// take them.
#pragma once

#include "error.h"

inline void quietLogger() {
  loggerMsgOutMsg = [](const char*) {};
  loggerMsgOutFile = [](const char*) {};
  loggerMsgClose = [] {};
}
