/*
 * Gives fixed answers to the option dialog calls: both dialogs return false without showing
 * anything, and both terminal lookups return an empty string.
 */
#include "optionsDialog.h"

bool optionsDialogWithSpec(optionList&, GUIConfigFile*, const optionSpec*, int, const versionSpec*,
                           const std::u16string&, bool, int, int) {
  return false;
}
bool optionsDialogWithoutSpec(GUIConfigFile*, optionList&, const char*, int, const std::u16string&, int, int, bool) {
  return false;
}
std::u16string terminalsUsingTemplate(const char*) { return {}; }
std::u16string terminalsUsingConnection(const char*) { return {}; }
