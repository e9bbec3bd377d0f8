// The "INTERNAL ERROR" box that a dialog shows when its window class or
// window cannot be created, and the main window that owns the program's
// boxes.  Windows only.
#pragma once

#include <windows.h>

// The configurator's main window once it exists; null before (and in the
// programs that have none), so boxes have no owner.
extern HWND g_mainWindow;

// The 8-bit message box call: MessageBoxA unless a test puts its own answer
// in place.
typedef int (*messageBoxAFn)(HWND owner, const char* text, const char* title, UINT type);
extern messageBoxAFn g_messageBoxA;

#include <string>

// UTF-16 text in Windows-1251, the code page of the boxes' and the pages'
// 8-bit Russian texts (a unit it lacks becomes '?').
std::string toCodePage1251(const wchar_t* text);
// A box through g_messageBoxA with its texts in Windows-1251; its answer.
int russianMessageBox(HWND owner, const wchar_t* text, const wchar_t* title, UINT type);

// "Невозможно сохранить файл <name>. Убедитесь, что у вас достаточно прав
// для доступа к файлу." under "Ошибка", owned by the main window.
void cannotSaveFileBox(const std::u16string& name, UINT type = MB_OK);
template <class Unit>
void cannotSaveFileBox(const std::basic_string<Unit>& name, UINT type = MB_OK) {
  cannotSaveFileBox(std::u16string(name.begin(), name.end()), type);
}

// Shows "INTERNAL ERROR" with the source file, line, function and the
// thread's last Windows error (taken before anything can change it), owned
// by the main window, with Retry and Cancel.  Returns when the user chose
// Retry (the caller then takes its own failure path); any other answer ends
// the process through the normal exit path with exit code 0.
void internalErrorBox(const char* sourceFile, const char* function, int line);
