// Discovery (UDP 779) and the configurator's log link (TCP 779).
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <string>

void vkcu_init();
void vkcu_markUsedFD(fd_set& set, int& highest);
void vkcu_checkUsedFD(const fd_set& set);
// Sends the discover record to address (network order), or broadcasts it
// when address is 0.  An answer is logged at most once a g_vkcuAnswerLogMs
// (a minute) for each sender and kVkcuAnswerLines times in all; the rest are
// counted in one line when that time is over.
void vkcu_activate(unsigned address);
constexpr int kVkcuAnswerLines = 32;
extern long long g_vkcuAnswerLogMs;  // tests shorten it

// Opens the log link's listener (kept when open), "VKC listener active.";
// a port that cannot be had is logged with its reason and tried again by
// the main loop.
void vkc_init();
bool vkc_listenerMissing();
// Read set: the listener, and the peer while it may take live lines (its
// command bytes).
void vkc_markUsedFD(fd_set& set, int& highest);
void vkc_checkUsedFD(const fd_set& set);
// Write set: the peer while output waits for it.  Nothing to the peer ever
// blocks; what the socket does not take now waits here until it is writable.
void vkc_markWriteFD(fd_set& set, int& highest);
void vkc_checkWriteFD(const fd_set& set);
// One log text to the connected configurator; false when there is none, it
// may not receive live lines now, or the text could not be sent (then the
// caller spools it).  A configurator that leaves more than kVkcQueueLimit
// bytes unread loses the link; the texts still waiting for it are logged
// again (with no peer the sink spools them) before this returns false.
bool vkc_sendLog(const char* text);
constexpr std::size_t kVkcQueueLimit = 1 << 20;

// The records as they go out, from the current records (tests compare them).
std::string vkcuDiscoverRecord();
std::string vkcHelloRecord();
