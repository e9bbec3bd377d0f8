// nethost instance: the single-instance start of the configurator, with a
// message-only window standing in for the main window and scripted answers
// to the boxes.
//
//   nethost instance [--continue=yes|no] [--question=ok|cancel|none[,...]]
//                    [--scale=<factor>] [--timing=<question>,<wait>,<check>,<poll>]
//                    [--serve=<ms>] [--closing=<ms>] [--keep] [--data=<root>]
//
// --continue answers "already running?"; --question answers the close
// requests in turn (the last answer repeats; none leaves the box open);
// --scale multiplies the four times, --timing sets them in ms; --serve ends
// the running instance after that many ms; --closing keeps it that long
// after a close request (a configurator whose close takes time: an open
// dialog, its threads); --keep answers close requests as a main window that
// keeps unsaved edits does; --data gives the install's data root, whose
// folders are found first, as the configurator finds them before the slot
// (its Logs folder must exist: vkc.log goes there).  Output, one line each:
//
//   box <owner> <title>: <text, new lines as \n> -> <answer>
//   running          this process goes on as the single instance
//   close request    WM_CLOSE_REQUEST reached the main window
//   served           --serve ran out
//
// The exit code is the start's: 0 after every end, 1 when a thread could not
// start (the program's own exit), 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "errorBox.h"
#include "mailslot.h"
#include "velkorDirs.h"
#include "vkc/tests/support/root_registry.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/tests/hosts/net_host.h"
#include "vkc/links/singleInstance.h"
#include "vkc/links/vkcMessages.h"

namespace {

HWND s_mainWindow = nullptr;
bool s_continue = true;
std::vector<int> s_answers = {IDOK};  // 0: no answer
size_t s_nextAnswer = 0;

std::string utf8FromCp1251(const char* text) {
  const int n = MultiByteToWideChar(1251, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(1251, 0, text, -1, wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(m > 0 ? static_cast<size_t>(m) : 1, '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), m, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  std::string shown;
  for (char c : out) {
    if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return shown;
}

const char* answerName(int answer) {
  switch (answer) {
    case IDOK: return "ok";
    case IDCANCEL: return "cancel";
    case IDYES: return "yes";
    case IDNO: return "no";
  }
  return "none";
}

int scriptedBox(HWND owner, const char* text, const char* title, UINT type) {
  int answer = IDOK;
  switch (type & 0xF) {
    case MB_YESNO:
      answer = s_continue ? IDYES : IDNO;
      break;
    case MB_OKCANCEL:
      answer = s_answers[s_nextAnswer < s_answers.size() ? s_nextAnswer : s_answers.size() - 1];
      ++s_nextAnswer;
      break;
  }
  const char* ownerName = !owner ? "none" : owner == s_mainWindow ? "main" : "window";
  hostPrint("box %s %s: %s -> %s", ownerName, utf8FromCp1251(title).c_str(), utf8FromCp1251(text).c_str(),
            answerName(answer));
  if (!answer) Sleep(INFINITE);  // nobody at the screen
  return answer;
}

bool parseAnswers(const wchar_t* text) {
  s_answers.clear();
  for (const wchar_t* p = text;;) {
    const wchar_t* end = std::wcschr(p, L',');
    const std::wstring word(p, end ? static_cast<size_t>(end - p) : std::wcslen(p));
    if (word == L"ok")
      s_answers.push_back(IDOK);
    else if (word == L"cancel")
      s_answers.push_back(IDCANCEL);
    else if (word == L"none")
      s_answers.push_back(0);
    else
      return false;
    if (!end) return true;
    p = end + 1;
  }
}

bool parseTiming(const wchar_t* text) {
  unsigned long v[4];
  if (std::swscanf(text, L"%lu,%lu,%lu,%lu", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  g_instanceTiming.question = v[0];
  g_instanceTiming.wait = v[1];
  g_instanceTiming.check = v[2];
  g_instanceTiming.poll = v[3] ? v[3] : 1;
  return true;
}

DWORD scaled(DWORD ms, double factor) {
  const double v = ms * factor;
  return v < 1 ? 1 : static_cast<DWORD>(v);
}

int instanceCommand(int argc, wchar_t** argv) {
  DWORD serve = INFINITE;
  DWORD closing = 0;
  bool keep = false;
  std::wstring dataRoot;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    auto value = [&](const wchar_t* option) -> const wchar_t* {
      const size_t n = std::wcslen(option);
      return a.compare(0, n, option) == 0 ? argv[i] + n : nullptr;
    };
    if (const wchar_t* v = value(L"--continue=")) {
      if (std::wcscmp(v, L"yes") && std::wcscmp(v, L"no")) return 2;
      s_continue = std::wcscmp(v, L"yes") == 0;
    } else if (const wchar_t* v = value(L"--question=")) {
      if (!parseAnswers(v)) return 2;
    } else if (const wchar_t* v = value(L"--scale=")) {
      const double factor = std::wcstod(v, nullptr);
      if (!(factor > 0)) return 2;
      g_instanceTiming.question = scaled(g_instanceTiming.question, factor);
      g_instanceTiming.wait = scaled(g_instanceTiming.wait, factor);
      g_instanceTiming.check = scaled(g_instanceTiming.check, factor);
      g_instanceTiming.poll = scaled(g_instanceTiming.poll, factor);
    } else if (const wchar_t* v = value(L"--timing=")) {
      if (!parseTiming(v)) return 2;
    } else if (const wchar_t* v = value(L"--serve=")) {
      serve = static_cast<DWORD>(std::wcstoul(v, nullptr, 10));
    } else if (const wchar_t* v = value(L"--closing=")) {
      closing = static_cast<DWORD>(std::wcstoul(v, nullptr, 10));
    } else if (a == L"--keep") {
      keep = true;
    } else if (const wchar_t* v = value(L"--data=")) {
      dataRoot = absoluteFolder(v);
    } else {
      return 2;
    }
  }
  g_messageBoxA = scriptedBox;

  // WinMain's steps: the folders, the slot, the question when it exists,
  // the listener.
  if (!dataRoot.empty()) {
    argumentRegistry registry(dataRoot);
    if (!g_velkorDirs.init(registry)) return 2;
  }
  switch (createMailslot(kInstanceSlotName, instanceSlot)) {
    case -1:
      return 0;
    case 0:
      if (!askRunningInstance()) return 0;
      break;
  }
  bool closeRequested = false;
  messageWindow window([&](UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
    if (message != WM_CLOSE_REQUEST) {
      handled = false;
      return 0;
    }
    hostPrint("close request");
    if (keep) return 0;
    closeRequested = true;
    return 1;
  });
  startInstanceListener(&s_mainWindow);
  // Set after the listener starts, as the main window's WM_CREATE does.
  __atomic_store_n(&s_mainWindow, window.handle(), __ATOMIC_RELEASE);
  hostPrint("running");
  if (!window.pumpUntil([&] { return closeRequested; }, serve)) hostPrint("served");
  if (closeRequested && closing) window.pumpFor(closing);
  return 0;
}

const hostCommand kInstance(L"instance",
                            L"[--continue=yes|no] [--question=ok|cancel|none[,...]] [--scale=<factor>] "
                            L"[--timing=<question>,<wait>,<check>,<poll>] [--serve=<ms>] [--closing=<ms>] [--keep] "
                            L"[--data=<root>]",
                            &instanceCommand);

}  // namespace
