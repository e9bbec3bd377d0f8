// The link speed test over the real main window: the configurator's end
// measures against a scripted terminal end reached through the channel's
// stream form, its 30 s and 60 s loops running on a virtual clock that the
// channel's calls advance; the result's arithmetic on its own.
#include "vkc/tests/window/main_fixture.h"

#include <atomic>
#include <thread>

#include "vkc/tools/toolSpeedTest.h"
#include "velkorDirs.h"
#include "vkc/links/virtualChannel.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"
#include "test_time.h"

namespace {

// The virtual clock: every write takes 10 ms, a read that finds nothing
// takes the whole time it was allowed, a read that finds a message none.
std::atomic<ULONGLONG> g_clock{0};
ULONGLONG virtualTicks() { return g_clock.load(); }

// The configurator reads only after its end message, and the scripted end
// writes only once it has taken all 3000 data messages: over loopback most
// of them are still in the socket's buffers when the configurator starts
// waiting for the report, and draining them under load may outlast the
// channel's read time-outs.  So a read starts only once the scripted end
// has written all it ever will (or given up), and the system's own
// time-outs never race the test's peer; a read that then finds nothing
// waits only a moment in real time, the whole time it was allowed on the
// virtual clock.
constexpr DWORD kRealReadWait = 300;
std::atomic<bool> g_peerDone{false};
// Guards against a scripted end that never finishes draining the data.
constexpr long long kPeerGuardMs = 30000;

class clockedChannel : public virtualChannel {
 public:
  explicit clockedChannel(virtualChannel* inner) : m_inner(inner) {}
  ~clockedChannel() override { delete m_inner; }
  int write(const void* bytes, int count) override {
    g_clock += 10;
    return m_inner->write(bytes, count);
  }
  int read(void* buffer, int size, DWORD timeoutMs) override {
    if (!vktest::waitUntil([] { return g_peerDone.load(); }, kPeerGuardMs)) return -1;
    const int n = m_inner->read(buffer, size, timeoutMs > kRealReadWait ? kRealReadWait : timeoutMs);
    if (n < 0) g_clock += timeoutMs;
    return n;
  }
  bool close() override { return m_inner->close(); }

 private:
  virtualChannel* m_inner;
};

unsigned short g_peerPort = 0;
DWORD g_windowThread = 0;
// Only the speed test's channel reaches the scripted end: the window's
// watch of the session's terminal opens the same channel on a worker.
virtualChannel* openClocked(const char* name) {
  if (GetCurrentThreadId() != g_windowThread) return nullptr;
  virtualChannel* inner = openStreamVirtualChannel(htonl(INADDR_LOOPBACK), g_peerPort, name);
  return inner ? new clockedChannel(inner) : nullptr;
}

std::string message(uint8_t code, const std::string& payload, int lengthField = -1) {
  const int length = lengthField < 0 ? static_cast<int>(payload.size()) : lengthField;
  std::string m = {static_cast<char>(code), 0, static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  return m + payload;
}

// What the terminal end does once the server's phase has ended: the
// messages it sends, in order.
struct peerScript {
  const char* name;
  std::vector<std::string> messages;
};

// What the terminal end saw of the server's phase.
struct peerSeen {
  std::string channel;
  int starts = 0, data = 0, ends = 0, malformed = 0;
};

// The terminal end on a plain blocking socket: the channel's stream form,
// one frame (u16 LE length, bytes) per message, the channel's name first.
class peerLink {
 public:
  explicit peerLink(SOCKET listener) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    // Guards against a configurator that never connects or goes silent.
    const long long guard = vktest::guardMs(30000);
    timeval wait{static_cast<long>(guard / 1000), static_cast<long>(guard % 1000 * 1000)};
    if (select(0, &set, nullptr, nullptr, &wait) != 1) return;
    m_socket = accept(listener, nullptr, nullptr);
    DWORD timeout = static_cast<DWORD>(guard);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  }
  ~peerLink() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  }
  // One message, or false when the link ended or nothing came in time.
  bool read(std::string& message) {
    unsigned char header[2];
    if (!receive(reinterpret_cast<char*>(header), 2)) return false;
    message.resize(header[0] | header[1] << 8);
    return message.empty() || receive(message.data(), static_cast<int>(message.size()));
  }
  bool write(const std::string& message) {
    const std::string frame = std::string{static_cast<char>(message.size() & 0xFF), static_cast<char>(message.size() >> 8)} + message;
    return send(m_socket, frame.data(), static_cast<int>(frame.size()), 0) == static_cast<int>(frame.size());
  }
  // True once the other side has closed (what it still sends is dropped).
  bool waitForClose() {
    char scratch[4096];
    for (;;) {
      const int n = recv(m_socket, scratch, sizeof scratch, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  bool receive(char* into, int count) {
    while (count > 0) {
      const int n = recv(m_socket, into, count, 0);
      if (n <= 0) return false;
      into += n;
      count -= n;
    }
    return true;
  }
  SOCKET m_socket = INVALID_SOCKET;
};

void runPeer(SOCKET listener, const peerScript* script, peerSeen* seen) {
  // However the script ends, the configurator's reads go on at once.
  struct doneOnReturn {
    ~doneOnReturn() { g_peerDone = true; }
  } done;
  peerLink link(listener);
  std::string m;
  if (!link.read(m)) return;
  seen->channel = m;
  while (link.read(m)) {
    const int length = m.size() >= 4 ? static_cast<unsigned char>(m[2]) | static_cast<unsigned char>(m[3]) << 8 : -1;
    if (m.size() == 4 && m[0] == kSpeedTestStart && length == 0) ++seen->starts;
    else if (m.size() == 1504 && m[0] == kSpeedTestData && m[1] == 0 && length == 1500) ++seen->data;
    else if (m.size() == 4 && m[0] == kSpeedTestEnd && length == 0) {
      ++seen->ends;
      break;
    } else {
      ++seen->malformed;
    }
  }
  for (const std::string& message : script->messages) link.write(message);
  g_peerDone = true;
  // The server closes its end when it is done (or, without a report, keeps
  // it until the test closes it).
  link.waitForClose();
}

std::string vkcLog() { return readBytes(g_velkorDirs.logs() + wide("vkc.log")); }

}  // namespace

class SpeedTest : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    g_currentTool = 0;
    g_clock = 0;
    g_speedTestTicks = virtualTicks;
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(m_listener, 4), 0);
    int size = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size);
    g_peerPort = ntohs(a.sin_port);
    g_windowThread = GetCurrentThreadId();
    g_virtualChannelOpen = openClocked;
  }
  void TearDown() override {
    virtualChannelClose(g_speedTestChannel);
    g_virtualChannelOpen = openSessionVirtualChannel;
    g_speedTestTicks = GetTickCount64;
    closesocket(m_listener);
    MainWindow::TearDown();
  }

  void openSpeedPage() {
    openWindow();
    click("button#tools");
    click("table#utility_list tr#speed");
    ASSERT_EQ(g_currentTool, 11);
  }

  SOCKET m_listener = INVALID_SOCKET;
};

// Every way the terminal's end may answer, against what the page shows,
// the box, and the lines of vkc.log.  The server's phase is always the
// same on the virtual clock: 3000 data messages in exactly 30 s.
TEST_F(SpeedTest, ScriptedTerminalEnds) {
  const std::string data(1500, 'd');
  const std::string report = message(kSpeedTestReport, "4394 kb <ok>");
  const std::string start = message(kSpeedTestStart, ""), end = message(kSpeedTestEnd, "");
  const std::string sent = "Сервер послал: 4394.00 kbПрошло времени: 30.00 секТерминал получил: 4394 kb <ok>"
                           "Скорость RDP: 146.48 kbps";
  const std::string none = "Сообщения от терминала не были получены.Невозможно измерить скорость канала передачи "
                           "данных от терминала серверу.";
  struct scriptCase {
    peerScript script;
    bool box;
    std::vector<std::string> shown;  // in the result's text, in order
    std::vector<std::string> logged;
  } cases[] = {
      // Ten messages with start and end inside one tick: 0 ms counts as 1.
      {{"normal", {report, start, message(kSpeedTestData, data), message(kSpeedTestData, data), end}},
       false,
       {sent, "Скорость обратного канала передачи данных от терминала серверу:",
        "Прошло времени: 0.00 секСервер получил: 2.00 kbСкорость RDP: 2929.68 kbps"},
       {}},
      {{"no report", {}}, true, {}, {}},
      {{"report without start", {report}}, false, {sent, none}, {}},
      {{"start without end", {report, start, message(kSpeedTestData, data)}}, false, {sent, none}, {}},
      {{"1504 bytes saying 1499", {report, start, message(kSpeedTestData, data, 1499), message(kSpeedTestData, data), end}},
       false,
       {sent, "Сервер получил: 1.00 kb"},
       {"Incorrect message length 1499\r\n"}},
      {{"code 9", {report, start, message(9, ""), message(kSpeedTestData, data), end}},
       false,
       {sent, "Сервер получил: 1.00 kb"},
       {"Incorrect message code 9\r\n"}},
  };
  openSpeedPage();
  for (const scriptCase& c : cases) {
    SCOPED_TRACE(c.script.name);
    g_boxes.clear();
    g_clock = 0;
    mainElement("p#result").set_html("old");
    const size_t logBefore = vkcLog().size();
    peerSeen seen;
    g_peerDone = false;
    std::thread peer(runPeer, m_listener, &c.script, &seen);
    click("button#startMeasure");
    if (c.box) virtualChannelClose(g_speedTestChannel);
    peer.join();
    EXPECT_EQ(seen.channel, "VKVC");
    EXPECT_EQ(seen.starts, 1);
    EXPECT_EQ(seen.data, 3000);
    EXPECT_EQ(seen.ends, 1);
    EXPECT_EQ(seen.malformed, 0);
    EXPECT_EQ(boxTexts(), c.box ? "[Ошибка] Для измерения скорости конфигуратор надо запустить на терминале.\n" : "");
    std::string shown = textOf("p#result");
    for (char& ch : shown)
      if (ch == '\n' || ch == '\r') ch = ' ';
    if (c.shown.empty()) {
      EXPECT_EQ(shown, "");
    }
    size_t at = 0;
    for (const std::string& part : c.shown) {
      const size_t found = shown.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin: " << shown;
      if (found != std::string::npos) at = found + part.size();
    }
    const std::string logged = vkcLog().substr(logBefore);
    std::string expectedLog;
    for (const std::string& line : c.logged) expectedLog += line;
    EXPECT_EQ(logged, expectedLog);
    EXPECT_EQ(g_speedTestChannel, nullptr);
    if (std::string(c.script.name) == "normal") {
      RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      pump();
      const screen::Image image = screen::capture(g_mainWindow);
      EXPECT_TRUE(screen::save(image, "tool_speed_result"));
      const auto faults = toolPageFaults(image, {"button#startMeasure", "p#result"});
      EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
    }
  }
}

// Without a remote-desktop session (Wine's channels are stubs) the box comes
// at once and the page stays empty.
TEST_F(SpeedTest, NoChannelGivesTheBoxAtOnce) {
  // At once: no channel opens, so no read waits.  A measurement that waited
  // for a read would take its whole time-out; one that waits for nothing
  // gives its box within half of it, a guard (scaled).  Seen within 30 ms
  // on two busy cores.
  constexpr long long kAtOnceMs = kVirtualChannelReadTimeout / 2;
  static int asked, opened;
  asked = opened = 0;
  g_virtualChannelOpen = [](const char* name) {
    ++asked;
    virtualChannel* channel = openSessionVirtualChannel(name);
    if (channel) ++opened;
    return channel;
  };
  g_speedTestTicks = GetTickCount64;
  openSpeedPage();
  EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Тест скорости RDP");
  EXPECT_EQ(textOf("button#startMeasure"), "Начать тест");
  // The click runs the measurement on this thread: another watches for
  // its box, which comes within a guard or never at once.
  const int shownBefore = g_boxesShown;
  bool boxAtOnce = false;
  std::thread watch(
      [&] { boxAtOnce = vktest::waitUntil([&] { return g_boxesShown > shownBefore; }, kAtOnceMs, 5); });
  click("button#startMeasure");
  watch.join();
  EXPECT_GE(asked, 1);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(boxTexts(), "[Ошибка] Для измерения скорости конфигуратор надо запустить на терминале.\n");
  EXPECT_TRUE(boxAtOnce) << "the box came only after the guard";
  EXPECT_EQ(textOf("p#result"), "");
  EXPECT_EQ(g_speedTestChannel, nullptr);
}

// The result's numbers: whole KiB with 00, seconds with hundredths cut, the
// speed cut after two decimals; no time at all counts as a millisecond.
TEST(SpeedTestResult, Arithmetic) {
  struct sum {
    bool send;
    uint64_t bytes;
    uint32_t ms;
    std::vector<std::string> parts;
  } sums[] = {
      {true, 2500000, 30000, {"Сервер послал: 2441.00 kb<br>", "Прошло времени: 30.00 сек<br>", "<b>81.38 kbps</b>"}},
      {true, 2500000, 30005, {"Прошло времени: 30.00 сек<br>", "<b>81.36 kbps</b>"}},
      {true, 2500000, 30540, {"Прошло времени: 30.54 сек<br>", "<b>79.94 kbps</b>"}},
      {true, 1023, 30000, {"Сервер послал: 0.00 kb<br>", "<b>0.03 kbps</b>"}},
      {true, 0, 0, {"Сервер послал: 0.00 kb<br>", "Прошло времени: 0.00 сек<br>", "<b>0.00 kbps</b>"}},
      {false, 10240, 0, {"Прошло времени: 0.00 сек<br>Сервер получил: 10.00 kb<br>", "<b>10000.00 kbps</b>"}},
      {false, 3072, 1500, {"Прошло времени: 1.50 сек<br>", "Сервер получил: 3.00 kb<br>", "<b>2.00 kbps</b>"}},
      // A speed past what the text can hold stays at the largest value.
      {false, 1ull << 45, 0, {"<b>2147483647.00 kbps</b>"}},
  };
  for (const sum& s : sums) {
    SCOPED_TRACE(std::to_string(s.bytes) + " bytes in " + std::to_string(s.ms) + " ms");
    const std::string html = htmlayout::utf8(s.send ? speedTestSendResult(s.bytes, s.ms, "x")
                                                    : speedTestReceiveResult(true, s.bytes, s.ms));
    for (const std::string& part : s.parts) EXPECT_NE(html.find(part), std::string::npos) << part << "\nin: " << html;
  }
  // The terminal's words never become markup.
  EXPECT_NE(htmlayout::utf8(speedTestSendResult(0, 1, "<b id=x>")).find("Терминал получил: &lt;b id=x&gt;<br>"),
            std::string::npos);
}
