// The DHCP service's answer about its own addresses, as whatever owns the
// service's slot could write it: the input is the server identifier a
// terminal reported (4 bytes) and the answer's bytes.  The answer is judged
// in the query's buffer placed against an unreadable page, and again after
// the real query over mailslots to a stand-in service of this program; the
// terminal's report is overruled only for an identifier the answer lists
// before its end mark, and left unknown for an answer too long to hold.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vkc/links/dhcpServiceQuery.h"
#include "vkc/tests/fuzz/fuzz_entry.h"
#include "mailslot.h"

namespace {

// ---- The stand-in service -----------------------------------------------------------------

std::string g_slot;
std::string g_answer;
HANDLE g_requests = INVALID_HANDLE_VALUE;

DWORD WINAPI serve(void*) {
  for (;;) {
    char request[kMailslotBufferSize];
    unsigned count = 0;
    if (readMailslotMessage(g_requests, request, sizeof request, count) != mailslotRead::message) continue;
    if (count < 2 || request[0] != '7') continue;
    // The reply slot's name follows the 7.
    HANDLE reply = CreateFileA(request + 1, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reply == INVALID_HANDLE_VALUE) continue;
    DWORD written = 0;
    WriteFile(reply, g_answer.data(), static_cast<DWORD>(g_answer.size()), &written, nullptr);
    CloseHandle(reply);
  }
}

void prepare() {
  if (g_requests != INVALID_HANDLE_VALUE) return;
  g_slot = "\\\\.\\mailslot\\VKFuzzDHCPService" + std::to_string(GetCurrentProcessId());
  if (createMailslot(g_slot.c_str(), g_requests) != 1) {
    fuzz::fail("no stand-in service slot");
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, &serve, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
}

// The answer read as the service writes it: u32 values up to a 0.
bool lists(const unsigned char* values, size_t size, unsigned id) {
  for (size_t at = 0; at + 4 <= size && at < 4 * kDHCPReplyValuesMax; at += 4) {
    unsigned value;
    std::memcpy(&value, values + at, 4);
    if (value == 0) return false;
    if (value == id) return true;
  }
  return false;
}

fuzz::guardedBuffer& replyBuffer() {
  static fuzz::guardedBuffer buffer(kDHCPReplyBufferSize);
  return buffer;
}

void run(const unsigned char* data, size_t size) {
  if (size < 4) return;
  const unsigned id = fuzz::readU32(data);
  const unsigned char* answer = data + 4;
  const size_t length = size - 4;

  // The query's buffer: the answer, then zeros.
  unsigned char filled[kDHCPReplyBufferSize] = {};
  std::memcpy(filled, answer, length < sizeof filled ? length : sizeof filled);
  const auto* buffer =
      reinterpret_cast<const unsigned char(*)[kDHCPReplyBufferSize]>(replyBuffer().place(filled, sizeof filled));
  const bool listed = lists(filled, sizeof filled, id);
  if (dhcpReplyLists(*buffer, id) != listed) fuzz::fail("the answer %s %08x", listed ? "lists" : "does not list", id);

  // The whole query.  An empty message is no answer at all (the query waits
  // out its time), so it is left to the buffer's judgement above.
  if (g_requests == INVALID_HANDLE_VALUE || length == 0) return;
  g_answer.assign(reinterpret_cast<const char*>(answer), length);
  const char* const savedSlot = g_dhcpServiceSlot;
  const DWORD savedTimeout = g_dhcpQueryTimeout;
  g_dhcpServiceSlot = g_slot.c_str();
  g_dhcpQueryTimeout = 2000;
  const unsigned char mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x21, 0x01};  // no folder: the version is never kept
  char version[16] = "5.0.7";
  unsigned address = 0x0900000A;
  const dhcpServerView view = applyDHCPServiceList(mac, version, id, &address);
  g_dhcpServiceSlot = savedSlot;
  g_dhcpQueryTimeout = savedTimeout;

  const dhcpServerView expected = length > kDHCPReplyBufferSize ? dhcpServerView::unknown
                                  : listed                      ? dhcpServerView::own
                                                                : dhcpServerView::other;
  if (view != expected) {
    fuzz::fail("an answer of %zu bytes gave view %d, expected %d", length, static_cast<int>(view),
               static_cast<int>(expected));
    return;
  }
  const bool overruled = view != dhcpServerView::other;
  if ((address == 0) != overruled) fuzz::fail("the address was %s", overruled ? "kept" : "dropped");
  if ((version[0] == 0) != (view == dhcpServerView::unknown)) fuzz::fail("the version became \"%s\"", version);
}

const fuzz::registration kEntry({"dhcpreply", prepare, run, 2000, 300, false});

}  // namespace
