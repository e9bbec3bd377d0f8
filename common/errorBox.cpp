#include "errorBox.h"

#include <cstdio>
#include <cstdlib>

HWND g_mainWindow = nullptr;

namespace {

int systemMessageBoxA(HWND owner, const char* text, const char* title, UINT type) {
  return MessageBoxA(owner, text, title, type);
}

}  // namespace

messageBoxAFn g_messageBoxA = systemMessageBoxA;

void internalErrorBox(const char* sourceFile, const char* function, int line) {
  const DWORD error = GetLastError();
  char text[1024];
  std::snprintf(text, sizeof text,
                "INTERNAL ERROR\nFile: %s\nLine: %d\nFunction: %s\nError: %d\n"
                "We recommend you to press \"Cancel\" and restart application.",
                sourceFile ? sourceFile : "", line, function ? function : "", static_cast<int>(error));
  messageBoxAFn box = g_messageBoxA ? g_messageBoxA : systemMessageBoxA;
  if (box(g_mainWindow, text, "INTERNAL ERROR", MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY) return;
  std::exit(0);
}
