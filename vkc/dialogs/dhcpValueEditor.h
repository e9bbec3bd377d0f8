// The DHCP options dialog's shared state and the editor of one option's
// value, the lower half of that dialog: a form chosen by the option's code
// and type (an address, an address list, a string, the setup password whose
// verifier becomes the value, a number of 1, 2 or 4 bytes, binary data from
// a file), the marks its fields show while the user types, and its reading
// back into a value.  Windows only; window thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "htmlayout.hpp"

// What the dialog keeps while it is open (reset at every opening).
struct dhcpOptionsDialogState {
  std::vector<dhcpOptionValue> working;  // the list being edited
  std::vector<dhcpOptionValue> backup;   // the list as it was at the opening
  bool terminalMode = false;             // the current terminal's options; false: the defaults
  uint32_t currentCode = 0;              // the option in the editor; 0 none, 999 an unnumbered new option
  bool modified = false;                 // edits not saved or restored yet
  bool saved = false;                    // option files were written while the dialog was open
  HWND window = nullptr;
};
extern dhcpOptionsDialogState g_dhcpOptions;

// The seven type names in type order (UTF-8), as the type select offers them.
extern const char* const dhcpTypeNames[7];

// The editor's markup for an option (UTF-8; every value escaped): the form
// by code (12, 18, 26, 67) or type, the number and type fields of a new
// option (999), the automatic checkbox of the built-in options that allow
// it and, in terminal mode, where the value comes from.  Empty for code 0.
std::string dhcpOptionEditorHtml(uint32_t code);
// The empty form of a type for the new option's type select.
std::string dhcpOptionFormHtml(uint32_t code, uint32_t type, const dhcpOptionValue* value);

// Rebuilds the editor for the current code and enables it when the option
// has a value or an automatic flag, or is the new option.
void showDHCPOptionEditor();
// Disabled: every input of the editor, the automatic checkbox too.  Enabled:
// the checkbox, and the value inputs unless the checkbox is checked.
void setDHCPOptionEditorEnabled(bool enabled);

enum dhcpEditorReading { DHCP_EDITOR_VALUE, DHCP_EDITOR_NO_VALUE, DHCP_EDITOR_WRONG };
// The editor's value of the option code (whose resolved type value.type
// holds on entry): DHCP_EDITOR_VALUE with value's bytes, length, type and
// automatic flag; DHCP_EDITOR_NO_VALUE when its inputs are disabled or a
// number is 0; DHCP_EDITOR_WRONG for anything that is no value of the type
// (a bad address, a 16th address, a string of 63 characters or more, a
// number out of range, 64 bytes of binary data or more, a new option whose
// number field does not hold code).
dhcpEditorReading readDHCPOptionEditor(uint32_t code, dhcpOptionValue& value);

// EDIT_VALUE_CHANGED of ip_editValue, option_num and pass_editValue.
void onDHCPOptionsEditChanged(HELEMENT element);
// SELECT_SELECTION_CHANGED of the new option's type select.
void onDHCPOptionTypeChanged(HELEMENT select);
// The editor's buttons (add_ip, remove_ip, up_ip, down_ip, binarySelect);
// false for any other id.
bool onDHCPOptionEditorButton(const std::string& id);

// The dialog's part the editor calls: the grid's current row renumbered
// (its num, its checkbox's num, its text "%03d").
void renumberCurrentDHCPOptionRow(uint32_t code);
// The wrong-value box of the dialog.
void showWrongDHCPValueBox();

// The DHCP service restart after a save of changed defaults.  The services
// tool puts its restart here (it restarts only when the user may control
// services and the service runs); until then it does nothing.  Tests record
// the call.
typedef void (*restartDHCPServiceFn)();
extern restartDHCPServiceFn g_restartDHCPService;
