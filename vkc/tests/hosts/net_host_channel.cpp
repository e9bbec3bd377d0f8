// nethost commands of the session channel, over its stream form:
//
//   session <data root> <ip:port> [--answer=yes|no]
//       one poll of the session's terminal against a terminal end at
//       ip:port, as the main window runs it (a worker, the window's
//       handler): prints "identity <MAC> <version>", "question <text>" (the
//       box's text, one line per line) and "answer yes|no", "caption
//       <text>", "seen <MAC>", each line of the saved "config.vkc" as
//       "config <line>", and "tmpconfig absent|present".
//   vkvc-end <ip:port> <MAC> <version> [<message>...] [--silent]
//       a scripted terminal end: takes one connection, prints "channel
//       <name>" and "request <hex>", sends the identity (version ended by
//       '#'), each message (the two characters \n become CR LF) and the end
//       of settings (none with --silent), then prints "closed" when the
//       configurator closes.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "errorBox.h"
#include "vkc/tests/support/message_window.h"
#include "misc.h"
#include "vkc/tests/hosts/net_host.h"
#include "vkc/store/pageHooks.h"
#include "vkc/tests/support/root_registry.h"
#include "vkc/links/sessionTerminal.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/links/virtualChannel.h"
#include "vkc/links/vkcMessages.h"

namespace {

std::string narrow(const wchar_t* text) { return wstringToString(wideString(text, text + std::wcslen(text))); }

bool parseEndpoint(const wchar_t* text, unsigned* address, unsigned short* port) {
  const std::string s = narrow(text);
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  const int n = std::atoi(s.c_str() + colon + 1);
  if (n <= 0 || n > 65535) return false;
  *port = static_cast<unsigned short>(n);
  return parseIPv4W(stringToWString(s.substr(0, colon)), address);
}

std::string macText(const unsigned char* mac) {
  char out[18];
  macToText(mac, ':', false, out);
  return out;
}

// The first conversion call only measures and the second fills the buffer. Empty text measures 0,
// so the second call is skipped and the result is empty.
std::string utf8From1251(const std::string& text) {
  const int n = MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wstringToUtf8(wideString(wide.begin(), wide.end()));
}

// Empty lines inside the text are kept, but nothing is printed after a final line break:
// "a\r\n\r\nb\r\n" gives a line for "a", one with the tag alone and one for "b".
void printLines(const char* tag, const std::string& text) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() || end != std::string::npos) hostPrint("%s %s", tag, line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

bool s_answerYes = true;

// Takes the place of the message box through g_messageBoxA, so a question is answered at once and
// the run never waits for a user. "Yes" is IDOK here, not IDYES.
int answerBox(HWND, const char* text, const char*, UINT) {
  printLines("question", utf8From1251(text));
  hostPrint("answer %s", s_answerYes ? "yes" : "no");
  return s_answerYes ? IDOK : IDCANCEL;
}

int sessionCommand(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  unsigned address = 0;
  unsigned short port = 0;
  if (!parseEndpoint(argv[2], &address, &port)) {
    hostPrint("error bad endpoint");
    return 2;
  }
  // Options are checked before the folders are set up, so an unknown one returns 2 with nothing
  // created. When both answers are given, the last one counts.
  for (int i = 3; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--answer=no") == 0)
      s_answerYes = false;
    else if (std::wcscmp(argv[i], L"--answer=yes") == 0)
      s_answerYes = true;
    else
      return 2;
  }
  argumentRegistry registry(absoluteFolder(argv[1]));
  if (!g_velkorDirs.init(registry)) {
    hostPrint("error the data root is not usable");
    return 2;
  }
  CreateDirectoryW(wptr(g_velkorDirs.terminals()), nullptr);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  loadTerminals();
  // The box, the caption hook and the stream channels must all be in place before
  // pollSessionTerminal starts, since the poll and its reply handler use them.
  g_messageBoxA = &answerBox;
  g_pageHooks.setElementText = [](const char* selector, const std::string& text) {
    hostPrint("caption %s %s", selector, text.c_str());
  };
  useStreamVirtualChannels(address, port);

  std::vector<std::string> saved;
  // The handler captures this by reference because the window's handle exists only after the
  // constructor returns. It is set before the poll starts, so the handler finds it filled when the
  // reply arrives.
  HWND target = nullptr;
  messageWindow window([&](UINT message, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
    if (message == WM_SESSION_TERMINAL_REPLY) {
      const auto* reply = reinterpret_cast<const sessionTerminalReply*>(lParam);
      // Printed before the handler runs, so that the identity comes ahead of any question it asks;
      // the reply is not read again after that call.
      hostPrint("identity %s %s", macText(reply->mac).c_str(), reply->version);
      onSessionTerminalReply(target, lParam);
    } else if (message == WM_TERMINAL_SEEN) {
      auto* mac = reinterpret_cast<unsigned char*>(lParam);
      hostPrint("seen %s", macText(mac).c_str());
      // Only the path is kept here, and the file is read after pumping ends. The message hands
      // over a malloc block, so the MAC must be used before the free below.
      saved.push_back(wstringToUtf8(terminalFolderPath(mac)) + "config.vkc");
      std::free(mac);
    } else {
      handled = false;
    }
    return 0;
  });
  target = window.handle();
  pollSessionTerminal(target);
  // Waits at most 20 seconds for the poll, then pumps 100 ms more so that messages posted at its
  // end still reach the handler.
  window.pumpUntil([] { return !sessionTerminalPollPending(); }, 20000);
  window.pumpFor(100);
  for (const std::string& path : saved) {
    const wideString wpath = stringToWString(path);
    HANDLE file = CreateFileW(wptr(wpath), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened adds no "config" lines and does not fail the command.
    if (file == INVALID_HANDLE_VALUE) continue;
    std::string bytes;
    char block[4096];
    DWORD n = 0;
    while (ReadFile(file, block, sizeof block, &n, nullptr) && n > 0) bytes.append(block, n);
    CloseHandle(file);
    wideString text;
    // Skips the first two bytes unchecked, where a UTF-16 file has its byte order mark, then joins
    // pairs low byte first: 41 00 becomes 0x0041. An odd last byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<unsigned short>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    printLines("config", wstringToUtf8(text));
  }
  const wideString tmp = g_velkorDirs.terminals() + stringToWString("tmpconfig.vkc");
  hostPrint("tmpconfig %s", GetFileAttributesW(wptr(tmp)) == INVALID_FILE_ATTRIBUTES ? "absent" : "present");
  return 0;
}

int terminalEndCommand(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  unsigned address = 0;
  unsigned short port = 0;
  if (!parseEndpoint(argv[1], &address, &port)) {
    hostPrint("error bad endpoint");
    return 2;
  }
  MAC mac{};
  const std::string macString = narrow(argv[2]);
  // Six pairs and five separators make 17 characters. The length test comes first so that index 2,
  // the separator handed to load, is known to exist.
  if (macString.size() != 17 || !mac.load(macString.c_str(), macString[2], true)) {
    hostPrint("error bad MAC");
    return 2;
  }
  std::vector<std::string> messages;
  // Built with explicit lengths because the MAC is six raw bytes that may include zeros. Version
  // "5.0.7" gives 1 + 6 + 5 + 1 = 13 bytes.
  messages.push_back(std::string("\x0A", 1) + std::string(reinterpret_cast<const char*>(mac.b), 6) + narrow(argv[3]) +
                     "#");
  bool silent = false;
  for (int i = 4; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--silent") == 0) {
      silent = true;
      continue;
    }
    std::string m = narrow(argv[i]);
    // Each search starts again from the front; it ends because every replacement removes a
    // backslash and adds none.
    for (size_t at; (at = m.find("\\n")) != std::string::npos;) m.replace(at, 2, "\r\n");
    messages.push_back(m);
  }
  // The length 2 keeps the zero byte; without it the string would end after 0x0B.
  if (!silent) messages.push_back(std::string("\x0B\x00", 2));

  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The parsed address is already in network byte order, so only the port goes through htons.
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0) {
    hostPrint("error cannot listen");
    closesocket(listener);
    return 1;
  }
  // Printed once the port accepts connections, so a test can wait for this line before it starts
  // the session side.
  hostPrint("listening");
  streamChannelEnd end;
  if (!end.accept(listener, 60000)) {
    hostPrint("error no connection");
    closesocket(listener);
    return 1;
  }
  hostPrint("channel %s", end.name());
  unsigned char request[64];
  // When nothing is read within 5 seconds the loop does not run, and the "request" line is printed
  // with no hex after it.
  const int n = end.read(request, sizeof request, 5000);
  std::string hex;
  for (int i = 0; i < n; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", request[i]);
    hex += pair;
  }
  hostPrint("request %s", hex.c_str());
  // One write for each message, in the order built: the identity first, the end of settings last.
  for (const std::string& m : messages) end.write(m.data(), static_cast<int>(m.size()));
  // Returns 0 in both cases, so a test must read the printed line to learn whether the
  // configurator closed within 30 seconds.
  hostPrint(end.waitForClose(30000) ? "closed" : "still open");
  closesocket(listener);
  return 0;
}

// Constructing these two objects is what registers the commands; nothing else refers to them.
const hostCommand kSession(L"session", L"<data root> <ip:port> [--answer=yes|no]", &sessionCommand);
const hostCommand kTerminalEnd(L"vkvc-end", L"<ip:port> <MAC aa:bb:cc:dd:ee:ff> <version> [<message>...] [--silent]",
                               &terminalEndCommand);

}  // namespace
