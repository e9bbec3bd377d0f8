// What the boot CD and boot USB tools share beyond tools.h: the
// version list built from given names, and the check of the texts written
// into a medium's initrd.vkc.
//
// The shared functions of tools.h, as the tools call them:
//   buildVersionOptions()        the <option>s of widget#version
//   selectedVersionFolder(r, f)  f = r (the TFTP root, ending in "\") + the
//                                id of widget#version's current option + "\";
//                                a list without options (no version is
//                                installed) is the box kNoVersionInstalled
//                                under "Внимание", and false
//   copyPackagesToMedia(v, m)    m + "packages" made (it must not exist yet),
//                                then the files of v + "packages\" copied in
//                                by the shell (its progress shown)
//   copyConfigsToMedia(m)        m + "configs\config.vkc" from the terminal
//                                chosen in select#configSelect and
//                                m + "configs\<MAC with dots>.vkc" for every
//                                checked box of table#individualConfigSelect;
//                                the elements are the main page's; m +
//                                "configs" must exist
//   saveTerminalConfigCopy(mac, path)
//                                the terminal's configuration compiled for a
//                                medium: templates and connection files
//                                merged in, no template or connection name
//                                left (a terminal booting with its
//                                configuration on the medium fetches
//                                nothing); a failed save is a box and true
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/text.h"

// The options of the version list for the installed versions in order:
// "5.0.7" (any case) selected when listed, else the last; " (beta)" behind
// a version whose middle number is odd.
std::string versionOptionsHtml(const std::vector<std::string>& versions);

// The box of a media tool asked for a medium while no version is
// installed (no version folder of the TFTP root holds "velkor.pxe").
inline constexpr const wchar_t* kNoVersionInstalled = L"Не установлено ни одной версии Velkor.";

// An ASCII text as the wide text the media tools' paths are made of.
inline wideString wideOf(const char* ascii) { return stringToWString(ascii); }

// Runs a program without a console window and waits for it: application
// (null: the command line's first word) with commandLine.  1 with its exit
// code, 0 when it did not start (GetLastError says why), -1 when its end or
// exit code could not be read.
int runAndWait(const wchar_t* application, wideString commandLine, DWORD& exitCode);

// The shell's copy or delete (FO_COPY, FO_DELETE; FOF_... flags) of a
// path, owned by the main window; to is empty for a delete.  The shell's
// result.
int shellOperation(unsigned operation, const wideString& from, const wideString& to, unsigned short flags);

// True when a line "<key> = <value>" of initrd.vkc, written as the tools
// write it (8-bit, value as UTF-8), reads back on the terminal as that key
// with that value: printable ASCII only (no line end, no other control
// character, nothing above 0x7F), no '#', no blank at either end or before
// a backslash, no leading '=', within the reader's line length.
bool initrdValueReadsBack(const char* key, const std::string& utf8Value);
