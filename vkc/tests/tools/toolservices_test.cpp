// The service pages over the real main window and the prefix's real
// service control manager: the stand-in service (vksvcservice.exe) and the
// real vkusbip.exe registered under the system's service names, their logs
// coming through their real mailslots and the window's log listener.
#include "vkc/tests/window/main_fixture.h"
#include "vkc/tools/tools.h"

#include <functional>

#include "vkc/tests/standins/service_standin.h"
#include "test_time.h"
#include "vkc/tools/toolServices.h"
#include "velkorDirs.h"

#include "common/tests/loopback_port.h"
#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

const wchar_t kTFTP[] = L"Velkor TFTP";
const wchar_t kDHCP[] = L"Velkor DHCP";
const wchar_t kUSBIP[] = L"Velkor USBIP Initiator";
const char kStartFailed[] = "Не удалось запустить службу.";
const char kStopFailed[] = "Не удалось остановить службу.";

std::vector<std::string> linesOf(const logBuffer& buffer) {
  std::vector<std::string> lines;
  for (int i = 0; i < buffer.count(); ++i) {
    const logBuffer::line& l = buffer.at(i);
    lines.push_back(htmlayout::utf8(std::u16string(l.begin(), l.end())));
  }
  return lines;
}

// Pumps until done() holds; false when the guard timeoutMs ran out.
bool pumpUntil(const std::function<bool()>& done, long long timeoutMs) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(vktest::guardMs(timeoutMs));
  while (!done()) {
    if (GetTickCount64() > end) return false;
    pump();
    Sleep(20);
  }
  return true;
}

std::string vkcLog() { return readBytes(g_velkorDirs.logs() + wide("vkc.log")); }

std::wstring knobs(const char* slot, int source, unsigned short port, const wchar_t* more = L"") {
  std::wstring k = L"--source " + std::to_wstring(source) + L" --port " + std::to_wstring(port);
  if (slot) k += L" --slot \\\\.\\mailslot\\" + std::wstring(slot, slot + std::strlen(slot));
  return k + L" " + more;
}

// "start stop restart": + enabled, - disabled, x missing.
std::string buttons() {
  std::string s;
  for (const char* id : {"button#service_start", "button#service_stop", "button#service_restart"})
    s += !mainElement(id) ? "x" : disabled(id) ? "-" : "+";
  return s;
}

}  // namespace

class ServicePages : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    g_serviceControl = {systemCanManageServices, systemQueryServiceState, systemRestartService};
    m_port = unusedLoopbackPort();
    g_mainWindowNetwork.serviceLogPort = m_port;
    tftpLogBuffer.clear();
    dhcpLogBuffer.clear();
    usbipLogBuffer.clear();
    g_currentTool = 0;
  }
  void TearDown() override {
    // A log waiter still running hands its line to the window.
    pumpUntil([] { return serviceLogWaitersRunning() == 0; }, 20000);
    MainWindow::TearDown();
    g_mainWindowNetwork.serviceLogPort = 0;
    g_serviceControl = {systemCanManageServices, systemQueryServiceState, systemRestartService};
    setLogSource(kLogSourceTerminal);
  }

  void openTool(int tool) {
    if (!g_mainWindow) {
      openWindow();
      click("button#tools");
    }
    const std::string row = std::string("table#utility_list tr#") + kTools[tool].id;
    click(row.c_str());
    ASSERT_EQ(g_currentTool, tool);
  }
  void reopenTool(int tool) {
    openTool(tool);
    buildMainPage();
    pump();
  }

  // The window as it stands, saved as <name>.png: at the fixture's size,
  // the tools list, the log with its buttons and bar, and `commands` (the
  // service's buttons the page shows) inside the window, none over
  // another, their texts drawn whole.
  void shot(const char* name, const std::vector<std::string>& commands) {
    RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump();
    const screen::Image image = screen::capture(g_mainWindow);
    EXPECT_TRUE(screen::save(image, name));
    std::vector<std::string> controls = {"button#service_logSave", "button#service_logClear", "widget#service_log",
                                         "widget#log_scrollbar", "button#service_logEnd"};
    controls.insert(controls.end(), commands.begin(), commands.end());
    const auto faults = toolPageFaults(image, controls);
    EXPECT_TRUE(faults.empty()) << name << ":\n" << screen::faultText(faults);
  }

  unsigned short m_port = 0;
};

// The page reads the service's state when it is built: start only for a
// stopped (or paused) service, stop and restart only for a running one, none
// for a pending or missing one; without the right to control services only
// the log and its buttons.
TEST_F(ServicePages, ButtonsFollowTheServiceState) {
  struct stateCase {
    const char* what;
    int tool;
    const wchar_t* name;  // null: nothing registered
    DWORD control;        // sent after the start (0: not started; SERVICE_RUNNING: started only)
    DWORD state;
    const char* title;
    const char* buttons;
  } cases[] = {
      {"running", 4, kDHCP, SERVICE_RUNNING, SERVICE_RUNNING, "Служба DHCP", "-++"},
      {"stopped", 3, kTFTP, 0, SERVICE_STOPPED, "Служба TFTP", "+--"},
      {"paused", 3, kTFTP, SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, "Служба TFTP", "+--"},
      {"pending", 4, kDHCP, SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, "Служба DHCP", "---"},
      {"missing", 5, nullptr, 0, 0, "Служба USBIP", "---"},
  };
  openWindow();
  click("button#tools");
  for (const stateCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testService> service;
    if (c.name) {
      // The pending one takes 10 s to stop: its page is built well before.
      const std::wstring stopMs =
          c.state == SERVICE_STOP_PENDING ? L"--stop-ms " + std::to_wstring(vktest::guardMs(10000)) : L"";
      service.emplace(c.name, testService::standin(c.name, knobs(nullptr, 2, m_port, stopMs.c_str())));
      ASSERT_TRUE(service->made());
      if (c.control) {
        ASSERT_TRUE(service->start());
      }
      if (c.control && c.control != SERVICE_RUNNING) {
        ASSERT_TRUE(service->control(c.control, c.state));
      }
      ASSERT_EQ(service->state(), c.state);
    }
    reopenTool(c.tool);
    EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), c.title);
    EXPECT_EQ(buttons(), c.buttons);
    EXPECT_EQ(textOf("button#service_logSave"), "Сохранить");
    EXPECT_EQ(mainElement("button#service_logClear").attribute("title"), "Очистить");
    EXPECT_EQ(mainElement("button#service_logEnd").attribute("title"), "К последней строке");
    EXPECT_EQ(mainElement("widget#service_log").attribute("type"), "logview");
    EXPECT_TRUE(mainElement("widget#log_scrollbar"));
  }

  // Without the rights (Wine grants them to everyone: the seam).
  testService running(kTFTP, testService::standin(kTFTP, knobs(nullptr, 2, m_port)));
  ASSERT_TRUE(running.start());
  g_serviceControl.canManage = [] { return false; };
  reopenTool(3);
  EXPECT_EQ(buttons(), "xxx");
  EXPECT_TRUE(mainElement("button#service_logSave"));
  EXPECT_TRUE(mainElement("button#service_logClear"));
  EXPECT_EQ(textOf("div#utility_fill > div.utility_contents").find("Сервис"), std::string::npos);
  shot("tool_service_norights", {});
  EXPECT_EQ(boxTexts(), "");
}

// Start, restart and stop from the page: the buttons follow, and after each
// start the service's lines come into the page's log view through its
// mailslot and the log listener.
TEST_F(ServicePages, StartRestartStopWithTheServiceLog) {
  testService tftp(kTFTP, testService::standin(kTFTP, knobs("VKFTPLogging", 2, m_port)));
  ASSERT_TRUE(tftp.made());
  openTool(3);
  ASSERT_EQ(buttons(), "+--");

  // Each start connects the log anew; the listener notes the end of the
  // link of each stop.
  const std::vector<std::string> run = {"Velkor TFTP stand-in started.", "Velkor TFTP stand-in ready."};
  std::vector<std::string> expected = run;
  click("button#service_start");
  EXPECT_EQ(tftp.state(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(buttons(), "-++");
  EXPECT_TRUE(pumpUntil([&] { return tftpLogBuffer.count() >= static_cast<int>(expected.size()); }, 20000));
  EXPECT_EQ(linesOf(tftpLogBuffer), expected);
  shot("tool_service_running", {"button#service_stop", "button#service_restart"});

  click("button#service_restart");
  EXPECT_EQ(tftp.state(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(buttons(), "-++");
  expected.push_back("Connection closed.");
  expected.insert(expected.end(), run.begin(), run.end());
  EXPECT_TRUE(pumpUntil([&] { return tftpLogBuffer.count() >= static_cast<int>(expected.size()); }, 20000));
  EXPECT_EQ(linesOf(tftpLogBuffer), expected);

  // Another page restarts the service of g_currentTool through the seam's
  // default, the same restart.
  restartService();
  EXPECT_EQ(tftp.state(), static_cast<DWORD>(SERVICE_RUNNING));
  expected.push_back("Connection closed.");
  expected.insert(expected.end(), run.begin(), run.end());
  EXPECT_TRUE(pumpUntil([&] { return tftpLogBuffer.count() >= static_cast<int>(expected.size()); }, 20000));

  click("button#service_stop");
  EXPECT_EQ(tftp.state(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(buttons(), "+--");
  expected.push_back("Connection closed.");
  EXPECT_TRUE(pumpUntil([&] { return tftpLogBuffer.count() >= static_cast<int>(expected.size()); }, 20000));
  pumpUntil([] { return serviceLogWaitersRunning() == 0; }, 20000);
  EXPECT_EQ(linesOf(tftpLogBuffer), expected);
  shot("tool_service_stopped", {"button#service_start"});
  EXPECT_EQ(vkcLog().find("Failed"), std::string::npos) << vkcLog();
  EXPECT_EQ(boxTexts(), "");
}

// A service that takes 12 s to stop has not stopped after the 30 queries
// (100 ms apart, some 3 s): the stop has failed, the log view says so, the
// buttons stay, and a restart starts nothing.
TEST_F(ServicePages, SlowStopFailsAndRestartStartsNothing) {
  const std::wstring stopMs = L"--stop-ms " + std::to_wstring(vktest::guardMs(12000));
  for (const char* button : {"button#service_stop", "button#service_restart"}) {
    SCOPED_TRACE(button);
    dhcpLogBuffer.clear();
    testService dhcp(kDHCP, testService::standin(kDHCP, knobs("VKDHCPLogging", 3, m_port, stopMs.c_str())));
    ASSERT_TRUE(dhcp.made());
    openTool(4);
    ASSERT_TRUE(dhcp.start());
    reopenTool(4);
    ASSERT_EQ(buttons(), "-++");
    const size_t logBefore = vkcLog().size();
    click(button);
    EXPECT_EQ(vkcLog().substr(logBefore), "Failed to stop service, dwCurrentState = 3.\r\n");
    EXPECT_EQ(linesOf(dhcpLogBuffer), std::vector<std::string>{kStopFailed});
    EXPECT_EQ(buttons(), "-++");
    // It stops in the end, and stays stopped: the click's work ended with
    // it, but for a log waiter, which only a start would leave running.
    EXPECT_TRUE(dhcp.waitFor(SERVICE_STOPPED, 60000));
    EXPECT_EQ(serviceLogWaitersRunning(), 0);
    pump();
    EXPECT_EQ(dhcp.state(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(linesOf(dhcpLogBuffer), std::vector<std::string>{kStopFailed});
  }
  EXPECT_EQ(boxTexts(), "");
}

// A service that runs but never opens its log mailslot: after the waiter's
// ten tries, 300 ms apart, the view says the start failed.  A service that
// stops at once never runs: the view says so at the end of the wait, and
// vkc.log tells the state it was in.
TEST_F(ServicePages, StartWithoutLogAndFailedStart) {
  // The log waiter's tries, from the click's start, as the waiter starts
  // within it.
  const DWORD waiterMs = 10 * 300;
  struct startCase {
    const char* what;
    const wchar_t* more;
    DWORD state;          // after the start
    const char* buttons;  // after the start
    bool waited;          // the line comes from the waiter, after its tries
    const char* logged;
  } cases[] = {
      {"no mailslot", L"", SERVICE_RUNNING, "-++", true, ""},
      // Wine's manager refuses the start of a service that stops at once:
      // the click says so itself, and starts no waiter.
      {"start fails", L"--start fail", SERVICE_STOPPED, "+--", false,
       "Start service failed. Error 1053(0x0000041d).\r\n"},
  };
  for (const startCase& c : cases) {
    SCOPED_TRACE(c.what);
    tftpLogBuffer.clear();
    testService tftp(kTFTP, testService::standin(kTFTP, knobs(nullptr, 2, m_port, c.more)));
    ASSERT_TRUE(tftp.made());
    reopenTool(3);
    ASSERT_EQ(buttons(), "+--");
    const size_t logBefore = vkcLog().size();
    const ULONGLONG clicked = GetTickCount64();
    click("button#service_start");
    EXPECT_EQ(serviceLogWaitersRunning(), c.waited ? 1 : 0);
    EXPECT_EQ(tftp.state(), c.state);
    EXPECT_EQ(buttons(), c.buttons);
    EXPECT_TRUE(pumpUntil([] { return tftpLogBuffer.count() > 0; }, 30000));
    if (c.waited) {
      const ULONGLONG after = GetTickCount64() - clicked;
      EXPECT_GE(after, waiterMs);
      EXPECT_LE(after, static_cast<ULONGLONG>(vktest::upperMs(waiterMs)));
    }
    pumpUntil([] { return serviceLogWaitersRunning() == 0; }, 20000);
    EXPECT_EQ(linesOf(tftpLogBuffer), std::vector<std::string>{kStartFailed});
    EXPECT_EQ(vkcLog().substr(logBefore).substr(0, std::strlen(c.logged)), c.logged) << vkcLog().substr(logBefore);
  }
  EXPECT_EQ(boxTexts(), "");
}

// The real USB/IP initiator started from its page: its banner comes into
// the view through its mailslot and the log link to TCP 779.
TEST_F(ServicePages, RealUsbipShowsItsBanner) {
  // CTest runs no other test on the port beside this one (a resource lock):
  // a holder is one that is ending, waited for, or a program left running.
  ASSERT_TRUE(vktest::waitUntil([] { return loopbackPortFree(779); }, 30000, 100))
      << "TCP 779 on 127.0.0.1 is taken by another program (a configurator left running?)";
  g_mainWindowNetwork.serviceLogPort = 779;
  std::string exe = VK_USBIP_EXE;
  for (char& c : exe)
    if (c == '/') c = '\\';
  testService usbip(kUSBIP, L"\"" + std::wstring(exe.begin(), exe.end()) + L"\"");
  ASSERT_TRUE(usbip.made());
  openTool(5);
  ASSERT_EQ(buttons(), "+--");
  click("button#service_start");
  EXPECT_EQ(usbip.state(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(pumpUntil([] { return usbipLogBuffer.count() > 0; }, 30000));
  const std::vector<std::string> lines = linesOf(usbipLogBuffer);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Velkor USBIP Initiator service started.");
  click("button#service_stop");
  EXPECT_EQ(usbip.state(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(buttons(), "+--");
}
