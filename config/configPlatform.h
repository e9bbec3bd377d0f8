// The one place where the configuration model differs per platform in its
// data: the link of a connection entry to its connection file.  Each
// platform's header defines `connectionLink` (a base of connectionVsCorrection)
// and `connectionLinked`.
#pragma once

#if defined(_WIN32)
#include "platform/configPlatform_windows.h"
#else
#include "platform/configPlatform_linux.h"
#endif
