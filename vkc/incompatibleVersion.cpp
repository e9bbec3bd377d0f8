/*
 * Returns 0 at once, showing no dialog and ignoring its argument.
 */
#include "optionsDialog.h"

int incompatibleVersionDlg(const versionSpec**) { return 0; }
