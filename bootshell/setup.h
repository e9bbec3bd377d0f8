// The setup menu and the saving of the local settings.
#pragma once

#include "initrdConfig.h"

// Writes the settings back to the boot medium (remounted writable for it).
void setup_saveConfig(initrdConfigFile& settings);
// Writes directory + name + ".vkc" as UTF-16LE with a byte-order mark.
bool _saveOptionList(initrdConfigFile& settings, const char* directory);
// Stores the verifier of password ("none" for an empty one) and saves.
void setSetupPassword(const char* password, initrdConfigFile& settings);
// The setup menu (comes with the setup menu's own work).
void runSetup();
