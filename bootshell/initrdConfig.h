// The local boot settings of a CD, USB or disk boot:
// /bootmedia/configs/initrd.vkc, its keys, readers and the boot's use of them.
#pragma once

#include "optionList.h"
#include "textConfigFile.h"

#define INITRD_CONFIG_DIR "/bootmedia/configs/"
#define INITRD_LOCAL_CONFIG_FILE "/bootmedia/configs/config.vkc"

// Address modes of initrd_getDhcp.
constexpr int INITRD_FIXED = 1;
constexpr int INITRD_DHCP = 2;
constexpr int INITRD_PPPOE = 3;

// Characters of tftpPrefix that the DHCP record's configs prefix can hold.
constexpr int INITRD_PREFIX_MAX = 31;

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

// True when the boot uses tftpPrefix (a fixed address or PPPoE with the
// configuration fetched from the network) and it is longer than the DHCP
// record can hold; reported.  Such a prefix is refused, never cut: a cut one
// would fetch from another directory.
bool initrd_prefixTooLong(const initrdConfigFile& settings);

// Logs the settings file with the values of wifi_key, VPN_password and
// setupPassword shown as "***": the log leaves the terminal.
void initrd_logSettingsFile(const char* path);

// The MAC of eth0 into the hardware record.  Without it nothing can be
// configured or reported, so the boot stops on a screen naming the interface.
void readEth0Mac();

// Applies the local settings of a boot from a medium (nothing on a network
// boot): medium and drivers, Wi-Fi, MAC, addresses, catctl network-up.
void loadInitrdConfig();
// True when a USB or disk boot must go into the setup menu first.  Complete
// settings also give the DHCP record their setup-password verifier.
bool initrd_needSetup();
// The setup-password verifier of the boot medium's settings into the DHCP
// record, for every boot from a medium (a CD boot too, which
// initrd_needSetup never looks at).  The boot calls it before the setup
// gate; nothing on a network boot or without a readable settings file.
void initrd_readSetupPassword();
