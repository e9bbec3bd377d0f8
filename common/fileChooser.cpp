/*
 * Runs the system's file choosers over a zeroed 260-unit buffer. Each dialog function fills a
 * request that points at its own buffer, calls the replaceable chooser, and copies the buffer into
 * the caller's path only after a success.
 */
#include "fileChooser.h"

#include "errorBox.h"
#include "win32text.h"

namespace {

constexpr int kPathUnits = 260;

BOOL systemSave(OPENFILENAMEW* request) { return GetSaveFileNameW(request); }
BOOL systemOpen(OPENFILENAMEW* request) { return GetOpenFileNameW(request); }

// The request with the fields both choosers fill.
OPENFILENAMEW request(HWND owner, wchar_t* buffer, const wideString& initialFolder) {
  OPENFILENAMEW r{};
  r.lStructSize = sizeof r;
  r.hwndOwner = owner;
  r.lpstrFile = buffer;
  r.nMaxFile = kPathUnits;
  r.lpstrInitialDir = initialFolder.empty() ? nullptr : wptr(initialFolder);
  return r;
}

wideString chosen(const wchar_t* buffer) {
  wideString path;
  for (; *buffer; ++buffer) path.push_back(static_cast<unsigned short>(*buffer));
  return path;
}

}  // namespace

fileChooserFn g_saveFileChooser = systemSave;
fileChooserFn g_openFileChooser = systemOpen;

bool saveLogFileDialog(wideString& path, const wideString& initialFolder) {
  wchar_t buffer[kPathUnits] = {};
  // Stops after 259 units so that the last one stays 0; a longer name is cut, and a 0 inside it
  // ends it.
  for (size_t i = 0; i < path.size() && i < kPathUnits - 1 && path[i]; ++i) buffer[i] = static_cast<wchar_t>(path[i]);
  OPENFILENAMEW r = request(g_mainWindow, buffer, initialFolder);
  // Label and pattern alternate, each ended by a 0; the literal's own ending 0 follows the last
  // one and closes the list.
  r.lpstrFilter = L"Text file (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
  r.lpstrTitle = L"Сохранить лог терминала как...";
  r.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  if (!(g_saveFileChooser ? g_saveFileChooser : systemSave)(&r)) return false;
  // Makes sure the loop in chosen() ends inside the buffer, whatever the chooser wrote.
  buffer[kPathUnits - 1] = 0;
  path = chosen(buffer);
  return true;
}

bool openFileDialog(HWND owner, wideString& path, const wideString& initialFolder) {
  wchar_t buffer[kPathUnits] = {};
  // The buffer goes in empty: unlike the save dialog, no name is proposed from path.
  OPENFILENAMEW r = request(owner, buffer, initialFolder);
  r.lpstrFilter = L"All files (*.*)\0*.*\0";
  r.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!(g_openFileChooser ? g_openFileChooser : systemOpen)(&r)) return false;
  buffer[kPathUnits - 1] = 0;
  path = chosen(buffer);
  return true;
}
