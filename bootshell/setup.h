// The setup menu ("Управление терминалом") and the saving of the local
// settings of /bootmedia/configs/initrd.vkc.
#pragma once

#include "initrdConfig.h"

// Writes the settings back to the boot medium (remounted writable for it).
void setup_saveConfig(initrdConfigFile& settings);
// Writes directory + name + ".vkc" as UTF-16LE with a byte-order mark.
bool _saveOptionList(initrdConfigFile& settings, const char* directory);
// Stores the verifier of password ("none" for an empty one) and saves; the
// root shells of this boot are locked by it from then on too.
void setSetupPassword(const char* password, initrdConfigFile& settings);

// The setup menu: passes until one lets the user leave.
void runSetup();
// One pass: the settings read afresh from the medium, the menu, one action.
// True leaves the setup (settings accepted, or the video wizard asked for).
bool _setupLoop();

// A two-line choice under the setup's title: 1 or 2, or 0 on Esc; selected
// (1 or 2) is where the cursor starts.
int setup_choose2(const char* text1, const char* text2, int selected);

// Entry screens under the setup's title (status line "  ESC Выход"); false
// on Esc with the value unchanged.
// An IPv4 address (network order); an empty entry gives 0, anything that is
// not an address is answered with a message and asked again.
bool _inputIP(const char* prompt, unsigned& address);
// Text into a buffer of 64 (at most 63 typed) or 32 (at most 31) bytes.
bool _inputText64(const char* prompt, char* buffer);
bool _inputText32(const char* prompt, char* buffer);

// Whether the user may leave the setup with these settings; when not, the
// reason is shown over the whole screen until a key.  mode is INITRD_FIXED,
// INITRD_DHCP or INITRD_PPPOE; local: the configuration file is kept on the
// medium; prefixLength: characters of tftpPrefix (the boot takes at most
// INITRD_PREFIX_MAX when it fetches the configuration by TFTP).
bool _checkSettings(int mode, unsigned address, unsigned netmask, bool local, unsigned tftp, int bootKind,
                    const char* login, const char* password, int prefixLength = 0);
