// The Save and Open file choosers.  They run on the window thread.  The
// dialog calls go through replaceable functions so that tests can answer
// them.  Windows only.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include "common/text.h"

typedef BOOL (*fileChooserFn)(OPENFILENAMEW* request);
// GetSaveFileNameW and GetOpenFileNameW unless a test puts its own in place.
extern fileChooserFn g_saveFileChooser;
extern fileChooserFn g_openFileChooser;

// "Сохранить лог терминала как...", owned by the main window, text files or
// all files, path proposes the name (up to 259 characters).  The chosen file
// may be a new one; an existing one is confirmed before it is replaced.  On
// OK path becomes the chosen path and the result is true; Cancel gives false
// and leaves path as it was.
bool saveLogFileDialog(wideString& path, const wideString& initialFolder);

// An existing file (all files) in initialFolder, owned by owner.  On OK path
// becomes the chosen path and the result is true.
bool openFileDialog(HWND owner, wideString& path, const wideString& initialFolder);
