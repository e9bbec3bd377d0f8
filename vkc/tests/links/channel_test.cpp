// The session channel and the terminal that shows the session, under Wine.
// The session's own channels are stubs there, so the cases talk to a
// scripted terminal end over the stream form of the channel on 127.0.0.1;
// the window is a message-only window whose thread runs the handlers.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "errorBox.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/store/pageHooks.h"
#include "report_count.h"
#include "vkc/links/sessionTerminal.h"
#include "vkc/tests/store/store_support.h"
#include "vkc/tests/support/test_text.h"
#include "test_time.h"
#include "vkc/store/versionSpecs.h"
#include "vkc/links/virtualChannel.h"
#include "vkc/links/vkcMessages.h"
#include "win_fixture.h"

using namespace store;

namespace {

const unsigned kLoopback = htonl(INADDR_LOOPBACK);

// A hang guard of ms on this machine, as the Windows calls take it.
DWORD guard(long long ms) { return static_cast<DWORD>(vktest::guardMs(ms)); }

// What waits for nothing (a message posted to the window thread while a
// poll's worker waits, a poll whose channel does not open) is done within
// half a channel read's time-out, a guard (scaled): something that waited
// for a read, or held the window thread as long, would take the whole
// time-out.  Seen within 30 ms on two busy cores.
constexpr long long kAtOnceMs = kVirtualChannelReadTimeout / 2;

class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // The option tables' editors use the engine the program has loaded.
    LoadLibraryW(L"htmlayout.dll");
    ASSERT_TRUE(loadSpecLibrary(wide(VK_SPEC_DIR_5_0_7).c_str()));
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new Winsock);

std::string identity(const char* macText, const std::string& version) {
  auto m = mac(macText);
  return std::string("\x0A", 1) + std::string(m.begin(), m.end()) + version;
}
const std::string kEndOfSettings("\x0B\x00", 2);

// ---- the scripted terminal end ------------------------------------------------------------

// Listens on 127.0.0.1 (a port of its own), takes one connection, reads the
// request, sends its messages, then closes at once, waits for the
// configurator to close, or stays silent until it does.
class TerminalEnd {
 public:
  enum then { closeAtOnce, waitForClose };

  TerminalEnd() {
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(m_listener, INVALID_SOCKET) << WSAGetLastError();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << WSAGetLastError();
    EXPECT_EQ(listen(m_listener, 4), 0) << WSAGetLastError();
    int length = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~TerminalEnd() {
    finish();
    closesocket(m_listener);
  }

  void serve(std::vector<std::string> messages, then after = closeAtOnce) {
    m_thread = std::thread([this, messages, after] {
      streamChannelEnd end;
      if (!end.accept(m_listener, guard(20000))) return;
      name = end.name();
      char request[64];
      const int n = end.read(request, sizeof request, guard(20000));
      if (n >= 0) this->request.assign(request, static_cast<size_t>(n));
      requested = n >= 0;
      for (const std::string& m : messages) end.write(m.data(), static_cast<int>(m.size()));
      if (after == waitForClose) closedByConfigurator = end.waitForClose(guard(30000));
    });
  }
  void finish() {
    if (m_thread.joinable()) m_thread.join();
  }
  // Another connection waits to be accepted.
  bool anotherConnection() const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_listener, &set);
    timeval none{0, 0};
    return select(0, &set, nullptr, nullptr, &none) > 0;
  }
  // The configurator's channels go to this end.
  void use() const { useStreamVirtualChannels(kLoopback, port); }

  unsigned short port = 0;
  std::string name, request;
  std::atomic<bool> requested{false};  // the request came: the configurator now waits for the end
  bool closedByConfigurator = false;

 private:
  SOCKET m_listener = INVALID_SOCKET;
  std::thread m_thread;
};

// ---- the window and what reached it -------------------------------------------------------

struct Box {
  static Box& last() {
    static Box b;
    return b;
  }
  static int show(HWND owner, const char* text, const char* title, UINT type) {
    Box& b = last();
    ++b.count;
    b.owner = owner;
    b.text = text;
    b.title = title;
    b.type = type;
    return b.answer;
  }
  int count = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::string text, title;
  UINT type = 0;
  int answer = IDOK;
};

class SessionTerminal : public ::testing::Test {
 protected:
  SessionTerminal()
      : window([this](UINT message, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
          if (message == WM_SESSION_TERMINAL_REPLY) {
            onSessionTerminalReply(window.handle(), lParam);
          } else if (message == WM_TERMINAL_SEEN) {
            auto* m = reinterpret_cast<unsigned char*>(lParam);
            seen.push_back(hexOf(m, 6) + (_msize(m) == 6 ? "" : " <bad block>"));
            std::free(m);
          } else {
            handled = false;
          }
          return 0;
        }) {
    Box::last() = Box();
    g_messageBoxA = &Box::show;
    std::memset(hostTerminalVersion, 0, sizeof hostTerminalVersion);
    g_pageHooks = pageHooks();
    g_pageHooks.setElementText = [this](const char* selector, const std::string& text) {
      captions.push_back(std::string(selector) + " " + text);
    };
    confirms = 0;
    confirmAnswer = true;
    g_confirmSaveTerminalConfig = [] {
      ++confirms;
      return confirmAnswer;
    };
    clearLog();
  }
  ~SessionTerminal() override {
    EXPECT_TRUE(window.pumpUntil([] { return !sessionTerminalPollPending(); }, guard(30000)));
    g_pageHooks = pageHooks();
    g_messageBoxA = &MessageBoxA;
    g_currentTerminal = nullptr;
    useSessionVirtualChannels();
  }

  // One poll against end, the window's loop run until it is handled.
  void poll(TerminalEnd& end) {
    end.use();
    pollSessionTerminal(window.handle());
    EXPECT_TRUE(window.pumpUntil([] { return !sessionTerminalPollPending(); }, guard(30000)));
    end.finish();
  }

  Terminals root;
  messageWindow window;
  std::vector<std::string> seen, captions;
  static int confirms;
  static bool confirmAnswer;
};
int SessionTerminal::confirms = 0;
bool SessionTerminal::confirmAnswer = true;

const char kMAC[] = "00.1A.2B.3C.4D.5E";
const char kMACHex[] = "001a2b3c4d5e";

// ---- the channel ------------------------------------------------------------------------

TEST(VirtualChannel, HandlesOverTheStreamFormAndTheSessionStub) {
  virtualChannel* handle = nullptr;
  char buffer[kVirtualChannelMessageMax];
  EXPECT_EQ(virtualChannelWrite(handle, "x", 1), -1) << "closed";
  EXPECT_EQ(virtualChannelRead(handle, buffer, sizeof buffer), -1) << "closed";
  EXPECT_FALSE(virtualChannelClose(handle)) << "closed already";

  // Wine's WTSVirtualChannelOpen is a stub: no remote session, no channel.
  useSessionVirtualChannels();
  EXPECT_FALSE(virtualChannelOpen(handle, "VKVC"));
  EXPECT_EQ(handle, nullptr);

  unsigned short closedPort = 0;
  {
    TerminalEnd gone;
    closedPort = gone.port;
  }
  {
    TerminalEnd end;
    end.use();
    EXPECT_EQ(openStreamVirtualChannel(kLoopback, end.port, "TOOLONGNAME"), nullptr);
    const std::string big(kVirtualChannelMessageMax, 'b');
    end.serve({"hello", big, std::string(kVirtualChannelMessageMax + 1, 'c')}, TerminalEnd::waitForClose);
    ASSERT_TRUE(virtualChannelOpen(handle, "SPEED"));
    EXPECT_EQ(virtualChannelWrite(handle, "\x09\x00\x00\x00", 4), 4);
    EXPECT_EQ(virtualChannelRead(handle, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(virtualChannelRead(handle, buffer, sizeof buffer), kVirtualChannelMessageMax) << "the largest";
    EXPECT_EQ(std::string(buffer, kVirtualChannelMessageMax), big);
    EXPECT_EQ(virtualChannelRead(handle, buffer, sizeof buffer), -1) << "one byte more does not fit";
    EXPECT_EQ(virtualChannelRead(handle, buffer, sizeof buffer), -1) << "the stream is out of step for good";
    EXPECT_TRUE(virtualChannelClose(handle));
    EXPECT_EQ(handle, nullptr);
    end.finish();
    EXPECT_EQ(end.name, "SPEED");
    EXPECT_EQ(end.request, std::string("\x09\x00\x00\x00", 4));
  }
  {
    TerminalEnd end;
    end.use();
    end.serve({}, TerminalEnd::waitForClose);
    ASSERT_TRUE(virtualChannelOpen(handle, "VKVC"));
    EXPECT_EQ(virtualChannelWrite(handle, "r", 1), 1);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(virtualChannelRead(handle, buffer, sizeof buffer, 300), -1) << "nothing within the time-out";
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 280u);
    EXPECT_LE(waited, static_cast<ULONGLONG>(vktest::upperMs(300)));
    // Opening again closes the open handle first.
    useStreamVirtualChannels(kLoopback, closedPort);
    EXPECT_FALSE(virtualChannelOpen(handle, "VKVC")) << "nobody listens there";
    EXPECT_EQ(handle, nullptr);
    end.finish();
    EXPECT_TRUE(end.closedByConfigurator);
  }
  useSessionVirtualChannels();
}

// ---- the exchange -------------------------------------------------------------------------

TEST_F(SessionTerminal, IdentityAndSettingsFromTheTerminalEnd) {
  const std::string noMAC = identity("44.44.44.44.44.44", "5.0.7#");
  const struct {
    const char* what;
    std::vector<std::string> messages;
    bool identified;
    const char* mac;  // hex
    const char* version;
    std::string settings;
    int reports;
  } cases[] = {
      {"version up to '#'",
       {identity(kMAC, "5.0.7#rest"), "bpp=32\r\n", kEndOfSettings},
       true,
       kMACHex,
       "5.0.7",
       "bpp=32\r\n",
       0},
      {"version up to the end of the message",
       {identity(kMAC, "5.0.10"), kEndOfSettings},
       true,
       kMACHex,
       "5.0.10",
       "",
       0},
      {"version up to a NUL",
       {identity(kMAC, std::string("5.0.7\0#x", 8)), kEndOfSettings},
       true,
       kMACHex,
       "5.0.7",
       "",
       0},
      {"version cut at 15 characters",
       {identity(kMAC, "0123456789abcdefgh#"), kEndOfSettings},
       true,
       kMACHex,
       "0123456789abcde",
       "",
       0},
      {"no version", {identity(kMAC, ""), kEndOfSettings}, true, kMACHex, "", "", 0},
      {"short and foreign messages are skipped",
       {std::string("\x0A\x00\x1A\x2B\x3C\x4D", 6), "x", identity("00:1A:2B:3C:4D:5F", "5.0.7#"), kEndOfSettings},
       true,
       "001a2b3c4d5f",
       "5.0.7",
       "",
       0},
      {"a no-MAC identity is reported and skipped",
       {noMAC, identity(kMAC, "5.0.7#"), kEndOfSettings},
       true,
       kMACHex,
       "5.0.7",
       "",
       1},
      {"texts up to their NUL, until the end message",
       {identity(kMAC, "5.0.7#"), std::string("a=1\r\n\0junk", 10), "b=2\r\n", std::string("\x0B\x01\x02", 3),
        kEndOfSettings, "after=end\r\n"},
       true,
       kMACHex,
       "5.0.7",
       std::string("a=1\r\nb=2\r\n\x0B\x01\x02", 13),
       0},
      {"settings end when the terminal end goes",
       {identity(kMAC, "5.0.7#"), "a=1\r\n"},
       true,
       kMACHex,
       "5.0.7",
       "a=1\r\n",
       0},
      {"more settings than one exchange takes are dropped",
       [] {
         std::vector<std::string> m{identity(kMAC, "5.0.7#")};
         for (size_t sent = 0; sent <= kSessionSettingsMax; sent += kVirtualChannelMessageMax)
           m.push_back(std::string(kVirtualChannelMessageMax, 'a'));
         m.push_back(kEndOfSettings);
         return m;
       }(),
       true, kMACHex, "5.0.7", "", 0},
      {"no identity before the end goes", {noMAC, "a=1\r\n"}, false, "000000000000", "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalEnd end;
    end.use();
    end.serve(c.messages);
    ReportCount reports;
    sessionTerminalReply reply;
    EXPECT_EQ(exchangeWithSessionTerminal(reply), c.identified);
    end.finish();
    EXPECT_EQ(end.name, "VKVC");
    EXPECT_EQ(end.request, std::string("\x09\x00\x00\x00", 4));
    EXPECT_EQ(reply.identified, c.identified);
    EXPECT_EQ(hexOf(reply.mac, 6), c.mac);
    EXPECT_STREQ(reply.version, c.version);
    EXPECT_EQ(reply.settings, c.settings);
    EXPECT_EQ(reports.count(), c.reports);
  }
}

// ---- the window stays free ------------------------------------------------------------------

// Posts a probe to the window from another thread and waits for the window
// thread to answer it before the next, 50 ms on.  A window thread that is
// free answers each at once; one held (by a poll, say) leaves a probe
// unanswered past the guard, which is counted.  Of the probes the window
// thread answers while a poll is out, it counts how many.
class Latency {
 public:
  static constexpr UINT kProbe = WM_USER + 77;
  Latency(HWND window, long long guard) : m_window(window) {  // guard: unscaled
    m_thread = std::thread([this, guard] {
      for (long long probe = 1; !m_stop; ++probe) {
        PostMessageW(m_window, kProbe, 0, static_cast<LPARAM>(probe));
        const auto answered = [&] { return m_answered >= probe || m_stop; };
        if (!vktest::waitUntil(answered, guard, 5)) {
          ++unanswered;
          vktest::waitUntil(answered, 60000, 5);
        }
        Sleep(50);
      }
    });
  }
  ~Latency() { stop(); }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // Called by the window for kProbe number probe.
  void handled(LPARAM probe) {
    if (sessionTerminalPollPending()) ++whilePending;
    m_answered = probe;
  }
  int whilePending = 0;                // answered while a poll was out
  std::atomic<int> unanswered{0};      // left unanswered past the guard

 private:
  HWND m_window;
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_answered{0};
  std::thread m_thread;
};

TEST_F(SessionTerminal, ASilentTerminalEndNeverHoldsTheWindow) {
  const struct {
    const char* what;
    std::vector<std::string> messages;
    std::vector<std::string> captions;
  } cases[] = {
      {"silent from the start", {}, {}},
      {"silent after the identity", {identity(kMAC, "5.0.7#")}, {"b#ver_caption Velkor 5.0.7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    captions.clear();
    std::memset(hostTerminalVersion, 0, sizeof hostTerminalVersion);
    TerminalEnd end;
    end.use();
    end.serve(c.messages, TerminalEnd::waitForClose);
    // A second window on the window thread takes the probes: they are
    // handled only while that thread runs its message loop.
    Latency* latency = nullptr;
    messageWindow probes([&](UINT message, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
      if (message == Latency::kProbe && latency)
        latency->handled(lParam);
      else
        handled = false;
      return 0;
    });
    Latency onProbes(probes.handle(), kAtOnceMs);
    latency = &onProbes;

    // A poll that waited for the silent end itself would come back with
    // the worker done; a window thread held by a poll (the first, or the
    // second while the first is out) would leave the probes posted
    // meanwhile waiting for as long as it is held.
    const ULONGLONG start = GetTickCount64();
    pollSessionTerminal(window.handle());
    EXPECT_TRUE(sessionTerminalPollPending()) << "the poll only starts the worker";
    ASSERT_TRUE(window.pumpUntil([&] { return end.requested.load(); }, guard(20000))) << "the worker asked the end";
    pollSessionTerminal(window.handle());  // still out: not repeated
    EXPECT_TRUE(window.pumpUntil([] { return !sessionTerminalPollPending(); }, guard(30000)));
    const ULONGLONG took = GetTickCount64() - start;
    onProbes.stop();
    end.finish();
    EXPECT_GE(took, kVirtualChannelReadTimeout - 100) << "the worker waited the read's time-out";
    EXPECT_GT(onProbes.whilePending, 0) << "the window's loop ran while the worker waited";
    EXPECT_EQ(onProbes.unanswered.load(), 0) << "probes the window thread left unanswered while the worker waited";
    EXPECT_TRUE(end.closedByConfigurator);
    EXPECT_FALSE(end.anotherConnection()) << "a poll still out is not repeated";
    EXPECT_EQ(Box::last().count, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(captions, c.captions);
  }
}

TEST_F(SessionTerminal, OutsideARemoteSessionAPollEndsAtOnce) {
  useSessionVirtualChannels();
  // At once: no channel opens (Wine's are stubs), so no read waits.
  static std::atomic<int> opened, asked;
  opened = 0;
  asked = 0;
  g_virtualChannelOpen = [](const char* name) {
    ++asked;
    virtualChannel* channel = openSessionVirtualChannel(name);
    if (channel) ++opened;
    return channel;
  };
  pollSessionTerminal(window.handle());
  EXPECT_TRUE(window.pumpUntil([] { return !sessionTerminalPollPending(); }, guard(kAtOnceMs)))
      << "the poll is still out";
  EXPECT_TRUE(window.pumpUntil([] { return !sessionTerminalPollPending(); }, guard(30000)));
  useSessionVirtualChannels();
  EXPECT_GE(asked.load(), 1);
  EXPECT_EQ(opened.load(), 0);
  EXPECT_TRUE(captions.empty());
  EXPECT_EQ(Box::last().count, 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(hostTerminalVersion[0], 0);
}

// ---- the caption ------------------------------------------------------------------------------

TEST_F(SessionTerminal, TheCaptionFollowsTheReportedVersion) {
  const struct {
    std::string version;
    const char* caption;  // set by this poll, or null
  } polls[] = {
      {"5.0.7#", "b#ver_caption Velkor 5.0.7"},  {"5.0.7#", nullptr},
      {"5.0.X", "b#ver_caption Velkor 5.0.X"},   {"5.0.x#", nullptr},
      {"5.0.10", "b#ver_caption Velkor 5.0.10"},
  };
  std::vector<std::string> expected;
  for (const auto& p : polls) {
    SCOPED_TRACE(p.version);
    TerminalEnd end;
    end.serve({identity(kMAC, p.version), kEndOfSettings});
    poll(end);
    if (p.caption) expected.push_back(p.caption);
    EXPECT_EQ(captions, expected);
  }
  EXPECT_STREQ(hostTerminalVersion, "5.0.10");
  EXPECT_EQ(Box::last().count, 0) << "no settings, no question";
}

// ---- the import -------------------------------------------------------------------------------

std::string cp1251(const wchar_t* text) {
  char out[512];
  const int n = WideCharToMultiByte(1251, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out, static_cast<size_t>(n - 1)) : std::string();
}

// The settings file's bytes: FF FE, each byte one UTF-16LE unit.
std::string wideFile(const std::string& bytes) {
  std::string out("\xFF\xFE", 2);
  for (char c : bytes) {
    out.push_back(c);
    out.push_back(0);
  }
  return out;
}

// As the store writes it: every screen has a connection.
const std::string kOldConfig = u16(u"bpp=16\r\nsound=on\r\nconnection \r\n");

TEST_F(SessionTerminal, SavedSettingsAreMergedAndCheckedAgainstTheVersion) {
  root.put(kMAC, "config.vkc", kOldConfig);
  root.put(kMAC, "version", "5.0.7");
  loadTerminals();
  ASSERT_NE(find(kMAC), nullptr);
  ASSERT_EQ(find(kMAC)->spec, findSpec("5.0.7"));

  TerminalEnd end;
  const std::string settings = "bpp=32\r\nsound_level=101\r\nMYSTERY=1\r\nkeyswitch=ALT-SHIFT\r\n";
  end.serve({identity(kMAC, "5.0.7#"), settings.substr(0, 20), settings.substr(20), kEndOfSettings});
  poll(end);

  EXPECT_EQ(Box::last().count, 1);
  EXPECT_EQ(Box::last().owner, nullptr);
  EXPECT_EQ(Box::last().title, "Velkor");
  EXPECT_EQ(Box::last().type, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_EQ(Box::last().text,
            cp1251(L"Вы загрузили терминал с маком ") + "00:1A:2B:3C:4D:5E" +
                cp1251(L" после работы мастера настройки терминала. Терминал загрузился с такими настройками:\n") +
                settings + cp1251(L"\nСохранить эти настройки в конфигурационный файл терминала?"));
  EXPECT_EQ(root.get(kMAC, "config.vkc"), u16(u"bpp=32\r\nsound=on\r\nkeyswitch=ALT-SHIFT\r\nconnection \r\n"))
      << "the version refuses sound_level=101 and does not know MYSTERY";
  EXPECT_NE(readLog().find("Wizard option sound_level of 00:1A:2B:3C:4D:5E left out: bad value for version 5.0.7."),
            std::string::npos);
  EXPECT_NE(readLog().find("Wizard option MYSTERY of 00:1A:2B:3C:4D:5E left out: unknown for version 5.0.7."),
            std::string::npos);
  EXPECT_EQ(readBytes(root / "tmpconfig.vkc"), "<missing>");
  EXPECT_EQ(seen, std::vector<std::string>{kMACHex});
  EXPECT_EQ(captions, std::vector<std::string>{"b#ver_caption Velkor 5.0.7"});
}

TEST_F(SessionTerminal, WhatTheAnswerAndThePanelsDecide) {
  const struct {
    const char* what;
    int answer;
    bool current;
    bool confirm;
    bool saved;
    int confirms;
  } cases[] = {
      {"Cancel", IDCANCEL, false, true, false, 0},
      {"OK", IDOK, false, true, true, 0},
      {"OK for the current terminal", IDOK, true, true, true, 1},
      {"OK, the current terminal's panels cancel", IDOK, true, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearTerminalList();
    root.put(kMAC, "config.vkc", kOldConfig);
    loadTerminals();
    g_currentTerminal = c.current ? find(kMAC) : nullptr;
    Box::last() = Box();
    Box::last().answer = c.answer;
    confirmAnswer = c.confirm;
    confirms = 0;
    seen.clear();
    TerminalEnd end;
    end.serve({identity(kMAC, "5.0.7#"), "server=a\r\n", kEndOfSettings});
    poll(end);
    EXPECT_EQ(Box::last().count, 1);
    EXPECT_EQ(confirms, c.confirms);
    EXPECT_EQ(root.get(kMAC, "config.vkc"),
              c.saved ? u16(u"bpp=16\r\nsound=on\r\nserver=a\r\nconnection \r\n") : kOldConfig);
    EXPECT_EQ(find(kMAC)->config.options.size(), c.saved ? 3 : 2);
    EXPECT_EQ(seen, c.saved ? std::vector<std::string>{kMACHex} : std::vector<std::string>{});
    std::vector<std::string> files = listFolder(root.path);
    EXPECT_EQ(std::count(files.begin(), files.end(), "tmpconfig.vkc"), 0) << "never left behind";
  }
}

TEST_F(SessionTerminal, SettingsForAnUnknownTerminalCreateIt) {
  loadTerminals();
  const char kNew[] = "00.AA.BB.CC.DD.EE";
  // Without a window the import runs on the calling thread (start-up).
  TerminalEnd end;
  end.use();
  end.serve({identity(kNew, "9.9.9#"), "MYSTERY=1\r\nbpp=32\r\n", kEndOfSettings});
  unsigned char got[6] = {};
  EXPECT_TRUE(importWizardSettings(got));
  end.finish();
  EXPECT_EQ(hexOf(got, 6), "00aabbccddee");
  EXPECT_STREQ(hostTerminalVersion, "9.9.9");
  ASSERT_NE(find(kNew), nullptr);
  EXPECT_EQ(root.get(kNew, "config.vkc"), u16(u"MYSTERY=1\r\nbpp=32\r\nconnection \r\n"))
      << "no option table of 9.9.9: taken as is";
  EXPECT_EQ(readBytes(root / "tmpconfig.vkc"), "<missing>");
  EXPECT_TRUE(captions.empty()) << "no window, no caption";
}

TEST_F(SessionTerminal, SettingsThatDoNotLoadOrCannotBeWrittenChangeNothing) {
  root.put(kMAC, "config.vkc", kOldConfig);
  loadTerminals();
  {
    SCOPED_TRACE("a line the reader refuses");
    const std::string settings = "bpp=32\r\nshell=cmd /c \\\\srv\\app.exe\r\n";
    TerminalEnd end;
    end.serve({identity(kMAC, "5.0.7#"), settings, kEndOfSettings});
    poll(end);
    EXPECT_EQ(Box::last().count, 1);
    EXPECT_EQ(root.get(kMAC, "config.vkc"), kOldConfig);
    EXPECT_EQ(readBytes(root / "tmpconfig.vkc"), "<missing>");
    // The quarantine keeps the file as it was written.
    const std::string broken = readBytes(root / "tmpconfig.vkc.broken");
    const std::string written = wideFile(settings);
    ASSERT_GE(broken.size(), written.size());
    EXPECT_EQ(broken.substr(broken.size() - written.size()), written);
    EXPECT_TRUE(seen.empty());
    DeleteFileW(wptr(root / "tmpconfig.vkc.broken"));
  }
  {
    SCOPED_TRACE("tmpconfig.vkc cannot be created");
    CreateDirectoryW(wptr(root / "tmpconfig.vkc"), nullptr);
    TerminalEnd end;
    end.serve({identity(kMAC, "5.0.7#"), "bpp=32\r\n", kEndOfSettings});
    poll(end);
    EXPECT_EQ(Box::last().count, 2);
    EXPECT_EQ(root.get(kMAC, "config.vkc"), kOldConfig);
    EXPECT_TRUE(seen.empty());
    RemoveDirectoryW(wptr(root / "tmpconfig.vkc"));
  }
}

}  // namespace
