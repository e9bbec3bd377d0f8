// The select of terminal versions: one option per installed version whose
// option library is loaded, and "Без версии"; reading it back; the main
// page's select showing and setting the current terminal's version.
// Windows only; window thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

struct versionSpec;

// 8-bit HTML of select#<id> with the given table's version (none: "Без версии") selected.
std::string versionSelectHtml(const char* id, const versionSpec* spec);
// The chosen version of select#options_version in window's page: true and
// *spec (none for "Без версии"), or false after the box about a version
// whose library is missing (or an internal-error report for a page
// without the select).
bool readVersionSelect(HWND window, const versionSpec** spec);
// The main page's select shows the current terminal's version.
void fillVersionSelect();
// The user closed the select: a version other than the terminal's becomes
// its version; closing it on the version it has changes nothing.
void onVersionSelected();
