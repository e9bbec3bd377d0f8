// The boot medium and packages.
#include "download.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "dhcpConfig.h"
#include "diskDevice.h"
#include "errorCFHandler_linux.h"
#include "base/files.h"
#include "fstream.h"
#include "misc2.h"
#include "tftp.h"
#include "z.h"

namespace {

// Mounts the boot medium, switches it between read-only and read-write, and brings in files and
// packages, either stored at a path or unpacked as they are read. downloadPackage chooses the
// source by g_boot_rw.local: the medium through getLocal, or the boot server through
// tftp_recvfile. getLocal in turn copies the file or streams it through unpackFile into z_add. It
// looks below /bootmedia and mounts nothing itself, so mountBootMedia has to come first.
constexpr const char* kSource = "download";

// The configuration model's recovery of a bad initrd.vkc remounts the medium
// through this hook.
const bool s_remountHooked = (g_reMountBootMedia = reMountBootMedia, true);

// Feeds a file to the unpacker: read in large pieces, handed over in the
// 512-byte blocks the package format counts with.
bool unpackFile(const char* path) {
  streamInFile in;
  if (!in.open(path)) return internalErrorAt(kSource, "getLocal", __LINE__), false;
  struct stat info;
  if (fstat(in.getFD(), &info) != 0) return internalErrorAt(kSource, "getLocal", __LINE__), false;
  long long left = info.st_size;
  // Static, so the 64 KB stay off the stack; calls share it and must not overlap.
  static unsigned char buffer[65536];
  while (left > 0) {
    const int want = left < static_cast<long long>(sizeof buffer) ? static_cast<int>(left) : static_cast<int>(sizeof buffer);
    if (!in.bin(buffer, want)) {
      // Earlier blocks may already be with the unpacker, so the unfinished package is dropped
      // before returning.
      z_abort();
      return internalErrorAt(kSource, "getLocal", __LINE__), false;
    }
    for (int at = 0; at < want; at += 512) {
      const int n = want - at < 512 ? want - at : 512;
      // left shrinks only after the inner loop, so at and n are subtracted here. With 70000 bytes,
      // the first pass ends at 70000 - 65024 - 512 = 4464, not last; the second ends at 4464 -
      // 4096 - 368 = 0, last.
      const bool last = left - at - n == 0;
      if (!z_add(buffer + at, n, last)) return internalErrorAt(kSource, "getLocal", __LINE__), false;
    }
    left -= want;
  }
  return true;
}

}  // namespace

bool mountBootMedia() {
  if (g_boot_rw.kind == BOOT_NETWORK) fatalInternalError(kSource, __LINE__, "mountBootMedia");
  if (!g_boot_rw.device.mount_raw_delayed(BOOT_MEDIA_DIR)) fatalInternalError(kSource, __LINE__, "mountBootMedia");
  return true;
}

bool reMountBootMedia(bool readOnly) {
  (void)s_remountHooked;
  // The current state comes from /proc/mounts, not from a remembered flag; the same entry supplies
  // the device and type for the remount.
  procMountsEntry entry(BOOT_MEDIA_DIR, true);
  if (!entry.found) return internalErrorAt(kSource, "reMountBootMedia", __LINE__), false;
  if (entry.readOnly == readOnly) fatalInternalError(kSource, __LINE__, "reMountBootMedia");
  const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
  if (mount(entry.device, BOOT_MEDIA_DIR, entry.type, flags, "") != 0) {
    dmessage("ERROR", kSource, "reMountBootMedia", __LINE__, "Failed to remount %s %s, errno %d.", BOOT_MEDIA_DIR,
             readOnly ? "read-only" : "read-write", errno);
    return false;
  }
  return true;
}

bool getLocal(const char* localPath, const char* path) {
  if (!path) return internalErrorAt(kSource, "getLocal", __LINE__), false;
  char medium[256];
  const int n = std::snprintf(medium, sizeof medium, "%s%s%s", BOOT_MEDIA_DIR, path[0] == '/' ? "" : "/", path);
  // A cut path could name a different file, so it is refused.
  if (n < 0 || n >= static_cast<int>(sizeof medium)) return internalErrorAt(kSource, "getLocal", __LINE__), false;
  if (!fileExist(medium)) return false;
  if (localPath) return copyFileToFile(medium, localPath);
  return unpackFile(medium);
}

bool downloadPackage(const char* localPath, const char* name) {
  if (!name) return internalErrorAt(kSource, "downloadPackage", __LINE__), false;
  char marker[64];
  if (!localPath) {
    mkdir(PACKAGE_MARKERS_DIR, 0777);
    const int n = std::snprintf(marker, sizeof marker, "%s/%s", PACKAGE_MARKERS_DIR, name);
    if (n < 0 || n >= static_cast<int>(sizeof marker)) return internalErrorAt(kSource, "downloadPackage", __LINE__), false;
    if (fileExist(marker)) return true;
    // The marker is created before the fetch and stays only if that succeeds; the failure branch
    // below removes it.
    streamOutFile made;
    if (!made.open(marker)) return internalErrorAt(kSource, "downloadPackage", __LINE__), false;
  }
  char package[128];
  // The medium uses a plain slash, while the server's separator comes from the DHCP settings.
  const int length = g_boot_rw.local ? std::snprintf(package, sizeof package, "packages/%s", name)
                                     : std::snprintf(package, sizeof package, "packages%c%s", g_dhcp_rw.slash, name);
  bool fetched = false;
  if (length < 0 || length >= static_cast<int>(sizeof package)) {
    internalErrorAt(kSource, "downloadPackage", __LINE__);  // a cut name would fetch another package
  } else if (g_boot_rw.local) {
    fetched = getLocal(localPath, package);
  } else {
    fetched = tftp_recvfile(localPath, package, g_dhcp_rw.bootDir, nullptr);
  }
  if (!fetched) {
    // A package that did not arrive whole is not done: a later call fetches again.
    if (!localPath) unlink(marker);
    dmessage("ERROR", kSource, "downloadPackage", __LINE__, "Package %s failed.", name);
    return false;
  }
  return true;
}
