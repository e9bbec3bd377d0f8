/*
 * Defines option page functions that do nothing or return a fixed answer.
 */
#include "optionsDialog.h"

void buildSimpleOptionsPage() {}
void buildOptionEditor() {}
void onOptionsEditChanged(HELEMENT) {}
void deletePlainRow(HELEMENT) {}
bool checkPlainEditor() { return true; }
bool isReservedOptionName(const char*, std::string&) { return false; }
