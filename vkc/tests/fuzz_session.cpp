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

#include "fuzz_entry.h"
#include "sessionTerminal.h"
#include "terminalStore.h"
#include "text.h"
#include "virtualChannel.h"
#include "win_fixture.h"

namespace {

std::vector<std::string> g_messages;

// The terminal end: the messages in order, then silence (a read gives -1,
// as after its time-out).  A message larger than the reader's buffer fails
// the read and the channel with it.
class scriptedChannel : public virtualChannel {
 public:
  int write(const void*, int count) override { return count; }
  int read(void* buffer, int size, DWORD) override {
    if (m_next >= g_messages.size()) return -1;
    const std::string& message = g_messages[m_next++];
    if (static_cast<int>(message.size()) > size) {
      m_next = g_messages.size();
      return -1;
    }
    std::memcpy(buffer, message.data(), message.size());
    return static_cast<int>(message.size());
  }

 private:
  size_t m_next = 0;
};

virtualChannel* openScripted(const char*) { return new scriptedChannel; }

void prepare() {
  g_virtualChannelOpen = &openScripted;
  fuzz::setMessageHandler(nullptr);
}

void run(const unsigned char* data, size_t size) {
  g_messages.clear();
  for (size_t at = 0; at < size;) {
    size_t length = size - at >= 2 ? static_cast<size_t>(data[at] | data[at + 1] << 8) : size - at;
    at += size - at >= 2 ? 2 : 0;
    if (length > size - at) length = size - at;
    g_messages.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }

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
