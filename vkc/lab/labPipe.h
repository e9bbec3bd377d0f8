// vkc.exe's lab pipe: the lab driver (labDriver.h) lent to another process
// over the local pipe \\.\pipe\velkor-vkc-lab, in the builds made with
// VELKOR_TEST_AND_LAB only (the dev and test tree, never a release).
//
// vkc.exe serves it when started with --lab-pipe on its command line or with
// VELKOR_VKC_LAB_PIPE=1 in its environment.  One client at a time (another
// waits for the pipe); the client writes one command a line (UTF-8, CR LF or
// LF), and gets the command's lines back, each ended by LF, then a line
// "end".  A line break inside a reply line (a box's text) comes as the two
// characters \n.  Commands run on the window's thread; a command that opens
// a modal dialog is answered "dialog-open <class>" once the dialog stands,
// and the next commands run inside the dialog's loop ("dialog <class>" aims
// them at its page).  Boxes never show: they are answered from the queue
// "answer" fills, else with the box's default button, and listed by "boxes";
// so are the Save and Open choosers, answered by "choose", else Cancel.
// The queues are the client's own: emptied as a client comes and goes.
// Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace labpipe {

constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\velkor-vkc-lab";

// Writes all the bytes to the pipe, in as many writes as it takes; false
// when a write fails.  Both ends use it.
inline bool writeAll(HANDLE pipe, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(pipe, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &n, nullptr) || n == 0) return false;
    at += n;
  }
  return true;
}

// UTF-8, the pipe's text, from and to the system's wide text.
inline std::string utf8(const wchar_t* text) {
  const int m = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return {};
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), m, nullptr, nullptr);
  out.pop_back();
  return out;
}

inline std::wstring wideFromUtf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.pop_back();
  return out;
}

// True when the command line or the environment asks for the pipe.
bool wanted(const wchar_t* commandLine);

// Puts the driver's box seam in place and starts the pipe's thread; the
// window's thread (the caller's) takes the commands once the main window
// exists.  Call before the window is made.
bool start();

}  // namespace labpipe
