// The wizard import's quarantine under Wine: "tmpconfig.vkc.broken" tells
// of the last import that did not load, not of every earlier one.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errorBox.h"
#include "vkc/store/guiConfigFile.h"
#include "vkc/links/sessionTerminal.h"
#include "vkc/tests/store/store_support.h"

using namespace store;

namespace {

int answerOK(HWND, const char*, const char*, UINT) { return IDOK; }

// ASCII as UTF-16LE, no mark.
std::string u16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The wizard's settings of one terminal, its version unknown here.
sessionTerminalReply reply(const std::string& settings) {
  sessionTerminalReply r;
  r.identified = true;
  const auto m = mac("00.1A.2B.3C.4D.5E");
  std::memcpy(r.mac, m.data(), 6);
  std::strcpy(r.version, "9.9.9");
  r.settings = settings;
  return r;
}

}  // namespace

TEST(WizardQuarantine, EachFailedImportReplacesTheEarlierRecord) {
  Terminals root;
  g_messageBoxA = answerOK;
  // A blank and a backslash with text after them: the reader refuses the line.
  const std::string first = "bpp=32\r\nshell=a \\b\r\n";
  const std::string second = "bpp=16\r\nuser=c \\d\r\n";
  EXPECT_FALSE(storeWizardSettings(reply(first)));
  EXPECT_EQ(readBytes(root / "tmpconfig.vkc.broken"),
            u16le("# Failed to load line: shell=a\r\n\r\n") + "\xFF\xFE" + u16le(first));
  EXPECT_FALSE(storeWizardSettings(reply(second)));
  EXPECT_EQ(readBytes(root / "tmpconfig.vkc.broken"),
            u16le("# Failed to load line: user=c\r\n\r\n") + "\xFF\xFE" + u16le(second))
      << "the record of the first import is not carried on";
  EXPECT_EQ(readBytes(root / "tmpconfig.vkc"), "<missing>");
  EXPECT_EQ(readBytes(root.folder("00.1A.2B.3C.4D.5E") + wide("config.vkc")), "<missing>");

  // A terminal's own configuration keeps its earlier records still.
  root.put("00.1A.2B.3C.4D.5E", "config.vkc", "\xFF\xFE" + u16le("q=1\r\n"));
  const wideString config = root.folder("00.1A.2B.3C.4D.5E") + wide("config.vkc");
  const std::string earlier = u16le("# Failed to load line: z=1\r\n\r\nz=1\r\n");
  ASSERT_TRUE(writeBytes(config + wide(".broken"), earlier));
  GUIConfigFile terminal;
  EXPECT_FALSE(terminal.load(config.c_str()));
  EXPECT_EQ(readBytes(config + wide(".broken")),
            u16le("# Failed to load line: q=1\r\n\r\n") + "\xFF\xFE" + u16le("q=1\r\n") + earlier);
  g_messageBoxA = &MessageBoxA;
}
