// The question to the system's own DHCP service: which addresses are its own.
//
// A terminal names the DHCP server that leased its address.  When that is
// the service on this machine, the configurator manages the terminal's
// address and version itself, so the values the terminal reports must not
// overwrite the folder files.  The service is asked over mailslots: the
// request "7" + the name of a reply slot goes to "\\.\mailslot\VKDHCPLogging";
// the service answers in the reply slot with u32 addresses, a 0 ending the
// list.
//
// Called on the discovery listener thread and on live-log threads, possibly
// at the same time: every call has a reply slot of its own, whose name is
// unique within this machine (a counter, the process id and the thread id),
// so two queries in one moment never share or steal each other's answer.
// Windows only.
#pragma once

#include <windows.h>

// The answer's buffer and its reading (portable).
#include "vkc/dhcp/dhcpServiceReply.h"

extern const char kDHCPServiceSlotName[];  // "\\.\mailslot\VKDHCPLogging"
extern const char kDHCPReplySlotPrefix[];  // "\\.\mailslot\VKDHCPReceiver_"

enum : unsigned {
  kDHCPRequestMax = 63,  // bytes of one request
};

// Where the requests go: kDHCPServiceSlotName.  Tests and hosts may aim
// it at a stand-in's slot before the first call.
extern const char* g_dhcpServiceSlot;

// How long one query waits for the service's answer, in ms.  Tests and hosts
// may change it before the first call.
extern DWORD g_dhcpQueryTimeout;

// Builds the next reply slot's name ("\\.\mailslot\VKDHCPReceiver_<number>")
// into name; every call on this machine gives a name no other call gives
// while this process runs.
void makeDHCPReplySlotName(char (&name)[64]);

// The outcome of one question.
enum class dhcpQuery {
  answered,    // the answer is in the buffer
  notRunning,  // the service's slot does not exist
  failed,      // the service runs, but no answer could be had (its slot
               // refused the open, no reply slot, a failed read, nothing
               // within g_dhcpQueryTimeout)
};
dhcpQuery askDHCPService(unsigned char (&buffer)[kDHCPReplyBufferSize]);

// askDHCPService as one bool.  True when its answer was read into buffer (cleared
// first, so an answer shorter than the buffer ends in zeros).  False when the
// service is not running, the reply slot could not be made, or no answer
// came within g_dhcpQueryTimeout (an internal-error report).
bool queryDHCPService(unsigned char (&buffer)[kDHCPReplyBufferSize]);

// What the service said of one terminal's DHCP server.
enum class dhcpServerView {
  other,    // not this service (or the service is not running): the report stands
  own,      // one of this service's own addresses
  unknown,  // the service runs but its answer did not come: nothing is known
};

// Applies one terminal's report; serverId is the DHCP server identifier the
// terminal gave, its four bytes as they came, read as a u32.
//   own:     the version text is emptied when the terminal's folder holds a
//            "version" file (the chosen version stays), and *address (when
//            given) becomes 0 (the reserved address stays).
//   unknown: the version text is emptied and *address becomes 0, so that the
//            caller writes neither "ip" nor "version": a slow or busy service
//            must never let a reported value overwrite a reserved one.
//   other:   nothing changes.
// version is a NUL-ended text changed in place; an empty or null version is
// an internal error (other).  A MAC on the DHCP ignore list is never asked
// about (other).
dhcpServerView applyDHCPServiceList(const unsigned char* mac, char* version, unsigned serverId,
                                    unsigned* address = nullptr);
