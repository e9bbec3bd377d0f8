// The terminal dialogs as the main window and the panels open them: add and
// find a terminal, copy a configuration to others, a terminal's address and
// the DHCP options.  The options dialogs have optionsDialog.h, the modal
// frame dialogFrame.h.  Windows only; window thread.
#pragma once

#include <cstdint>

class terminalRecord;

// The new terminal (the current one after "No"), or none.
terminalRecord* addTerminalDialog();
// The terminal found last (the current one when none was looked for).
terminalRecord* findTerminalDialog();
// True when the current terminal's configuration was copied (the target is
// then the current terminal).
bool copyToDialog();
// True when the address field was edited and not cancelled.
bool DHCP_IPDialog();
// The DHCP options of the current terminal (terminal mode) or the default
// options, with option code first shown (0: none); true when options were
// saved or the dialog was closed with changes left.
bool editDHCPOptions(bool terminalMode, uint32_t code);
