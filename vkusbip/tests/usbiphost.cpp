// usbiphost: runs imports outside the service, one thread per bus id,
// against one terminal, on the in-process bus or on the system's bus
// driver, and prints one fact per line (UTF-8, flushed):
//
//   log <line>               a line of the service log (as it is logged)
//   plugin <port> <hex>      a plug-in record the bus received
//   reply <port> <hex>       a reply written to the bus, in order per port
//   result <busid> ok|failed what the import's run gave
//   done                     every import ended
//
//   usbiphost [options] <terminal address> <bus id>...
//     --bus fake|driver|system  the in-process bus (default), the system's
//                         bus with the driver stand-in's test control, or
//                         the system's bus alone
//     --script <file>     lines "inject <port> <hex>", "wait <port> <count>"
//                         (replies written on the port; a guard of 10 s,
//                         scaled by VK_TEST_TIME_SCALE),
//                         "sleep <ms>" and "bench <port> <count> <length>"
//                         (count bulk IN requests of length bytes at once,
//                         then "bench <ms>" when all are answered; replies
//                         are counted, not kept), run while the imports run
//     --bare <count> <length>  no import: the same requests and replies
//                         straight over one connection to the address's
//                         port 3240, then "bare <ms>"
//     --batched           with --bare: the requests sent in groups as the
//                         pump sends what the bus gives in a row, the
//                         replies received as large pieces as come
//     --at-once           queued requests complete the bus read call itself
//     --in-turn           the imports one after another, each on a thread
//                         of its own started when the one before ended
//     --timing <list ms> <import ms> <reply ms>  the import's bounds on a
//                         silent terminal (usbipTiming)
//     --map-delay <ms>    time between reading the port map and answering
//     --map-bytes <n>     the count the port-map call claims
//     --used <port>       a port some other device holds
//     --open-fail <step>  the step at which finding the bus fails
//   usbiphost --hold      prints "holding" and runs until killed: while it
//                         runs the Wine server, and so the winedevice that
//                         hosts the bus driver stand-in, stay up
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_vbus.h"
#include "test_time.h"
#include "vkusbip/usbip.h"
#include "usbip_logsink.h"
#include "vbus_control.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool unhex(const std::string& text, std::string& bytes) {
  if (text.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    const long v = std::strtol(pair, &end, 16);
    if (*end) return false;
    bytes.push_back(static_cast<char>(v));
  }
  return true;
}

void fact(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What the script and the report need of a bus, in-process or driver.
class testBus {
 public:
  virtual ~testBus() = default;
  virtual vbusOps& ops() = 0;
  virtual bool inject(int port, const std::string& request) = 0;
  virtual bool waitReplies(int port, size_t count, int ms) = 0;
  virtual std::vector<std::pair<int, std::string>> plugins() = 0;
  virtual std::vector<std::string> replies(int port) = 0;
};

class fakeTestBus : public testBus {
 public:
  fakeVbus bus;
  vbusOps& ops() override { return bus; }
  bool inject(int port, const std::string& request) override {
    bus.inject(port, request);
    return true;
  }
  bool waitReplies(int port, size_t count, int ms) override { return bus.waitReplies(port, count, ms); }
  std::vector<std::pair<int, std::string>> plugins() override {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& p : bus.plugins()) out.emplace_back(p.port, p.bytes);
    return out;
  }
  std::vector<std::string> replies(int port) override { return bus.replies(port); }
};

// The system's bus without a test control: what finding it gives.
class systemTestBus : public testBus {
 public:
  vbusOps& ops() override { return vbusSystem(); }
  bool inject(int, const std::string&) override { return false; }
  bool waitReplies(int, size_t, int) override { return false; }
  std::vector<std::pair<int, std::string>> plugins() override { return {}; }
  std::vector<std::string> replies(int) override { return {}; }
};

class driverTestBus : public testBus {
 public:
  vbusOps& ops() override { return vbusSystem(); }
  bool inject(int port, const std::string& request) override { return control.inject(port, request); }
  bool waitReplies(int port, size_t count, int ms) override {
    const long long end = vktest::steadyMs() + ms;
    while (control.replies(port).size() < count) {
      if (vktest::steadyMs() >= end) return control.replies(port).size() >= count;
      Sleep(20);
    }
    return true;
  }
  std::vector<std::pair<int, std::string>> plugins() override { return control.plugins(); }
  std::vector<std::string> replies(int port) override { return control.replies(port); }
  vbusControl control;
};

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A bulk IN request of length bytes, as the bus hands it over.
std::string bulkIn(std::uint32_t seqnum, std::uint32_t length) {
  return be32(1) + be32(seqnum) + be32(0x10002) + be32(1) + be32(1) + be32(0) + be32(length) + be32(0) +
         be32(0xFFFFFFFF) + be32(0) + std::string(8, '\0');
}

void runScript(testBus& bus, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    fact("script-error cannot open " + path);
    return;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "inject") {
      int port = 0;
      std::string text, bytes;
      words >> port >> text;
      if (!unhex(text, bytes) || !bus.inject(port, bytes)) fact("script-error " + line.substr(0, 60));
    } else if (verb == "wait") {
      int port = 0;
      size_t count = 0;
      words >> port >> count;
      if (!bus.waitReplies(port, count, static_cast<int>(vktest::guardMs(10000)))) fact("script-timeout " + line);
    } else if (verb == "bench") {
      int port = 0, count = 0, length = 0;
      words >> port >> count >> length;
      const ULONGLONG start = GetTickCount64();
      for (int i = 1; i <= count; ++i)
        bus.inject(port, bulkIn(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(length)));
      if (!bus.waitReplies(port, static_cast<size_t>(count), 600000)) fact("script-timeout " + line);
      fact("bench " + std::to_string(GetTickCount64() - start));
    } else if (verb == "sleep") {
      int ms = 0;
      words >> ms;
      Sleep(static_cast<DWORD>(ms));
    } else if (!verb.empty()) {
      fact("script-error " + line.substr(0, 60));
    }
  }
}

// The same bytes without the pump: one thread sends the requests, this one
// takes the replies.  Batched, with as few calls as the pump makes at its
// best: the requests in groups of the pump's batch, the replies in pieces of
// up to the pump's buffer.
int bare(unsigned terminal, int count, int length, bool batched) {
  win::streamTCP link;
  if (!link.connect(terminal, usbip_context::kPort)) return 1;
  const ULONGLONG start = GetTickCount64();
  std::thread sender([&] {
    if (batched) {
      std::string group;
      for (int i = 1; i <= count; ++i) {
        group += bulkIn(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(length));
        if (i < count && group.size() < static_cast<size_t>(usbip_context::kBatchBytes)) continue;
        if (!link.send(group.data(), static_cast<int>(group.size()))) return;
        group.clear();
      }
      return;
    }
    for (int i = 1; i <= count; ++i) {
      const std::string request = bulkIn(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(length));
      if (!link.send(request.data(), static_cast<int>(request.size()))) return;
    }
  });
  const long long replySize = usbip_context::kHeaderSize + length;
  int got = 0;
  if (batched) {
    std::vector<char> piece(usbip_context::kBufferSize);
    long long bytes = 0;
    while (bytes < replySize * count) {
      const int n = ::recv(link.getFD(), piece.data(), static_cast<int>(piece.size()), 0);
      if (n <= 0) break;
      bytes += n;
    }
    got = static_cast<int>(bytes / replySize);
  } else {
    std::vector<char> reply(replySize);
    while (got < count && link.recv(reply.data(), static_cast<int>(reply.size()))) ++got;
  }
  sender.join();
  fact("bare " + std::to_string(GetTickCount64() - start) + (got == count ? "" : " incomplete"));
  return got == count ? 0 : 1;
}

bool scriptBenches(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("bench ", 0) == 0) return true;
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: usbiphost [--bus fake|driver] [--script file] [options] <address> <busid>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string busKind = "fake", script;
  bool atOnce = false, inTurn = false, hold = false, batched = false;
  int mapDelay = 0, mapBytes = kVbusPorts, openFail = 0, bareCount = 0, bareLength = 0;
  std::vector<int> used;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--bus" && (v = value()))
      busKind = v;
    else if (a == "--script" && (v = value()))
      script = v;
    else if (a == "--at-once")
      atOnce = true;
    else if (a == "--in-turn")
      inTurn = true;
    else if (a == "--hold")
      hold = true;
    else if (a == "--batched")
      batched = true;
    else if (a == "--timing" && i + 3 < argc) {
      g_usbipTiming.listMs = std::atoi(argv[++i]);
      g_usbipTiming.importMs = std::atoi(argv[++i]);
      g_usbipTiming.replyMs = std::atoi(argv[++i]);
    } else if (a == "--map-delay" && (v = value()))
      mapDelay = std::atoi(v);
    else if (a == "--map-bytes" && (v = value()))
      mapBytes = std::atoi(v);
    else if (a == "--used" && (v = value()))
      used.push_back(std::atoi(v));
    else if (a == "--open-fail" && (v = value()))
      openFail = std::atoi(v);
    else if (a == "--bare" && i + 2 < argc) {
      bareCount = std::atoi(argv[++i]);
      bareLength = std::atoi(argv[++i]);
    } else if (a.rfind("--", 0) == 0)
      return usage();
    else
      positional.push_back(a);
  }
  if (hold) {
    fact("holding");
    Sleep(INFINITE);
    return 0;
  }
  if (positional.empty() || (positional.size() < 2 && !bareCount)) return usage();
  const unsigned terminal = inet_addr(positional[0].c_str());
  if (terminal == INADDR_NONE) return usage();

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  logSinkStart(true);
  if (bareCount) return bare(terminal, bareCount, bareLength, batched);

  std::unique_ptr<testBus> bus;
  if (busKind == "fake") {
    auto fake = std::make_unique<fakeTestBus>();
    fake->bus.readsCompleteAtOnce = atOnce;
    fake->bus.portMapDelayMs = mapDelay;
    fake->bus.portMapBytes = mapBytes;
    fake->bus.failOpenAt = openFail;
    fake->bus.keepReplies = script.empty() || !scriptBenches(script);
    for (int port : used) fake->bus.setPortUsed(port, true);
    bus = std::move(fake);
  } else if (busKind == "system") {
    bus = std::make_unique<systemTestBus>();
  } else if (busKind == "driver") {
    auto driver = std::make_unique<driverTestBus>();
    if (!driver->control.open()) {
      fact("driver-error the bus stand-in's control cannot be opened: CreateFileW error " +
           std::to_string(GetLastError()));
      return 4;
    }
    if (!driver->control.reset()) {
      fact("driver-error the bus stand-in's control cannot be reset: DeviceIoControl error " +
           std::to_string(GetLastError()));
      return 4;
    }
    for (int port : used) driver->control.setPortUsed(port, true);
    bus = std::move(driver);
  } else {
    return usage();
  }

  std::vector<std::thread> imports;
  std::vector<std::string> results(positional.size() - 1);
  auto startImport = [&](size_t i) {
    imports.emplace_back([&, i] {
      usbip_context context(positional[i].c_str(), terminal, bus->ops());
      results[i - 1] = context.run() ? "ok" : "failed";
    });
  };
  if (!inTurn)
    for (size_t i = 1; i < positional.size(); ++i) startImport(i);
  std::thread driverThread;
  if (!script.empty()) driverThread = std::thread([&] { runScript(*bus, script); });
  if (inTurn)
    for (size_t i = 1; i < positional.size(); ++i) {
      startImport(i);
      imports.back().join();
    }
  for (std::thread& t : imports)
    if (t.joinable()) t.join();
  if (driverThread.joinable()) driverThread.join();

  std::vector<int> ports;
  for (const auto& [port, bytes] : bus->plugins()) {
    fact("plugin " + std::to_string(port) + " " + hex(bytes));
    ports.push_back(port);
  }
  for (int port : ports)
    for (const std::string& reply : bus->replies(port)) fact("reply " + std::to_string(port) + " " + hex(reply));
  for (size_t i = 1; i < positional.size(); ++i) fact("result " + positional[i] + " " + results[i - 1]);
  fact("done");
  WSACleanup();
  return 0;
}
