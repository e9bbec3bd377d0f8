/*
 * Defines g_optionsDialog, the options dialog's state object, default-initialised.
 */
#include "optionsDialog.h"

optionsDialogState g_optionsDialog;
