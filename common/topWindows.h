// Finding a program's top-level window by its class.
#pragma once

#include <windows.h>

#include <cwchar>
#include <functional>

// The first top-level window of process pid and of class className (the
// case aside, as FindWindow compares it) for which also holds, in the
// order EnumWindows listed them.  Walking that list, a window closed
// meanwhile is passed over; a search that went on from one window of the
// class to the next (FindWindowEx) would end at it, and miss the others.
inline HWND topWindowOf(DWORD pid, const wchar_t* className, const std::function<bool(HWND)>& also = {}) {
  struct search {
    DWORD pid;
    const wchar_t* className;
    const std::function<bool(HWND)>& also;
    HWND found;
  } s{pid, className, also, nullptr};
  EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        search& s = *reinterpret_cast<search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[256];
        if (owner != s.pid || !GetClassNameW(w, cls, 256) || _wcsicmp(cls, s.className) != 0 || (s.also && !s.also(w)))
          return TRUE;
        s.found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}
