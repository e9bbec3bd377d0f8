// The DHCP options dialog over the real main window (its tests come with
// the dialog).
#include "main_fixture.h"
