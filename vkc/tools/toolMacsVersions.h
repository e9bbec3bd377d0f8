// The parts of the ignored MACs and terminal versions tools that are more
// than a button's action.  Windows only; window thread.
#pragma once

#include <string>
#include <vector>

#include "vkc/store/terminalList.h"

// ---- ignored MACs ------------------------------------------------------------------------

// One <option> (8-bit) per valid listed MAC that is no pseudo terminal, its
// text the MAC's display text; the one equal to selected (null: none) is
// marked selected.
std::string buildIgnoredMacOptions(const unsigned char* selected);
// widget#ignoredList refilled from the list, the selected MAC current.
void refreshIgnoredList(const unsigned char* selected);

// ---- terminal versions -------------------------------------------------------------------

// The table row of one terminal; its version, when it has one, joins
// versions unless it is there already.
std::string buildTerminalVersionRow(const terminalRecord* record, std::vector<std::string>& versions);
// Checks the boxes whose version attribute equals version (UTF-8; null: every
// box) and clears the others.
void checkTerminalsWithVersion(const char* version);
// The terminal whose MAC the text names gets the version (empty: none), in
// its record and in its "version" file.  False when no terminal has that MAC
// or the file could not be written or deleted.
bool setTerminalVersion(const char* macText, const char* version);
