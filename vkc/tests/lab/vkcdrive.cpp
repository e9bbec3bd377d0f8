// vkcdrive.exe: the console client of vkc.exe's lab pipe (built, like the
// pipe, with VELKOR_TEST_AND_LAB only; it stands in Bin beside vkc.exe).
//
//   vkc.exe --lab-pipe                  (or VELKOR_VKC_LAB_PIPE=1 in its environment)
//   vkcdrive [-w <seconds>] (<command line> | -f <script file>)...
//
// Each argument is one command line of the lab driver (labDriver.h: find,
// click, type, clear, key, text, value, attr, dump, rows, records, log, boxes,
// answer, choose, dialogs, dialog, until-*, wait, shot, echo, close, help); a script
// file holds one a line ("#" starts a comment).  A command the user could not
// have done (a click on a hidden or disabled element, typing into one) says
// "error ..." instead of doing it.  The commands go to the pipe
// \\.\pipe\velkor-vkc-lab in order and the replies are printed as they come,
// UTF-8, one fact a line (the pipe's closing "end" of each command left
// out).  A command that opens a modal dialog answers "dialog-open <class>";
// "dialog <class>" then aims the next commands at the dialog's page.
// Boxes never show in vkc.exe: each takes the next "answer" given, else its
// default button, and "boxes" lists them ("box [caption] text", a line
// break in the text printed as \n).  The answers (and "choose"'s paths) are
// this run's own: once its commands are done, each one that no box (or
// chooser) took is an error ("error unused answer IDYES: no box took it"),
// and vkc.exe forgets them; "clear" drops them sooner.
//
// "shot <file.png>" (and "choose <path>", the answer of the next Save or
// Open chooser) take a Windows path; a Unix path (/tmp/vkc.png) is given as
// Z:\tmp\vkc.png, and a relative path is made full from this program's
// folder of work, since vkc.exe opens the file itself.
//
// The pipe serves one client at a time: vkcdrive waits up to -w seconds
// (10 by default) for vkc.exe to be there and free.  Exit code: 0 when no
// reply said "error ...", 1 when one did, 2 for bad arguments, 3 when there
// was no pipe (or it stayed busy, or broke off).
//
// Example, from the build tree's Bin under the lab's Wine prefix:
//   wine vkcdrive.exe "click button#tools" "find table#utility_list tr" "shot /tmp/tools.png"
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "vkc/lab/labPipe.h"

namespace {

using labpipe::utf8;

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// vkc.exe runs in a folder of its own: a file's path is made full here, a
// Unix one through Wine's Z: drive.
std::string fullPath(const std::string& path) {
  std::wstring p = labpipe::wideFromUtf8(path);
  if (!p.empty() && p[0] == L'/') {
    for (wchar_t& c : p)
      if (c == L'/') c = L'\\';
    return utf8((L"Z:" + p).c_str());
  }
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(p.c_str(), MAX_PATH * 4, full, nullptr);
  return n > 0 && n < MAX_PATH * 4 ? utf8(full) : path;
}

std::string prepared(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const size_t start = line.find_first_not_of(' ');
  for (const char* command : {"shot ", "choose "}) {
    const size_t length = std::strlen(command);
    if (start == std::string::npos || line.compare(start, length, command) != 0) continue;
    const size_t file = line.find_first_not_of(' ', start + length);
    if (file != std::string::npos) line = line.substr(0, file) + fullPath(line.substr(file));
  }
  return line;
}

// The pipe once it is there and free, within ms; INVALID_HANDLE_VALUE else.
HANDLE connect(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    HANDLE pipe = CreateFileW(labpipe::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return INVALID_HANDLE_VALUE;
    const DWORD left = static_cast<DWORD>(end - now);
    if (error == ERROR_PIPE_BUSY)
      WaitNamedPipeW(labpipe::kPipeName, left < 1000 ? left : 1000);
    else
      Sleep(left < 100 ? left : 100);
  }
}

// Sends one command line and takes its reply's lines (up to "end", left
// out), printed as they come when shown; false when the pipe broke off.
bool exchange(HANDLE pipe, const std::string& line, std::string& pending, std::vector<std::string>& replies,
              bool shown) {
  replies.clear();
  if (!labpipe::writeAll(pipe, line + "\n")) return false;
  for (;;) {
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string reply = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (reply == "end") return true;
      if (shown) print(reply);
      replies.push_back(reply);
    }
    char block[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, block, sizeof block, &n, nullptr) || n == 0) return false;
    pending.append(block, n);
  }
}

int usage(const char* why) {
  std::fprintf(stderr, "vkcdrive: %s\nusage: vkcdrive [-w <seconds>] (<command line> | -f <script file>)...\n", why);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD waitMs = 10000;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if ((arg == L"-w" || arg == L"-f") && i + 1 >= argc) return usage("-w and -f need a value");
    if (arg == L"-w") {
      wchar_t* end = nullptr;
      const long seconds = std::wcstol(argv[++i], &end, 10);
      if (!end || *end || seconds < 0 || seconds > 3600) return usage("-w <seconds>");
      waitMs = static_cast<DWORD>(seconds * 1000);
    } else if (arg == L"-f") {
      std::ifstream in(argv[++i], std::ios::binary);
      if (!in) return usage("the script file cannot be read");
      for (std::string line; std::getline(in, line);) commands.push_back(line);
    } else {
      commands.push_back(utf8(arg.c_str()));
    }
  }
  if (commands.empty()) return usage("no command");

  HANDLE pipe = connect(waitMs);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "vkcdrive: no lab pipe (vkc.exe --lab-pipe is not running, or another client holds it)\n");
    return 3;
  }
  bool failed = false, queued = false;
  std::string pending;
  std::vector<std::string> replies;
  for (const std::string& raw : commands) {
    const std::string line = prepared(raw);
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    for (const char* command : {"answer", "choose"}) {
      const size_t length = std::strlen(command);
      if (line.compare(start, length, command) == 0 && (line.size() == start + length || line[start + length] == ' '))
        queued = true;
    }
    if (!exchange(pipe, line, pending, replies, true)) {
      CloseHandle(pipe);
      std::fprintf(stderr, "vkcdrive: the pipe broke off\n");
      return 3;
    }
    for (const std::string& reply : replies)
      if (reply.compare(0, 6, "error ") == 0 || reply == "error") failed = true;
  }
  // What these commands queued ends with them: an answer or a path that no
  // box or chooser took is a step that did not happen.
  if (queued) {
    if (!exchange(pipe, "clear", pending, replies, false)) {
      CloseHandle(pipe);
      std::fprintf(stderr, "vkcdrive: the pipe broke off\n");
      return 3;
    }
    for (const std::string& reply : replies)
      if (reply.compare(0, 7, "unused ") == 0) {
        print("error " + reply + (reply.compare(7, 6, "answer") == 0 ? ": no box took it" : ": no chooser took it"));
        failed = true;
      }
  }
  CloseHandle(pipe);
  return failed ? 1 : 0;
}
