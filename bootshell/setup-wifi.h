// Wi-Fi: joining the network of the local settings on "eth0".
#pragma once

#include "initrdConfig.h"

// Joins the network that the Wi-Fi keys of settings name.
bool wifi_connectNet(const initrdConfigFile& settings);
