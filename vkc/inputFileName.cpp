/*
 * Returns 0 at once and leaves the caller's string unchanged.
 */
#include "optionsDialog.h"

int inputFileNameDialog(std::string&, bool) { return 0; }
