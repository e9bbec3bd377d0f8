// The DHCP options dialog: its body comes with the dialog itself; until
// then it opens nothing and reports no change.
#include "laterPanels.h"

bool editDHCPOptions(bool, uint32_t) { return false; }
