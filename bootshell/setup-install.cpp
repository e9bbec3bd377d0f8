// Installation on a local disk, and its update.
//
// Every failure after the user agreed is fatal: the disk is left as far as it
// got and the fatal screen tells support where.  The report places are fixed
// (support reads them in the log), so they do not follow the code.
#include "setup-install.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bootWay.h"
#include "console.h"
#include "diskDevice.h"
#include "download.h"
#include "error.h"
#include "base/files.h"
#include "hardware.h"
#include "menu.h"
#include "misc2.h"
#include "process.h"

namespace {

constexpr const char* kSource = "setup";
constexpr int kDisks = 6;

constexpr const char* kBootRecord = "/usr/mbr.bin";
constexpr const char* kPartitionScript = "/tmp/sc";
// One partition from the default start, 51 units of the command line's MB,
// Linux, bootable.
constexpr char kPartitionLayout[] = ",51,L,*\n";
static_assert(sizeof kPartitionLayout - 1 == 8, "the partition script is 8 bytes");

constexpr const char* kPackagesDir = INSTALL_TARGET_DIR "/packages/";
constexpr const char* kStagedSuffix = ".new";

const char* const kPackages[] = {
    "f",      "graphic",  "print",   "xapm",    "xark",   "xati",        "xchips",    "xcirrus",    "xgeode",
    "xglint", "xi810",    "xmga",    "xnsc",    "xnv",    "xopenchrome", "xradeonhd", "xrdc",       "xrendition",
    "xs3",    "xs3virge", "xsavage", "xsis",    "xtdfx",  "xtrident",    "xtseng",    "xunichrome", "xvesa",
    "xxgi",   "x",        "alsa",    "alsagit", "oss",    "samba",       "sc",        "scan",       "sound",
    "usbip",  "xnet",     "memtest", "kernel",  "initrd",
};
static_assert(sizeof kPackages / sizeof kPackages[0] == 41, "41 packages");

// The pair the boot loader starts: never half-written on the disk.
bool isSystemFile(const char* name) { return std::strcmp(name, "kernel") == 0 || std::strcmp(name, "initrd") == 0; }

// Below this much free space a failed copy is taken for a full disk.
constexpr unsigned long long kFullMargin = 64 * 1024;

const char* const kTitle = "  Управление терминалом"_con;
const char* const kMenuStatus = "  ENTER Выбрать  ESC Выход"_con;
const char* const kNoDiskText =
    "Не удалось найти жесткий диск. Диск должен быть подключен\nна первый канал (IDE0) основным устройством "
    "(Master). IDE\nдолжен быть разрешен в BIOS.                             \n"
    "                                                         \n        Выключите компьютер и устраните проблему."_con;
const char* const kWarningText =
    "При установке Velkor ВСЕ ДАННЫЕ НА ЖЕСТКОМ ДИСКЕ БУДУТ УНИЧТОЖЕНЫ!\n\n                Если вы к этому готовы, "
    "нажмите Y."_con;
const char* const kInstalledText = "Установка Velkor на жесткий диск завершена. Перезагрузите компьютер."_con;
const char* const kUpdatedText = "Обновление Velkor на жестком диске завершено. Перезагрузите компьютер."_con;
const char* const kNotInstalledText = "Velkor на жестком диске не установлена"_con;
const char* const kNoSpaceText = "На жестком диске не хватает места для пакета %s."_con;

[[noreturn]] void fail(const char* function, int line) { fatalInternalError(kSource, line, function); }

// Free bytes of the file system at path for root; -1 when it cannot be told.
long long freeSpace(const char* path) {
  struct statvfs info;
  if (statvfs(path, &info) != 0) return -1;
  return static_cast<long long>(info.f_bfree) * static_cast<long long>(info.f_frsize);
}

long long sizeOf(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Whether a package copy that failed ran out of room on the disk: the write
// said so, the disk is (all but) full now, or, from the boot medium, the
// package is larger than the room there was for it.  A fetch over the network
// deletes its partial file, so only the first can tell there.
bool ranOutOfSpace(int error, const char* name, long long freeBefore, long long replaced) {
  if (error == ENOSPC) return true;
  const long long now = freeSpace(INSTALL_TARGET_DIR);
  if (now >= 0 && static_cast<unsigned long long>(now) < kFullMargin) return true;
  if (!g_boot->local || freeBefore < 0) return false;
  char source[128];
  std::snprintf(source, sizeof source, "%s/packages/%s", BOOT_MEDIA_DIR, name);
  return sizeOf(source) > freeBefore + replaced;
}

// Runs command with standard input from inputPath and its output captured
// and logged as the logging runner does.  The runner gives an interactive
// child the caller's own descriptors, so the file and the capture stand on
// 0, 1 and 2 for the length of the call; no shell comes between.  The
// program's status, or -1 when it could not be run.
int runWithInput(const char* command, const char* inputPath) {
  const int input = open(inputPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (input < 0) return -1;
  unlink(SYSTM_CAPTURE_FILE);
  const int output = open(SYSTM_CAPTURE_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (output < 0) {
    close(input);
    return -1;
  }
  amessage("+--- Executing \"%s\" < %s", command, inputPath);
  std::fflush(stdout);
  std::fflush(stderr);
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int status = -1;
  if (saved[0] >= 0 && saved[1] >= 0 && saved[2] >= 0 && dup2(input, 0) == 0 && dup2(output, 1) == 1 &&
      dup2(output, 2) == 2)
    status = systmRun(command, nullptr, true);
  for (int fd = 0; fd < 3; ++fd) {
    if (saved[fd] < 0) continue;
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  close(input);
  close(output);
  amessage("+- Errorlevel: %d, output:", status);
  logFile(SYSTM_CAPTURE_FILE);
  unlink(SYSTM_CAPTURE_FILE);
  amessage("+------------------------");
  return status;
}

// The partition script, made afresh: whatever stands at its path (a link
// planted there included) is removed, and the new file never follows one.
bool writePartitionScript() {
  unlink(kPartitionScript);
  const int fd = open(kPartitionScript, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const ssize_t n = write(fd, kPartitionLayout, sizeof kPartitionLayout - 1);
  return close(fd) == 0 && n == static_cast<ssize_t>(sizeof kPartitionLayout - 1);
}

// The user's answer to the warning: only a single "y" or "Y" agrees.  Raw
// mode, so that one key is one read whatever the caller left.
bool confirmed() {
  CONSOLE_RAW();
  clearKbdBuff();
  char answer[16];
  for (;;) {
    const ssize_t n = read(0, answer, sizeof answer);
    if (n == 1) return answer[0] == 'y' || answer[0] == 'Y';
    if (n > 1) return false;
    if (n < 0 && errno != EINTR) return false;  // a console that cannot be read agrees to nothing
    if (n == 0) mssleep(100);
  }
}

// The package's path on the disk (its temporary name for the boot pair).
void packagePath(char (&path)[128], const char* name, bool staged) {
  const int n = std::snprintf(path, sizeof path, "%s%s%s", kPackagesDir, name, staged ? kStagedSuffix : "");
  if (n < 0 || n >= static_cast<int>(sizeof path)) fail("copyFiles", 410);
}

void removeStaged() {
  for (const char* name : {"kernel", "initrd"}) {
    char path[128];
    packagePath(path, name, true);
    unlink(path);
  }
}

}  // namespace

// ---- the steps -----------------------------------------------------------------

int _selectDisk() {
  waitScreen();
  g_hw_rw.wanted |= HW_FAT | HW_UTF8 | HW_IDE_BUS | HW_HDD;
  g_hw_rw.load();
  menu2Clear();
  int found = 0, last = -1;
  for (int index = 0; index < kDisks; ++index) {
    diskDevice disk;
    disk.type = DISK_ATA_DISK;
    disk.index = index;
    if (!disk.available()) continue;
    char text[16];
    std::snprintf(text, sizeof text, "ATA disk %d", index + 1);
    menu2Add(index, text);
    last = index;
    ++found;
  }
  if (found == 0) dieMessage(kNoDiskText);
  if (found == 1) return last;
  clearScreen();
  topline(kTitle);
  bottomline(kMenuStatus);
  int selected = -1;
  if (!menu2Run(1, CONSOLE_ROWS, selected, MENU2_NO_PRESELECT)) return -1;
  return selected;
}

void copyFiles() {
  for (const char* name : kPackages) {
    std::printf("Installing %s... ", name);
    std::fflush(stdout);
    const bool staged = isSystemFile(name);
    char path[128];
    packagePath(path, name, staged);
    const long long freeBefore = freeSpace(INSTALL_TARGET_DIR);
    const long long replaced = staged ? 0 : sizeOf(path);
    errno = 0;
    if (!downloadPackage(path, name)) {
      const int error = errno;
      const bool full = ranOutOfSpace(error, name, freeBefore, replaced);
      // A partial kernel or RAM disk must not stay beside the pair that boots.
      removeStaged();
      if (full) {
        dmessage("ERROR", kSource, "copyFiles", 410, "No space left on the disk for package %s.", name);
        fatalScreen(kNoSpaceText, name);
      }
      fail("copyFiles", 410);
    }
    std::printf("ok.\n");
  }
  mkdir(INSTALL_TARGET_DIR "/graphic", 0777);
}

void _commitSystemFiles() {
  for (const char* name : {"kernel", "initrd"}) {
    char from[128], to[128];
    packagePath(from, name, true);
    packagePath(to, name, false);
    if (rename(from, to) != 0) {
      dmessage("ERROR", kSource, "copyFiles", 412, "Cannot rename %s to %s, errno %d.", from, to, errno);
      fail("copyFiles", 412);
    }
  }
}

void _writeSyslinuxCfg(int disk) {
  if (disk < 0 || disk >= kDisks) fail("_writeSyslinuxCfg", 440);
  char text[512];
  // The boot-medium parser reads one character after "hdd": '5' to '9' and
  // ':' name the six disks.
  const int n = std::snprintf(text, sizeof text,
                              "default velkor\n"
                              "label velkor\n"
                              "  kernel packages/kernel\n"
                              "  append root=/dev/ram0 ramdisk_blocksize=4096 ramdisk_size=8192 memtest=1 "
                              "vkboot=hdd%c quiet initrd=packages/initrd\n"
                              "label memtest\n"
                              "  kernel packages/memtest\n",
                              static_cast<char>('5' + disk));
  const char* const path = INSTALL_TARGET_DIR "/syslinux.cfg";
  const char* const temporary = INSTALL_TARGET_DIR "/syslinux.cfg.new";
  unlink(temporary);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fail("_writeSyslinuxCfg", 442);
  const bool written = write(fd, text, static_cast<size_t>(n)) == n;
  if (close(fd) != 0 || !written || rename(temporary, path) != 0) {
    unlink(temporary);
    fail("_writeSyslinuxCfg", 442);
  }
}

void _notInstalledMessage() { messageScreen(kNotInstalledText, nullptr, -1); }

// ---- the two operations ------------------------------------------------------------

void setupOnHDD() {
  const int index = _selectDisk();
  if (index < 0) return;

  clearScreen();
  prnboxVsFrame(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, kWarningText);
  if (!confirmed()) return;

  clearScreen();
  CONSOLE_DEF();  // command output shows as it comes

  const diskNodeEntry* whole = getDiskDeviceNode(DISK_ATA_DISK, index);
  if (!whole) fail("setupOnHDD", 543);
  if (!whole->node->mknod()) fail("setupOnHDD", 547);
  const char* const diskPath = whole->node->path;
  if (!copyFileToFile(kBootRecord, diskPath)) fail("setupOnHDD", 548);

  if (!writePartitionScript()) fail("setupOnHDD", 558);
  char command[128];
  std::snprintf(command, sizeof command, "/sbin/sfdisk %s -uM", diskPath);
  const int status = runWithInput(command, kPartitionScript);
  unlink(kPartitionScript);
  if (status != 0) fail("setupOnHDD", 565);

  diskDevice partition;
  partition.type = DISK_ATA_PARTITION;
  partition.index = index;
  if (!partition.available()) fail("setupOnHDD", 572);
  const diskNodeEntry* part = partition.node();
  if (!part || !part->node->mknod()) fail("setupOnHDD", 572);
  if (systmVsLogF("/sbin/mkdosfs %s", part->node->path) != 0) fail("setupOnHDD", 577);
  if (systmVsLogF("/sbin/syslinux %s", part->node->path) != 0) fail("setupOnHDD", 581);
  if (!partition.mount_raw(INSTALL_TARGET_DIR, MS_SYNCHRONOUS, "")) fail("setupOnHDD", 585);

  _writeSyslinuxCfg(index);
  if (mkdir(INSTALL_TARGET_DIR "/packages", 0777) != 0) fail("setupOnHDD", 590);
  copyFiles();
  _commitSystemFiles();
  if (mkdir(INSTALL_TARGET_DIR "/configs", 0777) != 0) fail("setupOnHDD", 598);

  if (g_boot->kind == BOOT_CDROM || g_boot->kind == BOOT_USB) {
    // What the medium does not have is simply not carried over.
    for (const char* name : {"config.vkc", "initrd.vkc", "wifi.sh"}) {
      char from[64], to[128];
      std::snprintf(from, sizeof from, "/configs/%s", name);
      std::snprintf(to, sizeof to, "%s//configs/%s", INSTALL_TARGET_DIR, name);
      getLocal(to, from);
    }
  }

  if (!partition.umount(nullptr)) fail("setupOnHDD", 646);
  dieMessage(kInstalledText);
}

void updateOnHDD() {
  const int index = _selectDisk();
  if (index < 0) return;

  clearScreen();
  CONSOLE_DEF();

  diskDevice partition;
  partition.type = DISK_ATA_PARTITION;
  partition.index = index;
  if (!partition.available() || !partition.mount_raw(INSTALL_TARGET_DIR, MS_SYNCHRONOUS, "")) {
    _notInstalledMessage();
    return;
  }
  if (!fileExist(INSTALL_TARGET_DIR "/packages/kernel")) {
    partition.umount(nullptr);
    _notInstalledMessage();
    return;
  }

  copyFiles();
  _writeSyslinuxCfg(index);
  _commitSystemFiles();
  if (!partition.umount(nullptr)) fail("updateOnHDD", 504);
  dieMessage(kUpdatedText);
}
