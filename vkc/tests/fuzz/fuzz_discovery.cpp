// The discovery record as any UDP sender may write it, whole datagrams as the
// listener takes them (type byte first).  An accepted record writes the
// terminal's folder and announces it once with a 6-byte block; a refused one
// does neither; the folder's files only ever hold a plain host name and a
// d.d.d(d) version.
#include <winsock2.h>
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vkc/links/discovery.h"
#include "vkc/tests/fuzz/fuzz_entry.h"
#include "misc.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/links/vkcMessages.h"
#include "win_fixture.h"

namespace {

int g_seen = 0;
unsigned char g_seenMAC[6];

LRESULT onMessage(UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_TERMINAL_SEEN) {
    fuzz::fail("message %u from discovery", message);
    return 0;
  }
  auto* block = reinterpret_cast<unsigned char*>(lParam);
  if (!block || _msize(block) != 6) {
    fuzz::fail("WM_TERMINAL_SEEN with a block of %u bytes", block ? static_cast<unsigned>(_msize(block)) : 0u);
  } else {
    ++g_seen;
    std::memcpy(g_seenMAC, block, 6);
  }
  std::free(block);
  return 0;
}

void prepare() { fuzz::setMessageHandler(onMessage); }

// A small file of the folder: its bytes, or empty when missing.
std::string fileOf(const unsigned char* mac, const char* name) {
  const std::string bytes = fixture::readBytes(terminalFolderPath(mac) + fixture::wide(name));
  return bytes == "<missing>" ? std::string() : bytes;
}

void run(const unsigned char* data, size_t size) {
  // The listener hands every datagram of type 2 over, without the type.
  if (size == 0 || data[0] != kDiscoveryRecordType) return;
  g_seen = 0;
  const unsigned sender = htonl(0x7F000002);
  const bool accepted =
      vkcuParseReply(recordCursor{data + 1, static_cast<int>(size - 1)}, sender, fuzz::window());
  if (!accepted) {
    if (g_seen) fuzz::fail("a refused record was announced");
    return;
  }
  if (g_seen != 1) {
    fuzz::fail("an accepted record was announced %d times", g_seen);
    return;
  }
  if (!validMAC(g_seenMAC)) fuzz::fail("a no-MAC value was announced");
  const std::string host = fileOf(g_seenMAC, "host");
  if (host.size() > 31 || !isAcceptableHostName(host.c_str()) || host.find('\0') != std::string::npos)
    fuzz::fail("host file \"%s\"", fuzz::hex(host.data(), host.size()).c_str());
  const std::string version = fileOf(g_seenMAC, "version");
  int parts[3];
  if (version.empty() || version.size() > 15 || readVersion(version.c_str(), parts) != static_cast<int>(version.size()))
    fuzz::fail("version file \"%s\"", fuzz::hex(version.data(), version.size()).c_str());
}

const fuzz::registration kEntry({"discovery", prepare, run, 6000, 512, true});

}  // namespace
