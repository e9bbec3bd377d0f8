/*
 * Shows message boxes whose 8-bit text is Windows-1251. Wide text is narrowed to that code page,
 * handed to the replaceable g_messageBoxA, and widened again by the default function behind it for
 * MessageBoxW. A replacement therefore sees the 8-bit bytes, while the real box does not depend on
 * the system's code page. The internal error box builds its text in 8 bits and goes through the
 * same pointer.
 */
#include "errorBox.h"

#include <cstdio>
#include <cstdlib>
#include <string>

HWND g_mainWindow = nullptr;

namespace {

// The program's 8-bit texts are Windows-1251 whatever the system's code
// page is: they are shown through the wide box, so a server set to another
// language still reads them.
std::wstring fromCodePage1251(const char* text) {
  // Length -1 makes the count include the ending 0: "OK" gives n = 3, and the resize to n - 1
  // leaves 2 units. Null or a failed conversion gives 0 and so an empty text.
  const int n = text ? MultiByteToWideChar(1251, 0, text, -1, nullptr, 0) : 0;
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(1251, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

int systemMessageBoxA(HWND owner, const char* text, const char* title, UINT type) {
  return MessageBoxW(owner, fromCodePage1251(text).c_str(), fromCodePage1251(title).c_str(), type);
}

}  // namespace

messageBoxAFn g_messageBoxA = systemMessageBoxA;

std::string toCodePage1251(const wchar_t* text) {
  const int n = text ? WideCharToMultiByte(1251, 0, text, -1, nullptr, 0, nullptr, nullptr) : 0;
  // A count of 1 is the ending 0 alone, so it is an empty text too.
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

int russianMessageBox(HWND owner, const wchar_t* text, const wchar_t* title, UINT type) {
  return g_messageBoxA(owner, toCodePage1251(text).c_str(), toCodePage1251(title).c_str(), type);
}

void cannotSaveFileBox(const std::u16string& name, UINT type) {
  const std::u16string text = u"Невозможно сохранить файл " + name + u". Убедитесь, что у вас достаточно прав для доступа к файлу.";
  // The cast holds because wchar_t is a 16-bit unit on Windows.
  russianMessageBox(g_mainWindow, reinterpret_cast<const wchar_t*>(text.c_str()), L"Ошибка", type);
}

void internalErrorBox(const char* sourceFile, const char* function, int line) {
  // Read before any other call, since a later one could overwrite the thread's error value.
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
