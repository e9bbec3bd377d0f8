// Discovery and the log link.
#include "tolvane-vkc.h"

void vkcu_init() {}
void vkcu_markUsedFD(fd_set&, int&) {}
void vkcu_checkUsedFD(const fd_set&) {}
void vkcu_activate(unsigned) {}
void vkc_init() {}
void vkc_markUsedFD(fd_set&, int&) {}
void vkc_checkUsedFD(const fd_set&) {}
bool vkc_sendLog(const char*) { return false; }
std::string vkcuDiscoverRecord() { return {}; }
std::string vkcHelloRecord() { return {}; }
