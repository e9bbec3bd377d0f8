// Video-card wizard.
#include "wizard5.h"

void wizard5() {}
int findVideoDriver(const char*, char) { return -1; }
