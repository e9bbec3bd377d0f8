// A service-log connection as a local program could write it: the input is
// the whole stream of records, read by the listener's reader on this thread
// from a connection on 127.0.0.1.  The reader hands the window exactly the
// records the stream frames, each a well-formed kind-1 record, and ends
// with one closing line that says why.
#include <winsock2.h>
#include <windows.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/links/logListener.h"
#include "vkc/links/vkcMessages.h"

namespace {

SOCKET g_listener = INVALID_SOCKET;
sockaddr_in g_at{};

struct received {
  int lines = 0;   // kind-1 records
  int seen = 0;    // WM_TERMINAL_SEEN blocks
  std::string last;
  unsigned lastSource = 0;
};
received g_got;

LRESULT onMessage(UINT message, WPARAM, LPARAM lParam) {
  auto* block = reinterpret_cast<unsigned char*>(lParam);
  const size_t size = block ? _msize(block) : 0;
  if (message == WM_TERMINAL_SEEN) {
    ++g_got.seen;
    if (size != 6) fuzz::fail("WM_TERMINAL_SEEN with a block of %u bytes", static_cast<unsigned>(size));
  } else if (message == WM_LOG_RECORD) {
    ++g_got.lines;
    if (size < static_cast<size_t>(kServiceLogMessageOverhead) || block[0] != kServiceLogRecordKind ||
        block[size - 1] != 0) {
      fuzz::fail("a log record of %u bytes is not a kind-1 record", static_cast<unsigned>(size));
    } else {
      unsigned address = 0;
      std::memcpy(&address, block + 2, 4);
      if (address != htonl(INADDR_LOOPBACK)) fuzz::fail("a record names the peer %08x", address);
      if (size - kServiceLogMessageOverhead > kServiceLogRecordMax - kServiceLogRecordMin)
        fuzz::fail("a record of %u text bytes", static_cast<unsigned>(size - kServiceLogMessageOverhead));
      g_got.last.assign(reinterpret_cast<const char*>(block) + 6, size - kServiceLogMessageOverhead);
      g_got.lastSource = block[1];
    }
  } else {
    fuzz::fail("message %u from the reader", message);
    return 0;
  }
  std::free(block);
  return 0;
}

void prepare() {
  if (g_listener == INVALID_SOCKET) {
    g_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    g_at.sin_family = AF_INET;
    g_at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof g_at;
    if (bind(g_listener, reinterpret_cast<sockaddr*>(&g_at), sizeof g_at) != 0 || listen(g_listener, 4) != 0 ||
        getsockname(g_listener, reinterpret_cast<sockaddr*>(&g_at), &size) != 0) {
      closesocket(g_listener);
      g_listener = INVALID_SOCKET;
    }
  }
  fuzz::setMessageHandler(onMessage);
}

// What the stream holds, read by the rules of the record: the lines and
// seen-blocks it frames and the closing line's fault (0: a clean end) and
// source.
struct expected {
  int lines = 0, seen = 0, fault = 0;
  bool hasSource = false;
  unsigned source = 0;
};

expected frame(const unsigned char* data, size_t size) {
  expected e;
  size_t at = 0;
  for (;;) {
    if (size - at < 2) break;  // the peer closed (mid-header too)
    const unsigned length = data[at] | data[at + 1] << 8;
    at += 2;
    if (length < kServiceLogRecordMin || length > kServiceLogRecordMax) {
      e.fault = kFaultLength;
      break;
    }
    if (size - at < 2) {
      e.fault = kFaultSource;
      break;
    }
    const unsigned source = data[at] | data[at + 1] << 8;
    at += 2;
    if (source == kSourceTerminalSeen) {
      if (length != kTerminalSeenRecordLength) {
        e.fault = kFaultSeenLength;
        break;
      }
      if (size - at < 6) {
        e.fault = kFaultMAC;
        break;
      }
      at += 6;
      ++e.seen;
      continue;
    }
    if (!e.hasSource) {
      e.hasSource = true;
      e.source = source;
    } else if (source != e.source) {
      e.fault = kFaultSourceChanged;
      break;
    }
    if (size - at < length - kServiceLogRecordMin) {
      e.fault = kFaultText;
      break;
    }
    at += length - kServiceLogRecordMin;
    ++e.lines;
  }
  return e;
}

void run(const unsigned char* data, size_t size) {
  if (g_listener == INVALID_SOCKET) {
    fuzz::fail("no listener on 127.0.0.1");
    return;
  }
  SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (peer == INVALID_SOCKET || connect(peer, reinterpret_cast<sockaddr*>(&g_at), sizeof g_at) != 0) {
    fuzz::fail("no connection to 127.0.0.1");
    if (peer != INVALID_SOCKET) closesocket(peer);
    return;
  }
  sockaddr_in from{};
  int fromSize = sizeof from;
  SOCKET accepted = accept(g_listener, reinterpret_cast<sockaddr*>(&from), &fromSize);
  size_t sent = 0;
  while (sent < size) {
    const int n = send(peer, reinterpret_cast<const char*>(data) + sent, static_cast<int>(size - sent), 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(peer, SD_SEND);

  // The reader gives back a place among the open connections that no accept
  // loop took here; that count is looked at by nothing in this program.
  auto* connection = new serviceLogConnectionArgs;
  connection->window = fuzz::window();
  connection->stream.setFD(accepted);
  connection->address = from.sin_addr.s_addr;
  g_got = received();
  serviceLogConnection(connection);
  closesocket(peer);

  const expected e = frame(data, size);
  if (g_got.seen != e.seen) fuzz::fail("%d seen-blocks for %d in the stream", g_got.seen, e.seen);
  // Every framed line, then the closing line.
  if (g_got.lines != e.lines + 1) fuzz::fail("%d records for %d framed lines and the closing one", g_got.lines, e.lines);
  char closing[96];
  if (e.fault)
    std::snprintf(closing, sizeof closing, "VKCENTER: Internal error in %s:%d.", kServiceLogFaultFile, e.fault);
  else
    std::snprintf(closing, sizeof closing, "Connection closed.");
  if (g_got.last != closing)
    fuzz::fail("closing line \"%s\", expected \"%s\"", g_got.last.c_str(), closing);
  if (g_got.lastSource != (e.hasSource ? e.source & 0xFF : kNoServiceLogSource))
    fuzz::fail("closing line of source %u", g_got.lastSource);
}

const fuzz::registration kEntry({"servicelog", prepare, run, 3000, 4096, false});

}  // namespace
