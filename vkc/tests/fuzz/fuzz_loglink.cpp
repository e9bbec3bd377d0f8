// The live-log link of a terminal as the terminal's end could write it: the
// input is the whole stream (hello, then frames), served on 127.0.0.1 by a
// thread of this program to the link's own client, which ends when the
// stream ends.  The link ends with none of its checks or one of them, keeps
// the terminal's texts inside their fields and hands the window one
// well-formed record of this terminal per frame, holding the frame's bytes.
#include <winsock2.h>
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/links/terminalLog.h"
#include "vkc/links/vkcMessages.h"
#include "winstream.h"

namespace {

// The MAC the hellos of the corpus carry.
const unsigned char kMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x01};

// ---- The terminal's end -----------------------------------------------------------------

SOCKET g_listener = INVALID_SOCKET;
unsigned short g_port = 0;
HANDLE g_job = nullptr;    // set when g_stream holds the next stream
HANDLE g_served = nullptr; // set when the stream was sent and closed
std::string g_stream;

DWORD WINAPI serve(void*) {
  for (;;) {
    WaitForSingleObject(g_job, INFINITE);
    SOCKET s = accept(g_listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      size_t sent = 0;
      while (sent < g_stream.size()) {
        const int n = send(s, g_stream.data() + sent, static_cast<int>(g_stream.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(s, SD_SEND);
      // Whatever the link still reads is there; it sends nothing back.
      char drain[256];
      while (recv(s, drain, sizeof drain, 0) > 0) {
      }
      closesocket(s);
    }
    SetEvent(g_served);
  }
}

bool startTerminalEnd() {
  g_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof at;
  if (g_listener == INVALID_SOCKET || bind(g_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(g_listener, 4) != 0 || getsockname(g_listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
    return false;
  g_port = ntohs(at.sin_port);
  g_job = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_served = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &serve, nullptr, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

// ---- What the window gets ----------------------------------------------------------------

int g_seen = 0;
std::vector<std::string> g_texts;  // the texts of the log records, in order

LRESULT onMessage(UINT message, WPARAM, LPARAM lParam) {
  auto* block = reinterpret_cast<unsigned char*>(lParam);
  if (message == WM_TERMINAL_SEEN) {
    ++g_seen;
    if (!block || _msize(block) != 6 || std::memcmp(block, kMAC, 6) != 0) fuzz::fail("WM_TERMINAL_SEEN of another block");
  } else if (message == WM_LOG_RECORD) {
    const size_t size = block ? _msize(block) : 0;
    if (size < static_cast<size_t>(kTerminalLogMessageOverhead) || block[0] != kTerminalLogRecordKind ||
        std::memcmp(block + 1, kMAC, 6) != 0 || block[size - 1] != 0)
      fuzz::fail("a log record of %u bytes is not a kind-2 record of the terminal", static_cast<unsigned>(size));
    else
      g_texts.emplace_back(reinterpret_cast<const char*>(block) + 7, size - kTerminalLogMessageOverhead);
  } else {
    fuzz::fail("message %u from the link", message);
    return 0;
  }
  std::free(block);
  return 0;
}

void prepare() {
  static bool started = false;
  if (!started) {
    started = startTerminalEnd();
    if (!started) fuzz::fail("no terminal end on 127.0.0.1");
  }
  g_terminalLogPort = g_port;
  fuzz::setMessageHandler(onMessage);
}

bool nulWithin(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

void run(const unsigned char* data, size_t size) {
  if (!g_port) return;
  g_stream.assign(reinterpret_cast<const char*>(data), size);
  g_seen = 0;
  g_texts.clear();
  SetEvent(g_job);
  terminalInfo info(htonl(INADDR_LOOPBACK), kMAC, "", "");
  const int fault = terminalLogClient(fuzz::window(), info);
  if (WaitForSingleObject(g_served, 5000) != WAIT_OBJECT_0) fuzz::fail("the terminal end was never reached");

  static const std::set<int> faults = {0,   kLogFaultHelloLength, kLogFaultHelloEmpty, kLogFaultHelloLong,
                                       kLogFaultHelloBody,      kLogFaultVersion,    kLogFaultVersionForm,
                                       kLogFaultHost,           kLogFaultMAC,        kLogFaultOtherMAC,
                                       kLogFaultDHCPServer,     kLogFaultFrameLength, kLogFaultFrameLong,
                                       kLogFaultFrameBody};
  if (!faults.count(fault)) fuzz::fail("the link ended with %d", fault);
  if (!nulWithin(info.version, sizeof info.version) || !nulWithin(info.host, sizeof info.host))
    fuzz::fail("a text of the terminal overran its field");
  // The hello is announced once, before any frame; a refused hello never.
  const bool helloTaken = fault == 0 || fault >= kLogFaultFrameLength;
  if (g_seen != (helloTaken ? 1 : 0)) fuzz::fail("the hello was announced %d times (link ended with %d)", g_seen, fault);
  if (helloTaken && info.version[0] == 0) fuzz::fail("a taken hello left no version");
  if (!helloTaken) {
    if (!g_texts.empty()) fuzz::fail("a refused hello gave log records");
    return;
  }

  // After the hello, each whole frame of type 1 with text is one record of
  // exactly its bytes; each other type one notice; a clean end one more.
  std::vector<std::string> frames;
  size_t at = 4 + fuzz::readU32(data);
  while (at < size) {
    const unsigned char type = data[at++];
    if (size - at < 4) break;
    const uint32_t length = fuzz::readU32(data + at);
    at += 4;
    if (length >= kTerminalLogFrameLimit || size - at < length) break;
    if (type != 1)
      frames.push_back("Unsupported VKC message " + std::to_string(type) + ".");
    else if (length > 0)
      frames.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  const size_t expected = frames.size() + (fault == 0 ? 1 : 0);
  if (g_texts.size() != expected) {
    fuzz::fail("%zu log records for %zu frames (link ended with %d)", g_texts.size(), frames.size(), fault);
    return;
  }
  for (size_t i = 0; i < frames.size(); ++i)
    if (g_texts[i] != frames[i]) fuzz::fail("log record %zu is not its frame", i);
}

const fuzz::registration kEntry({"loglink", prepare, run, 2000, 4096, true});

}  // namespace
