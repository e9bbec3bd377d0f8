/*
 * Holds the single dialog state that the options pages share.
 */
#include "vkc/dialogs/optionsDialog.h"

optionsDialogState g_optionsDialog;
