/* A mount(2) wrapper preloaded into the real terminal programs in tests.
 *
 * The kernels the tests run on lack the boot media's file systems (vfat,
 * iso9660, udf, ntfs), and the terminal's disk nodes (/dev/sd*) made in a
 * test root are this machine's own disks.  So a mount of a SCSI disk node as
 * one of those file systems becomes a mount of the test's medium (the block
 * device named by VK_SHIM_MEDIUM, an ext2 image) as ext2, with the target
 * and flags kept; options of the media's file systems mean nothing to ext2
 * and are dropped.  Any other mount of a SCSI disk node is refused with
 * EACCES, so a program under test can never reach a real disk; everything
 * else goes through unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

typedef int (*mountFunction)(const char*, const char*, const char*, unsigned long, const void*);

static const unsigned kScsiDiskMajor = 8;

/* The node names a SCSI disk by its name or, whatever the path, by its
 * numbers (a link or another name must not lead around the guard). */
static int isScsiDisk(const char* source) {
  if (!source) return 0;
  if (strncmp(source, "/dev/sd", 7) == 0) return 1;
  struct stat info;
  return stat(source, &info) == 0 && S_ISBLK(info.st_mode) && major(info.st_rdev) == kScsiDiskMajor;
}

static int isMediumType(const char* type) {
  static const char* const types[] = {"vfat", "iso9660", "udf", "ntfs"};
  if (!type) return 0;
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i)
    if (strcmp(type, types[i]) == 0) return 1;
  return 0;
}

int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data) {
  static mountFunction next;
  if (!next) next = (mountFunction)dlsym(RTLD_NEXT, "mount");
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  if (!isScsiDisk(source)) return next(source, target, type, flags, data);
  const char* medium = getenv("VK_SHIM_MEDIUM");
  /* A bind or move of a disk node, a medium that is not a block device, or
   * one that is itself a SCSI disk: never mounted. */
  struct stat info;
  if (!isMediumType(type) || (flags & (MS_BIND | MS_MOVE)) || !medium || stat(medium, &info) != 0 ||
      !S_ISBLK(info.st_mode) || major(info.st_rdev) == kScsiDiskMajor) {
    errno = EACCES;
    return -1;
  }
  return next(medium, target, "ext2", flags, NULL);
}
