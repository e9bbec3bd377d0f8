// Sound drivers and their device nodes.
#include "hardware-internal.h"

bool hardwareConfiguration::load_alsa() { return false; }
bool hardwareConfiguration::load_oss() { return false; }
