// Wi-Fi set-up.
#include "setup-wifi.h"

bool wifi_connectNet(const initrdConfigFile&) { return false; }
