// Installing the terminal system on a local ATA disk, and updating it there
// (items of the setup menu).
//
// The disk gets the boot record image, one bootable partition of 51 MB, a
// FAT file system with the boot loader, the packages, a boot loader
// configuration that names the disk, and, from a CD or USB boot, a copy of
// the medium's local configuration files.  The disk then boots with
// "vkboot=hdd<c>", c being '5' + the disk's index ('5' to '9', then ':').
#pragma once

// Installs on a disk the user picks; returns to the menu when the user
// declines, or ends on the restart screen.
void setupOnHDD();
// Refreshes the system files of a disk that holds them; same ends.  The disk
// keeps its own configuration files and its partitioning.
void updateOnHDD();

// ---- the steps -----------------------------------------------------------------

// Where the disk's partition is mounted while it is written.
#define INSTALL_TARGET_DIR "/tmp/dstmedia"

// Loads the disk drivers and picks an ATA disk: the only one without asking,
// else from a menu.  Its index (0 to 5), or -1 when the user pressed Esc.  No
// disk at all ends on a screen that asks to fix the hardware.
int _selectDisk();
// Fetches the packages into INSTALL_TARGET_DIR/packages and makes the empty
// graphic folder.  The kernel and the initial RAM disk arrive under
// temporary names ("kernel.new", "initrd.new") and take their own names only
// through _commitSystemFiles, so a disk whose copy fails part-way still boots
// the pair it had.  A package that does not arrive ends on the fatal screen
// (which says so when the disk is full), its partial copy removed.
void copyFiles();
// Renames the fetched kernel and initial RAM disk over the old pair.
void _commitSystemFiles();
// INSTALL_TARGET_DIR/syslinux.cfg for the disk of this index (0 to 5),
// written beside and renamed over the old one.
void _writeSyslinuxCfg(int disk);
// "Velkor на жестком диске не установлена" over the whole screen, until a key.
void _notInstalledMessage();
