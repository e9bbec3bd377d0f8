#include "vkc/links/dhcpServiceQuery.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "internalError.h"
#include "mailslot.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkcLog.h"

const char kDHCPServiceSlotName[] = "\\\\.\\mailslot\\VKDHCPLogging";
const char kDHCPReplySlotPrefix[] = "\\\\.\\mailslot\\VKDHCPReceiver_";

const char* g_dhcpServiceSlot = kDHCPServiceSlotName;
DWORD g_dhcpQueryTimeout = 3000;

namespace {

// Error numbers of the internal-error reports, one per site.
enum {
  kErrorReplySlot = 1241,
  kErrorNoReply = 1242,
  kErrorEmptyVersion = 1243,
  kErrorRequestName = 1244,
};

std::atomic<unsigned> s_replyCounter{0};

constexpr int kOpenAttempts = 11;  // 300 ms of retries
constexpr DWORD kOpenPauseMs = 30;

}  // namespace

void makeDHCPReplySlotName(char (&name)[64]) {
  // Fixed widths keep the three numbers apart, so a name is never made
  // twice while this process lives, and no other process can make it (the
  // process id is ours while we run).  The service takes the tail as one
  // decimal number.
  const unsigned count = s_replyCounter.fetch_add(1);
  std::snprintf(name, sizeof name, "%s%010lu%010lu%010u", kDHCPReplySlotPrefix,
                static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetCurrentThreadId()),
                count);
}

dhcpQuery askDHCPService(unsigned char (&buffer)[kDHCPReplyBufferSize]) {
  std::memset(buffer, 0, sizeof buffer);
  const char* serviceSlot = g_dhcpServiceSlot ? g_dhcpServiceSlot : kDHCPServiceSlotName;
  // Shared for writing too: the discovery thread and the live-log threads
  // ask at the same time, and each holds the slot open while it asks.  A
  // writer of another program that shares less is waited for a little.
  HANDLE request = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt) Sleep(kOpenPauseMs);
    request = CreateFileA(serviceSlot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    error = request == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error != ERROR_SHARING_VIOLATION) break;
  }
  if (request == INVALID_HANDLE_VALUE) {
    // Only a missing slot says the service is not running; anything else
    // (a busy or refusing slot) leaves its answer unknown.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return dhcpQuery::notRunning;
    logPrintf("DHCP service query: the service's mailslot does not open (error %lu).", error);
    return dhcpQuery::failed;
  }

  char replyName[64];
  makeDHCPReplySlotName(replyName);
  HANDLE reply = INVALID_HANDLE_VALUE;
  if (createMailslot(replyName, reply, g_dhcpQueryTimeout) != 1) {
    reportInternalError(kErrorReplySlot);
    CloseHandle(request);
    logPrintf("DHCP service query: cannot create the reply slot %s.", replyName);
    return dhcpQuery::failed;
  }

  char message[kDHCPRequestMax + 1];
  const int length = std::snprintf(message, sizeof message, "7%s", replyName);
  if (length <= 0 || length > static_cast<int>(kDHCPRequestMax)) {
    reportInternalError(kErrorRequestName);
    CloseHandle(request);
    CloseHandle(reply);
    return dhcpQuery::failed;
  }
  DWORD written = 0;
  WriteFile(request, message, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(request);

  // One byte more than the buffer, so that a reply longer than it is taken
  // out and dropped whole rather than read in part.
  char received[kDHCPReplyBufferSize + 1];
  unsigned count = 0;
  const mailslotRead result = readMailslotMessage(reply, received, sizeof received, count);
  CloseHandle(reply);
  if (result != mailslotRead::message) {
    reportInternalError(kErrorNoReply);
    logPrintf("DHCP service query: no answer within %lu ms.", static_cast<unsigned long>(g_dhcpQueryTimeout));
    return dhcpQuery::failed;
  }
  std::memcpy(buffer, received, count);
  return dhcpQuery::answered;
}

bool queryDHCPService(unsigned char (&buffer)[kDHCPReplyBufferSize]) {
  return askDHCPService(buffer) == dhcpQuery::answered;
}

dhcpServerView applyDHCPServiceList(const unsigned char* mac, char* version, unsigned serverId, unsigned* address) {
  if (!version || !*version) {
    reportInternalError(kErrorEmptyVersion);
    return dhcpServerView::other;
  }
  // The service does not serve these terminals, so whatever it leased them
  // was not from here.
  if (g_dhcpIgnoreMACs.contains(mac)) return dhcpServerView::other;

  unsigned char reply[kDHCPReplyBufferSize];
  switch (askDHCPService(reply)) {
    case dhcpQuery::notRunning:
      return dhcpServerView::other;
    case dhcpQuery::failed: {
      char shown[18];
      macToText(mac, ':', false, shown);
      logPrintf("DHCP service query: no answer for %s; its ip and version files are left as they are.", shown);
      version[0] = 0;
      if (address) *address = 0;
      return dhcpServerView::unknown;
    }
    case dhcpQuery::answered:
      break;
  }
  if (!dhcpReplyLists(reply, serverId)) return dhcpServerView::other;

  const wideString folder = terminalFolderPath(mac);
  if (!folder.empty() && fileExistW((folder + stringToWString("version")).c_str())) version[0] = 0;
  if (address) *address = 0;
  return dhcpServerView::own;
}
