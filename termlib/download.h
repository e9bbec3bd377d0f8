// The boot medium (mounted on /bootmedia) and packages: fetched from the boot
// server over TFTP or read from the medium, stored or unpacked as they come.
#pragma once

#define BOOT_MEDIA_DIR "/bootmedia"
#define PACKAGE_MARKERS_DIR "/tmp/packages"

// Mounts the boot medium of the boot-medium record on /bootmedia, read-only.
// A network boot or a failed mount is a fatal internal error.
bool mountBootMedia();

// Remounts /bootmedia read-only (true) or read-write (false).  Asking for the
// state already in force is a fatal internal error; false when the medium is
// not mounted or the remount failed.
bool reMountBootMedia(bool readOnly);

// A file of the medium (path below /bootmedia): copied to localPath, or, with
// no local path, fed to the package unpacker in blocks of 512 bytes.  False
// when it is not there or cannot be read or unpacked; an empty file unpacks
// as nothing (true).
bool getLocal(const char* localPath, const char* path);

// A package ("packages/<name>" on the medium, "packages<slash><name>" below
// the boot directory on the server): stored as it is at localPath, or, with
// none, unpacked into the root file system once per boot (the marker
// /tmp/packages/<name> tells it is done; it goes again when the fetch or the
// unpacking fails, so that a retry fetches).
bool downloadPackage(const char* localPath, const char* name);
