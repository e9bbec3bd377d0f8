// The network and Wi-Fi driver steps.
#include "hardware-internal.h"

void hardwareConfiguration::load_ethernet() {}
void hardwareConfiguration::load_wireless() {}
