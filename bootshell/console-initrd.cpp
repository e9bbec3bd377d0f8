// Setup entry and password gate.
#include "console-initrd.h"

void initSetupEntry() {}
void drawSetupHint(bool) {}
void clearSetupHint() {}
bool isDelKeyWerePressed() { return false; }
void resetDelWait() {}
bool checkSetupPassword(const char*) { return false; }
