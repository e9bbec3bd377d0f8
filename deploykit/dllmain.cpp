#include <windows.h>

#include "vkcLog.h"

// Every export builds and frees its own state.  The shared code's log lines
// (interfaces, ranges, service stops) are the configurator's: the installer
// keeps no log of them.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) setLogPrintfSink(&discardLogLine);
  return TRUE;
}
