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

std::string toCodePage1251(const wchar_t* text) {
  const int n = text ? WideCharToMultiByte(1251, 0, text, -1, nullptr, 0, nullptr, nullptr) : 0;
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

int russianMessageBox(HWND owner, const wchar_t* text, const wchar_t* title, UINT type) {
  return g_messageBoxA(owner, toCodePage1251(text).c_str(), toCodePage1251(title).c_str(), type);
}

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
