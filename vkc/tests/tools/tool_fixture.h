// What the tool pages' tests share over the main window's fixture: the
// window opened in tools mode and a tool's page opened from the list, the
// DHCP service's control seam of the pages that restart it, and the media
// tools' installation (a programs folder of the test's own whose Bin and
// Docs are links to the build tree's and whose TFTP root holds the versions
// a test lists).
#pragma once

#include <initializer_list>
#include <vector>

#include "vkc/tests/window/main_fixture.h"
#include "vkc/tools/tools.h"
#include "velkorDirs.h"

struct installedFile {
  const char* path;   // under the TFTP root
  const char* bytes;  // null: a folder
};

// g_velkorDirs moved onto programs (the data root kept), files made under
// its TFTP root and the installed versions read from there.
inline void installPrograms(TempFolder& programs, std::initializer_list<installedFile> files) {
  const wideString build = g_velkorDirs.programs();
  ASSERT_TRUE(makeLink(build + wide("Bin"), programs / "Bin"));
  ASSERT_TRUE(makeLink(build + wide("Docs"), programs / "Docs"));
  FakeRegistry registry;
  registry.set(L"Programs", fixture::win(programs.path.substr(0, programs.path.size() - 1)));
  const wideString data = g_velkorDirs.data();
  registry.set(L"Data", fixture::win(data.substr(0, data.size() - 1)));
  g_velkorDirs = velkor_dirs();
  ASSERT_TRUE(g_velkorDirs.init(registry));
  const wideString tftp = g_velkorDirs.tftpRoot();
  CreateDirectoryW(wptr(tftp), nullptr);
  for (const installedFile& f : files) {
    if (f.bytes)
      ASSERT_TRUE(writeBytes(tftp + wide(f.path), f.bytes)) << f.path;
    else
      ASSERT_TRUE(CreateDirectoryW(wptr(tftp + wide(f.path)), nullptr)) << f.path;
  }
  scanInstalledVersionsIn(tftp.c_str());
}

class ToolsWindow : public MainWindow {
 protected:
  void openTools() {
    openWindow();
    click("button#tools");
    ASSERT_EQ(g_toolsMode, 1);
  }

  // The tool's page, opened by a click on its row of the tools list.
  void openTool(int tool) {
    const std::string row = std::string("table#utility_list tr#") + kTools[tool].id;
    click(row.c_str());
    ASSERT_EQ(g_currentTool, tool) << row;
  }
};

// The service control of the pages that restart the DHCP service: only
// that service is asked for, while g_currentTool is its page's (4).
struct dhcpServiceSeam {
  bool canManage = false, stopped = false;
  std::vector<int> restarts;  // g_currentTool at each restart
};
inline dhcpServiceSeam g_dhcpService;

// g_serviceControl answering from a fresh g_dhcpService.
inline void useDhcpServiceSeam() {
  g_dhcpService = dhcpServiceSeam();
  g_serviceControl = {[] { return g_dhcpService.canManage; },
                      [](const char* name, bool& stopped, bool&) {
                        EXPECT_STREQ(name, "Velkor DHCP");
                        EXPECT_EQ(g_currentTool, 4);
                        stopped = g_dhcpService.stopped;
                      },
                      [] { g_dhcpService.restarts.push_back(g_currentTool); }};
}
