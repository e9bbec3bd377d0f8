// Installation on a local disk (comes with its own work).
#include "setup-install.h"

void setupOnHDD() {}
void updateOnHDD() {}
