// The local boot settings of a CD, USB or disk boot:
// /bootmedia/configs/initrd.vkc, its keys, readers and the boot's use of them.
#pragma once

#include "optionList.h"
#include "textConfigFile.h"

#define INITRD_CONFIG_DIR "/bootmedia/configs/"

// Address modes of initrd_getDhcp.
constexpr int INITRD_FIXED = 1;
constexpr int INITRD_DHCP = 2;
constexpr int INITRD_PPPOE = 3;

// The settings of one file "/bootmedia/configs/<name>.vkc" (name "initrd"),
// held in an option list of the boot and network keys (scope 8).
class initrdConfigFile : public CL {
 public:
  explicit initrdConfigFile(const char* name = "initrd");
  // Stores a scope-8 key; false for another key or a full list.
  bool add(const char* key, const stroka_base<unsigned short>& value) override;
  // Loads "/bootmedia/configs/<name>.vkc".
  bool load();
  // "/bootmedia/configs/<name>.vkc".
  const char* path() const { return filePath; }

  optionList list{8};
  char name[64];

 private:
  char filePath[128];
};

bool initrd_isWiFi(const initrdConfigFile& settings);
bool initrd_isLocalConfig(const initrdConfigFile& settings);
// Mode 1 fixed, 2 DHCP, 3 PPPoE; for mode 1 the address into out (network
// order) when out is given.
int initrd_getDhcp(const initrdConfigFile& settings, unsigned* out);
unsigned initrd_getIP(const initrdConfigFile& settings, const char* key);
int initrd_getInt(const initrdConfigFile& settings, const char* key);
unsigned _getClientIP(const initrdConfigFile& settings, const char* key);
// The value of key (its default when absent), UTF-16.
stroka_base<unsigned short> initrd_value(const initrdConfigFile& settings, const char* key);

// Applies the local settings of a boot from a medium (nothing on a network
// boot): medium and drivers, Wi-Fi, MAC, addresses, catctl network-up.
void loadInitrdConfig();
// True when a USB or disk boot must go into the setup menu first.
bool initrd_needSetup();
