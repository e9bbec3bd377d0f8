// catctl server.
#include "tolvane-catctl.h"

void catctl_init() {}
void catctl_markUsedFD(fd_set&, int&) {}
void catctl_checkUsedFD(const fd_set&) {}
void catctl_close() {}
