// The session channel's terminal end as a remote-desktop client could write
// it: the input is the messages the channel delivers, each its length (16
// bits, little-endian) and its bytes as on the stream channel.  The exchange
// keeps the identity's version inside its field and the settings within
// their limit, and the wizard's settings, answered OK, only ever land in a
// terminal's folder.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/tests/links/scripted_channel.h"
#include "vkc/links/sessionTerminal.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/links/virtualChannel.h"
#include "win_fixture.h"

namespace {

std::vector<std::string> g_messages;

virtualChannel* openScripted(const char*) { return new fuzz::scriptedChannel(g_messages); }

void prepare() {
  g_virtualChannelOpen = &openScripted;
  fuzz::setMessageHandler(nullptr);
}

void run(const unsigned char* data, size_t size) {
  g_messages = fuzz::scriptedMessages(data, size);

  sessionTerminalReply reply;
  const bool identified = exchangeWithSessionTerminal(reply);
  if (identified != reply.identified) fuzz::fail("the exchange and the reply disagree");
  if (!std::memchr(reply.version, 0, sizeof reply.version)) fuzz::fail("the version overran its field");
  if (std::strchr(reply.version, '#')) fuzz::fail("the version kept its '#'");
  if (identified && !validMAC(reply.mac)) fuzz::fail("a no-MAC identity was taken");
  if (reply.settings.size() > kSessionSettingsMax) fuzz::fail("%zu bytes of settings", reply.settings.size());
  if (reply.settings.find('\0') != std::string::npos) fuzz::fail("the settings hold a NUL");
  if (!identified) return;

  const bool stored = storeWizardSettings(reply);
  const wideString temporary = g_velkorDirs.terminals() + fixture::wide("tmpconfig.vkc");
  if (fixture::exists(temporary)) fuzz::fail("tmpconfig.vkc was left behind");
  if (stored && !fixture::exists(terminalFolderPath(reply.mac) + fixture::wide("config.vkc")))
    fuzz::fail("stored settings without a config.vkc");
  if (stored && reply.settings.empty()) fuzz::fail("empty settings were stored");
}

const fuzz::registration kEntry({"session", prepare, run, 2000, 8192, true});

}  // namespace
