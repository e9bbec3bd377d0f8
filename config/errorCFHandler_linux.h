// The terminal's error policy of the configuration reader and writer.
//  - A bad line in any configuration file stops the program: the fatal-error
//    screen names the file and the line (a daemon logs it and ends).
//  - A bad or missing local boot settings file (/bootmedia/configs/initrd.vkc)
//    is deleted from the boot medium after a message, and the load fails, so
//    that the next boot starts with default local settings.
//  - Everything else is only reported.
#pragma once

#include "configErrors.h"

// The local boot settings file, compared byte for byte.
#define INITRD_CONFIG_PATH "/bootmedia/configs/initrd.vkc"

// Remounts the boot medium read-only (true) or writable (false); true on
// success.  The boot-medium code sets it; until then it only logs and fails.
extern bool (*g_reMountBootMedia)(bool readOnly);

// Shows the message, deletes the local boot settings file between a writable
// and a read-only remount of the boot medium, and returns false.
bool _initrdError();

// The terminal's policy (in force by default in the terminal library).
class errorCFHandler_linux : public configErrorPolicy {
 public:
  bool loadError(const configPath& path, const char* text) const override;
  bool loadLineError(const configPath& path, anytextConfigFile& reader) const override;
  bool saveError(const configPath& path, const char* text) const override;
  bool saveLineError(const configPath& path, const unsigned short* line) const override;
};
