// The boot USB disk tool beyond tools.h: the drive list's state, the
// steps of the installation, and the volume query that tests replace.
// Windows only; window thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "htmlayout.hpp"
#include "common/text.h"

// The removable drives the list shows, bit n for the letter 'A' + n; 0
// after resetUsbDriveMask, so that the next tick fills the list.
extern uint32_t g_usbDriveMask;

// The volume query of the installation (label and file system name of a
// drive root), GetVolumeInformationW unless a test puts its own in place:
// Wine names the file system of a plain folder "NTFS" whatever it is.
typedef BOOL(WINAPI* volumeInformationFn)(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial,
                                          LPDWORD maxComponent, LPDWORD flags, LPWSTR fileSystem,
                                          DWORD fileSystemSize);
extern volumeInformationFn g_volumeInformation;

// The letter of the drive chosen in widget#USBdisk under root (the first
// character of the current option's id); false when no option is current
// or it has no id.
bool selectedUsbDrive(const htmlayout::dom::element& root, wchar_t& letter);

// Runs syslinux.exe of the Bin folder on the drive (" -ma X:", no console
// window) and waits for it; true when it ran and its exit code is 0.
bool runSyslinux(wchar_t letter);

// Writes the boot loader's syslinux.cfg at the drive root ("X:\"); false
// when the file cannot be written.
bool writeSyslinuxCfg(const wideString& driveRoot);

// The words the installation's question adds behind the drive root: its
// label and size, " (метка «LABEL», 1.9 ГБ)"; "без метки" for a volume
// without a label, the size left out when it is 0 (unknown).
std::wstring usbDriveDescription(const std::wstring& label, unsigned long long bytes);
