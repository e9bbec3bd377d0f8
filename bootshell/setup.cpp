// Setup menu and saving.
#include "setup.h"

void setup_saveConfig(initrdConfigFile&) {}
bool _saveOptionList(initrdConfigFile&, const char*) { return false; }
void setSetupPassword(const char*, initrdConfigFile&) {}
void runSetup() {}
