// vksvcstandin: stands in for the system's Windows services (TFTP, DHCP,
// USB/IP initiator) in tests.  Not shipped.
//
//   vksvcstandin [--slots <name>,<name>,...] [--script <file>]
//                [--connect <address>[:<port>]] [--from <address>]
//                [--trigger <n>] [--seconds <n>]
//                [--dhcp-list <address>,...|none] [--dhcp-delay <ms>] [--dhcp-never]
//
// It creates the services' log mailslots (the three real names unless
// --slots gives others), prints "ready", then prints every message it reads
// from them.  A message read from slot n (every slot, or only the one
// --trigger names, counted from 1) runs the script: it connects to the
// listener (127.0.0.1:779 unless --connect says otherwise; from --from when
// given) and works through the script's lines:
//
//   <source> <text>    one record of that source carrying the text (rest of the line)
//   mac <MAC>          a terminal-seen record (source 50) with the six bytes
//   raw <hex bytes>    the bytes as they stand, for malformed records
//   wait <ms>          a pause
//   expect-close <ms>  waits up to ms for the listener to close the connection
//   close              closes the connection
//   # ...              a comment
//
// A connection the script leaves open stays open until the next trigger or
// the end.  The program ends after --seconds (60 unless given).
//
// With a --dhcp option it also stands in for the DHCP service's query: a
// message of any slot that starts with '7' is a request whose rest names
// the reply slot ("\\.\mailslot\VKDHCPReceiver_" and decimal digits, the
// whole request at most 63 bytes; anything else is refused).  It is answered
// with the --dhcp-list addresses as u32 values in network order followed by
// a 0 ("none": the 0 alone), after --dhcp-delay ms (each answer waits on its
// own, so answers to queries that overlap overlap too), or never
// (--dhcp-never).  Such a request never runs the script.
//
// Output, UTF-8 on stdout, one fact a line, flushed at once:
//   slot <n> <name> created|exists|failed
//   ready
//   message <n> <name> <length> <hex bytes>
//   connect <address>:<port> ok|failed <error>
//   sent <count> <what>
//   wait <ms>
//   peer closed | still open
//   closed
//   script error <line number>: <text>
//   dhcp query <reply slot>
//   dhcp answer <reply slot> <bytes> ok|failed
//   dhcp silent <reply slot>
//   dhcp refused <hex bytes>
//   end
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mailslot.h"
#include "vkc/tests/support/test_text.h"
#include "common/text.h"

namespace {

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  // The DHCP answers come from threads of their own: one line at a time.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text < 0x80 ? *text : '?'));
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits; blanks and the separators ':' '-' '.' between
// pairs are skipped.
bool parseHex(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == ':' || c == '-' || c == '.') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int high = hexDigit(c), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

bool parseAddress(const std::string& text, unsigned& address) {
  return parseIPv4W(stringToWString(text), &address);
}

struct options {
  std::vector<std::string> slots = {"\\\\.\\mailslot\\VKFTPLogging", "\\\\.\\mailslot\\VKDHCPLogging",
                                    "\\\\.\\mailslot\\VKUSBIPLogging"};
  std::vector<std::string> script;
  bool hasScript = false;
  unsigned address = htonl(INADDR_LOOPBACK);
  unsigned short port = 779;
  unsigned from = 0;
  int trigger = 0;  // 0: every slot
  int seconds = 60;
  // The DHCP service's query.
  bool dhcp = false;
  bool dhcpNever = false;
  std::string dhcpReply;  // the u32 values and the ending 0
  int dhcpDelay = 0;
};

// "none", or dotted addresses separated by commas: each as the four bytes of
// its network-order u32, then four zero bytes.
bool parseDHCPList(const std::string& text, std::string& reply) {
  reply.clear();
  if (text != "none") {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      unsigned address = 0;
      if (!parseAddress(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), address))
        return false;
      reply.append(reinterpret_cast<const char*>(&address), 4);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  reply.append(4, '\0');
  return true;
}

// The reply slot a request names, or empty when the request is not one:
// '7', the reply prefix, 1 or more digits and nothing else, 63 bytes at most.
std::string dhcpReplySlot(const char* request, unsigned length) {
  static const char kPrefix[] = "\\\\.\\mailslot\\VKDHCPReceiver_";
  const size_t prefix = sizeof kPrefix - 1;
  if (length < 2 + prefix || length > 63 || request[0] != '7') return {};
  const std::string name(request + 1, length - 1);
  if (name.compare(0, prefix, kPrefix) != 0) return {};
  if (name.find_first_not_of("0123456789", prefix) != std::string::npos) return {};
  return name;
}

void answerDHCP(const options& o, const std::string& slot) {
  if (o.dhcpNever) {
    say("dhcp silent %s", slot.c_str());
    return;
  }
  if (o.dhcpDelay > 0) Sleep(static_cast<DWORD>(o.dhcpDelay));
  const bool ok = writeMailslot(slot.c_str(), o.dhcpReply.data(), static_cast<unsigned>(o.dhcpReply.size()));
  say("dhcp answer %s %u %s", slot.c_str(), static_cast<unsigned>(o.dhcpReply.size()), ok ? "ok" : "failed");
}

bool readScript(const std::string& path, std::vector<std::string>& lines) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string all;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) all.append(block, n);
  std::fclose(f);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return true;
}

bool parseOptions(int argc, wchar_t** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring name = argv[i];
    if (name == L"--dhcp-never") {
      o.dhcp = o.dhcpNever = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = narrow(argv[++i]);
    if (name == L"--slots") {
      o.slots.clear();
      size_t start = 0;
      for (;;) {
        size_t comma = value.find(',', start);
        o.slots.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (name == L"--script") {
      if (!readScript(value, o.script)) {
        say("script error 0: cannot read %s", value.c_str());
        return false;
      }
      o.hasScript = true;
    } else if (name == L"--connect") {
      const size_t colon = value.find(':');
      if (!parseAddress(value.substr(0, colon), o.address)) return false;
      if (colon != std::string::npos) o.port = static_cast<unsigned short>(std::atoi(value.c_str() + colon + 1));
    } else if (name == L"--from") {
      if (!parseAddress(value, o.from)) return false;
    } else if (name == L"--trigger") {
      o.trigger = std::atoi(value.c_str());
    } else if (name == L"--seconds") {
      o.seconds = std::atoi(value.c_str());
    } else if (name == L"--dhcp-list") {
      if (!parseDHCPList(value, o.dhcpReply)) return false;
      o.dhcp = true;
    } else if (name == L"--dhcp-delay") {
      o.dhcpDelay = std::atoi(value.c_str());
      o.dhcp = true;
    } else {
      return false;
    }
  }
  return true;
}

class scriptRunner {
 public:
  explicit scriptRunner(const options& o) : m_options(o) {}
  ~scriptRunner() { closeConnection(false); }

  void run() {
    closeConnection(false);
    if (!connect()) return;
    int number = 0;
    for (const std::string& line : m_options.script) {
      ++number;
      if (line.empty() || line[0] == '#') continue;
      if (!step(line)) say("script error %d: %s", number, line.c_str());
    }
  }

 private:
  bool connect() {
    char where[32];
    std::snprintf(where, sizeof where, "%s:%u", ipToText(m_options.address), m_options.port);
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bool ok = m_socket != INVALID_SOCKET;
    if (ok && m_options.from) {
      a.sin_addr.s_addr = m_options.from;
      ok = bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (ok) {
      a.sin_addr.s_addr = m_options.address;
      a.sin_port = htons(m_options.port);
      ok = ::connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (!ok) {
      say("connect %s failed %d", where, WSAGetLastError());
      closeConnection(false);
      return false;
    }
    say("connect %s ok", where);
    return true;
  }

  void closeConnection(bool tell) {
    if (m_socket == INVALID_SOCKET) return;
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    if (tell) say("closed");
  }

  bool sendBytes(const std::string& bytes, const char* what) {
    if (m_socket == INVALID_SOCKET) return false;
    int done = 0;
    while (done < static_cast<int>(bytes.size())) {
      const int n = ::send(m_socket, bytes.data() + done, static_cast<int>(bytes.size()) - done, 0);
      if (n <= 0) {
        say("send failed %d", WSAGetLastError());
        return true;
      }
      done += n;
    }
    say("sent %d %s", done, what);
    return true;
  }

  static std::string record(unsigned source, const std::string& body) {
    const size_t length = body.size() + 4;
    std::string r;
    r.push_back(static_cast<char>(length & 0xFF));
    r.push_back(static_cast<char>((length >> 8) & 0xFF));
    r.push_back(static_cast<char>(source & 0xFF));
    r.push_back(static_cast<char>((source >> 8) & 0xFF));
    return r + body;
  }

  void expectClose(int ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket, &readable);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    char byte;
    if (select(0, &readable, nullptr, nullptr, &wait) == 1 && recv(m_socket, &byte, 1, 0) <= 0)
      say("peer closed");
    else
      say("still open");
  }

  bool step(const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    std::string bytes;
    if (word == "close") {
      closeConnection(true);
      return true;
    }
    if (word == "wait") {
      say("wait %d", std::atoi(rest.c_str()));
      Sleep(static_cast<DWORD>(std::atoi(rest.c_str())));
      return true;
    }
    if (m_socket == INVALID_SOCKET) return false;
    if (word == "expect-close") {
      expectClose(std::atoi(rest.c_str()));
      return true;
    }
    if (word == "mac") {
      if (!parseHex(rest, bytes) || bytes.size() != 6) return false;
      return sendBytes(record(50, bytes), "mac");
    }
    if (word == "raw") {
      if (!parseHex(rest, bytes)) return false;
      return sendBytes(bytes, "raw");
    }
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
    return sendBytes(record(static_cast<unsigned>(std::atoi(word.c_str())), rest), "record");
  }

  const options& m_options;
  SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: vksvcstandin [--slots <name>,...] [--script <file>] [--connect <address>[:<port>]]\n"
                 "                    [--from <address>] [--trigger <n>] [--seconds <n>]\n"
                 "                    [--dhcp-list <address>,...|none] [--dhcp-delay <ms>] [--dhcp-never]\n");
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;

  // A short read time-out lets one thread take turns over all the slots.
  std::vector<HANDLE> slots;
  for (size_t i = 0; i < o.slots.size(); ++i) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const int made = createMailslot(o.slots[i].c_str(), h, 20);
    say("slot %d %s %s", static_cast<int>(i + 1), o.slots[i].c_str(), made == 1 ? "created" : made == 0 ? "exists" : "failed");
    slots.push_back(h);
  }
  say("ready");

  scriptRunner runner(o);
  // Each DHCP answer on a thread of its own, joined at the end, never
  // detached: a thread of this runtime (winpthreads) detached as it starts
  // now and then reuses the record of one that ends meanwhile and starts
  // without its function or its argument.  On two busy cores about one in
  // sixty did: it never ran, and its query went unanswered, or it read its
  // null argument and the stand-in crashed.
  std::vector<std::thread> answers;
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(o.seconds) * 1000;
  static char buffer[65536 + 1];
  while (GetTickCount64() < end) {
    bool any = false;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == INVALID_HANDLE_VALUE) continue;
      any = true;
      unsigned count = 0;
      const mailslotRead result = readMailslotMessage(slots[i], buffer, sizeof buffer, count);
      if (result != mailslotRead::message && result != mailslotRead::dropped) continue;
      say("message %d %s %u %s", static_cast<int>(i + 1), o.slots[i].c_str(), count,
          hexOf(reinterpret_cast<const unsigned char*>(buffer), count).c_str());
      if (o.dhcp && result == mailslotRead::message && count > 0 && buffer[0] == '7') {
        const std::string slot = dhcpReplySlot(buffer, count);
        if (slot.empty()) {
          say("dhcp refused %s", hexOf(reinterpret_cast<const unsigned char*>(buffer), count).c_str());
        } else {
          say("dhcp query %s", slot.c_str());
          answers.emplace_back(answerDHCP, std::cref(o), slot);
        }
        continue;
      }
      if (o.hasScript && (o.trigger == 0 || o.trigger == static_cast<int>(i + 1))) runner.run();
    }
    if (!any) Sleep(20);
  }
  for (std::thread& answer : answers) answer.join();
  for (HANDLE h : slots)
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  say("end");
  WSACleanup();
  return 0;
}
