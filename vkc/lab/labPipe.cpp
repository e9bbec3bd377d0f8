// The lab pipe (see labPipe.h).  The pipe's thread never touches the page:
// it posts each command to the main window and waits for the window's
// thread to run it.
#include "vkc/lab/labPipe.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errorBox.h"
#include "vkc/lab/labDriver.h"

namespace labpipe {

namespace {

// A command on its way to the window's thread and its lines back.  The
// pipe's thread stops waiting for a command a dialog holds: the lines the
// command says after that go nowhere.
struct request {
  std::string line;
  std::mutex lock;
  std::vector<std::string> lines;
  bool detached = false;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~request() {
    if (done) CloseHandle(done);
  }
};

UINT g_commandMessage = 0;
std::atomic<HWND> g_window{nullptr};
HANDLE g_windowReady = nullptr;
HANDLE g_replied = nullptr;  // set once a reply is written
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK labProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_commandMessage && g_commandMessage && lParam) {
    std::unique_ptr<std::shared_ptr<request>> carried(reinterpret_cast<std::shared_ptr<request>*>(lParam));
    const std::shared_ptr<request> command = *carried;
    const labdriver::sink out = [command](const std::string& line) {
      std::lock_guard<std::mutex> hold(command->lock);
      if (!command->detached) command->lines.push_back(line);
    };
    const bool open = labdriver::run(command->line, out);
    ResetEvent(g_replied);
    SetEvent(command->done);
    // The window closed: the program ends once this returns, and the
    // client is still owed the reply.
    if (!open) WaitForSingleObject(g_replied, 2000);
    return 0;
  }
  return CallWindowProcW(g_windowProc, window, message, wParam, lParam);
}

// Takes the main window over once it exists; until then the pipe is not
// there, so a client waits for it as for a program still starting.
void CALLBACK attachWhenReady(HWND, UINT, UINT_PTR id, DWORD) {
  HWND window = g_mainWindow;
  if (!window || !IsWindow(window)) return;
  KillTimer(nullptr, id);
  g_windowProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&labProc)));
  g_window = window;
  SetEvent(g_windowReady);
}

// The command's lines so far and a last one; the command's own lines that
// come later are no longer taken.
std::vector<std::string> detach(request& command, const std::string& last) {
  std::lock_guard<std::mutex> hold(command.lock);
  command.detached = true;
  std::vector<std::string> lines = command.lines;
  lines.push_back(last);
  return lines;
}

// The lines of one command, run on the window's thread.
std::vector<std::string> execute(const std::string& line) {
  HWND window = g_window;
  if (!window || !IsWindow(window)) return {"error the window is closed"};
  auto command = std::make_shared<request>();
  command->line = line;
  const HWND dialogBefore = labdriver::openDialog(window);
  auto* carried = new std::shared_ptr<request>(command);
  if (!command->done || !PostMessageW(window, g_commandMessage, 0, reinterpret_cast<LPARAM>(carried))) {
    delete carried;
    return {"error the window takes no commands"};
  }
  ULONGLONG dialogSince = 0, goneSince = 0;
  for (;;) {
    if (WaitForSingleObject(command->done, 50) == WAIT_OBJECT_0) break;
    const ULONGLONG now = GetTickCount64();
    // A window that closed while the command ran may still finish it.
    if (!IsWindow(window)) {
      if (!goneSince) goneSince = now;
      if (now - goneSince < 3000) continue;
      return detach(*command, "error the window closed");
    }
    // A modal dialog the command opened holds it inside the dialog's loop:
    // answer once the dialog has had a moment to load its page.
    const HWND dialog = labdriver::openDialog(window);
    if (!dialog || dialog == dialogBefore) {
      dialogSince = 0;
      continue;
    }
    if (!dialogSince) dialogSince = now;
    if (now - dialogSince < 200) continue;
    return detach(*command, "dialog-open " + labdriver::className(dialog));
  }
  std::lock_guard<std::mutex> hold(command->lock);
  return command->lines;
}

// The reply's lines, a line break inside one shown as \n, then "end".
std::string reply(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    for (char c : line) {
      if (c == '\n')
        out += "\\n";
      else if (c != '\r')
        out += c;
    }
    out += '\n';
  }
  return out + "end\n";
}

// One client's commands until it goes.
void serve(HANDLE pipe) {
  constexpr size_t kLongestLine = 64 * 1024;
  std::string pending;
  char block[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, block, sizeof block, &n, nullptr) || n == 0) return;
    pending.append(block, n);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const bool written = labpipe::writeAll(pipe, reply(execute(line)));
      SetEvent(g_replied);
      if (!written) return;
    }
    if (pending.size() > kLongestLine) {
      pending.clear();
      if (!labpipe::writeAll(pipe, reply({"error the line is too long"}))) return;
    }
  }
}

DWORD WINAPI pipeThread(void*) {
  WaitForSingleObject(g_windowReady, INFINITE);
  // Only this machine's programs may drive the window; Wine knows no
  // remote clients and may not know the flag either.
  HANDLE pipe = CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                                 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE)
    pipe = CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                            65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  for (;;) {
    // A client is one command line (one vkcdrive run): the answers and
    // paths it queued are its own, never the next client's.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      labdriver::forgetQueued();
      serve(pipe);
      labdriver::forgetQueued();
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
  }
}

}  // namespace

bool wanted(const wchar_t* commandLine) {
  wchar_t flag[8] = {};
  if (GetEnvironmentVariableW(L"VELKOR_VKC_LAB_PIPE", flag, 8) > 0 && std::wcscmp(flag, L"1") == 0) return true;
  // A word of the command line, quoted or not.
  for (const wchar_t* at = commandLine ? commandLine : L""; *at;) {
    while (*at == L' ' || *at == L'\t') ++at;
    const wchar_t* start = at;
    const bool quoted = *at == L'"';
    if (quoted) start = ++at;
    while (*at && (quoted ? *at != L'"' : *at != L' ' && *at != L'\t')) ++at;
    if (std::wstring(start, at) == L"--lab-pipe") return true;
    if (*at == L'"') ++at;
  }
  return false;
}

bool start() {
  g_commandMessage = RegisterWindowMessageW(L"VelkorLabCommand");
  g_windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_replied = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_commandMessage || !g_windowReady || !g_replied) return false;
  labdriver::settings how;
  how.answerChoosers = true;
  labdriver::install(how);
  if (!SetTimer(nullptr, 0, 50, attachWhenReady)) return false;
  HANDLE thread = CreateThread(nullptr, 0, pipeThread, nullptr, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace labpipe
