// Local boot settings.
#include "initrdConfig.h"

#include <cstdio>
#include <cstring>

initrdConfigFile::initrdConfigFile(const char* n) {
  std::snprintf(name, sizeof name, "%s", n ? n : "");
  std::snprintf(filePath, sizeof filePath, "%s%s.vkc", INITRD_CONFIG_DIR, name);
}
bool initrdConfigFile::add(const char*, const stroka_base<unsigned short>&) { return false; }
bool initrdConfigFile::load() { return CL::load(configPath(filePath)); }
bool initrd_isWiFi(const initrdConfigFile&) { return false; }
bool initrd_isLocalConfig(const initrdConfigFile&) { return true; }
int initrd_getDhcp(const initrdConfigFile&, unsigned*) { return INITRD_DHCP; }
unsigned initrd_getIP(const initrdConfigFile&, const char*) { return 0; }
int initrd_getInt(const initrdConfigFile&, const char*) { return 0; }
unsigned _getClientIP(const initrdConfigFile&, const char*) { return 0; }
stroka_base<unsigned short> initrd_value(const initrdConfigFile&, const char*) { return {}; }
void loadInitrdConfig() {}
bool initrd_needSetup() { return false; }
