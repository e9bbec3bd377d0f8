// Discovery (UDP 779) and the configurator's log link (TCP 779).
#pragma once

#include <sys/select.h>

#include <string>

void vkcu_init();
void vkcu_markUsedFD(fd_set& set, int& highest);
void vkcu_checkUsedFD(const fd_set& set);
// Sends the discover record to address (network order), or broadcasts it
// when address is 0.
void vkcu_activate(unsigned address);

void vkc_init();
void vkc_markUsedFD(fd_set& set, int& highest);
void vkc_checkUsedFD(const fd_set& set);
// One log text to the connected configurator; false when there is none, it
// may not receive live lines now, or the text could not be sent (then the
// caller spools it).
bool vkc_sendLog(const char* text);

// The records as they go out, from the current records (tests compare them).
std::string vkcuDiscoverRecord();
std::string vkcHelloRecord();
