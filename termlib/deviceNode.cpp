// The fixed device nodes.
#include "deviceNode.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "misc.h"
#include "stroka.h"
#include "textConfigFile.h"

namespace {

// Defines one constant table row for each fixed device, plus the lookups over those rows and the
// checks that use them. Callers take a row directly, by major and minor through getDeviceNode, or
// by port number through serial_device. On a row, mknod creates the /dev entry and available looks
// for the hardware. The major number selects how available searches, and the form of the probe
// string must suit that choice, so a row's numbers, probe and name have to be changed together.
// The rows are const and nothing is cached, so each call looks at the system afresh.
constexpr const char* kSource = "deviceNode";
// These equal S_IFBLK and S_IFCHR, so deviceNode::mknod can OR them straight into the mode it
// passes to the system call.
constexpr unsigned BLOCK = 0x6000, CHAR = 0x2000;

}  // namespace

// Each SCSI disk owns 16 minors, the first for the whole disk: letter "c" with n = 3 gives minor
// 32. The letter and n must agree, since nothing checks one against the other.
#define SCSI_DISK(object, letter, n, who) \
  const deviceNode object = {"/dev/sd" letter, 8, 16 * ((n) - 1), BLOCK, "/sys/block/sd" letter "/dev", who}
// Partition k adds k to its disk's minor, so "b", n = 2, k = 1 gives /dev/sdb1 as 8:17.
#define SCSI_PART(object, letter, n, k, who)                                                                 \
  const deviceNode object = {"/dev/sd" letter #k, 8, 16 * ((n) - 1) + (k), BLOCK,                             \
                             "/sys/block/sd" letter "/sd" letter #k "/dev", who}

const deviceNode DEV_FD0 = {"/dev/fd0", 2, 0, BLOCK, "/sys/block/fd0/dev", "FLOPPY"};

SCSI_DISK(DEV_ATA1_DISK, "a", 1, "ATA1");
SCSI_DISK(DEV_ATA2_DISK, "b", 2, "ATA2");
SCSI_DISK(DEV_ATA3_DISK, "c", 3, "ATA3");
SCSI_DISK(DEV_ATA4_DISK, "d", 4, "ATA4");
SCSI_DISK(DEV_ATA5_DISK, "e", 5, "ATA5");
SCSI_DISK(DEV_ATA6_DISK, "f", 6, "ATA6");
SCSI_PART(DEV_ATA1_P1, "a", 1, 1, "ATA1p1");
SCSI_PART(DEV_ATA2_P1, "b", 2, 1, "ATA2p1");
SCSI_PART(DEV_ATA3_P1, "c", 3, 1, "ATA3p1");
SCSI_PART(DEV_ATA4_P1, "d", 4, 1, "ATA4p1");
SCSI_PART(DEV_ATA5_P1, "e", 5, 1, "ATA5p1");
SCSI_PART(DEV_ATA6_P1, "f", 6, 1, "ATA6p1");

// The same disks under their USB names: the capital L builds the object name, the quoted l the
// path. USB_DISK(B, "b", 2) gives DEV_SDB as "USB2raw" and DEV_SDB1 as "USB2p1". The leading 'U'
// is required, because available() tells USB rows from ATA rows by it.
#define USB_DISK(L, l, n)                                   \
  SCSI_DISK(DEV_SD##L, l, n, "USB" #n "raw");               \
  SCSI_PART(DEV_SD##L##1, l, n, 1, "USB" #n "p1");          \
  SCSI_PART(DEV_SD##L##2, l, n, 2, "USB" #n "p2");          \
  SCSI_PART(DEV_SD##L##3, l, n, 3, "USB" #n "p3");          \
  SCSI_PART(DEV_SD##L##4, l, n, 4, "USB" #n "p4")
USB_DISK(A, "a", 1);
USB_DISK(B, "b", 2);
USB_DISK(C, "c", 3);
USB_DISK(D, "d", 4);
USB_DISK(E, "e", 5);
USB_DISK(F, "f", 6);

const deviceNode DEV_SR0 = {"/dev/sr0", 11, 0, BLOCK, "/sys/block/sr0/dev", "CD"};
const deviceNode DEV_LP0 = {"/dev/lp0", 6, 0, CHAR, "/sys/class/printer/lp0/dev", "LPT1"};
const deviceNode DEV_LP1 = {"/dev/lp1", 6, 1, CHAR, "/sys/class/printer/lp1/dev", "LPT2"};
const deviceNode DEV_LPUSB0 = {"/dev/lpUSB0", 180, 0, CHAR, "/sys/class/usb/lp0/dev", "USBLPT1"};
const deviceNode DEV_LPUSB1 = {"/dev/lpUSB1", 180, 1, CHAR, "/sys/class/usb/lp1/dev", "USBLPT2"};
const deviceNode DEV_LPUSB2 = {"/dev/lpUSB2", 180, 2, CHAR, "/sys/class/usb/lp2/dev", "USBLPT3"};
const deviceNode DEV_LPUSB3 = {"/dev/lpUSB3", 180, 3, CHAR, "/sys/class/usb/lp3/dev", "USBLPT4"};
// For these ports the probe is not a path but the port digit that starts the port's line in the
// driver's list; minors begin at 64, so the minor cannot serve as that digit.
const deviceNode DEV_TTYS0 = {"/dev/ttyS0", 4, 64, CHAR, "0", "COM1"};
const deviceNode DEV_TTYS1 = {"/dev/ttyS1", 4, 65, CHAR, "1", "COM2"};
const deviceNode DEV_TTYS2 = {"/dev/ttyS2", 4, 66, CHAR, "2", "COM3"};
const deviceNode DEV_TTYS3 = {"/dev/ttyS3", 4, 67, CHAR, "3", "COM4"};
const deviceNode DEV_TTYS4 = {"/dev/ttyS4", 4, 68, CHAR, "4", "COM5 (PCI Card)"};
const deviceNode DEV_TTYS5 = {"/dev/ttyS5", 4, 69, CHAR, "5", "COM6 (PCI Card)"};
const deviceNode DEV_TTYS6 = {"/dev/ttyS6", 4, 70, CHAR, "6", "COM7 (PCI Card)"};
const deviceNode DEV_TTYS7 = {"/dev/ttyS7", 4, 71, CHAR, "7", "COM8 (PCI Card)"};
// No probe is needed here, as available() derives the digit from the minor.
const deviceNode DEV_TTYUSB0 = {"/dev/ttyUSB0", 188, 0, CHAR, nullptr, "USBCOM1"};
const deviceNode DEV_TTYUSB1 = {"/dev/ttyUSB1", 188, 1, CHAR, nullptr, "USBCOM2"};
const deviceNode DEV_TTYUSB2 = {"/dev/ttyUSB2", 188, 2, CHAR, nullptr, "USBCOM3"};
const deviceNode DEV_TTYUSB3 = {"/dev/ttyUSB3", 188, 3, CHAR, nullptr, "USBCOM4"};
const deviceNode DEV_TTYUSB4 = {"/dev/ttyUSB4", 188, 4, CHAR, nullptr, "USBCOM5"};
const deviceNode DEV_TTYUSB5 = {"/dev/ttyUSB5", 188, 5, CHAR, nullptr, "USBCOM6"};
const deviceNode DEV_TTYUSB6 = {"/dev/ttyUSB6", 188, 6, CHAR, nullptr, "USBCOM7"};
const deviceNode DEV_TTYUSB7 = {"/dev/ttyUSB7", 188, 7, CHAR, nullptr, "USBCOM8"};

const deviceNode* const g_serialDevices[g_serialDevicesCount] = {
    &DEV_TTYS0,   &DEV_TTYS1,   &DEV_TTYS2,   &DEV_TTYS3,   &DEV_TTYS4,   &DEV_TTYS5,   &DEV_TTYS6,   &DEV_TTYS7,
    &DEV_TTYUSB0, &DEV_TTYUSB1, &DEV_TTYUSB2, &DEV_TTYUSB3, &DEV_TTYUSB4, &DEV_TTYUSB5, &DEV_TTYUSB6, &DEV_TTYUSB7};

namespace {

// Order matters, because ATA and USB rows share numbers and the first match wins. 8:0 and 8:17
// give DEV_ATA1_DISK and DEV_ATA2_P1, while 8:18 gives DEV_SDB2, there being no ATA row for a
// second partition.
const deviceNode* const kLookup[] = {
    &DEV_ATA1_DISK, &DEV_ATA2_DISK, &DEV_ATA3_DISK, &DEV_ATA4_DISK, &DEV_ATA5_DISK, &DEV_ATA6_DISK,
    &DEV_ATA1_P1,   &DEV_ATA2_P1,   &DEV_ATA3_P1,   &DEV_ATA4_P1,   &DEV_ATA5_P1,   &DEV_ATA6_P1,
    &DEV_SDA, &DEV_SDA1, &DEV_SDA2, &DEV_SDA3, &DEV_SDA4, &DEV_SDB, &DEV_SDB1, &DEV_SDB2, &DEV_SDB3, &DEV_SDB4,
    &DEV_SDC, &DEV_SDC1, &DEV_SDC2, &DEV_SDC3, &DEV_SDC4, &DEV_SDD, &DEV_SDD1, &DEV_SDD2, &DEV_SDD3, &DEV_SDD4,
    &DEV_SDE, &DEV_SDE1, &DEV_SDE2, &DEV_SDE3, &DEV_SDE4, &DEV_SDF, &DEV_SDF1, &DEV_SDF2, &DEV_SDF3, &DEV_SDF4,
    &DEV_SR0, &DEV_LP0, &DEV_LP1, &DEV_LPUSB0, &DEV_LPUSB1, &DEV_LPUSB2, &DEV_LPUSB3,
    &DEV_TTYS0, &DEV_TTYS1, &DEV_TTYS2, &DEV_TTYS3, &DEV_TTYS4, &DEV_TTYS5, &DEV_TTYS6, &DEV_TTYS7,
    &DEV_TTYUSB0, &DEV_TTYUSB1, &DEV_TTYUSB2, &DEV_TTYUSB3, &DEV_TTYUSB4, &DEV_TTYUSB5, &DEV_TTYUSB6, &DEV_TTYUSB7};
static_assert(sizeof kLookup / sizeof kLookup[0] == 65, "every node but the floppy");

// The first line of a /proc/tty/driver file that matches, or none.
template <class Match>
bool procTtyLine(const char* path, Match match) {
  textConfigFile_tmpl<char, char> file;
  if (!file.open(path)) return internalErrorAt(kSource, "available", __LINE__), false;
  while (file.read(false))
    if (match(file.line.text)) return true;
  return false;
}

}  // namespace

const deviceNode* getDeviceNode(unsigned char major, unsigned char minor) {
  for (const deviceNode* node : kLookup)
    if (node->major == major && node->minor == minor) return node;
  dmessage("ERROR", kSource, "getDeviceNode", __LINE__, "%d:%d", major, minor);
  return nullptr;
}

const deviceNode* serial_device(int n) {
  if (n < 0 || n >= g_serialDevicesCount) return internalErrorAt(kSource, "serial_device", __LINE__), nullptr;
  return g_serialDevices[n];
}

bool deviceNode::mknod() const {
  struct stat info;
  // Anything at the path counts as existing, even a dangling symbolic link, since lstat does not
  // follow links. Its type and numbers are not compared.
  if (lstat(path, &info) == 0) return true;
  // Raw disks are for root and the disk group, never for everybody.
  const mode_t permissions = mode == BLOCK ? 0660 : 0777;
  if (::mknod(path, mode | permissions, makedev(major, minor)) != 0) {
    dmessage("ERROR", kSource, "mknod", __LINE__, VK_INTERNAL_ERROR_TEXT_N, errno);
    return false;
  }
  chmod(path, permissions);  // whatever the umask took
  return true;
}

bool deviceNode::checkFlagFile(const char* file) const {
  if (!file) return false;
  astr text;
  if (!text.read(file)) return false;
  char want[16];
  // The longest text, "255:255", fits easily. For DEV_SR0 the file has to begin with "11:0"; what
  // follows, such as the newline, is ignored.
  std::snprintf(want, sizeof want, "%d:%d", major, minor);
  return beginCASEcmp(text.c_str(), want);
}

bool deviceNode::available() const {
  if (major == 8) {
    // The size does the work here: 14 characters and the terminator hold exactly "/sys/block/sda",
    // the link shared by a disk and its partitions. A larger array would let in the rest of the
    // probe, which leads to the "dev" file instead of the link.
    char link[15];
    SCOPY(link, probe ? probe : "");
    char target[128];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return false;
    // readlink writes no terminator, which is why one byte was held back above.
    target[n] = 0;
    const bool usb = std::strstr(target, "usb") != nullptr;
    // ATA and USB rows for one disk read the same link and give opposite answers, so at most one
    // of DEV_ATA1_DISK and DEV_SDA is available at a time.
    if (name[0] == 'A') return !usb;
    if (name[0] == 'U') return usb;
    return internalErrorAt(kSource, "available", __LINE__), false;
  }
  if (major == 4) {
    bool found = false, txSeen = false;
    // The search ends at the port's own line, and that line decides: a port listed without "tx:"
    // counts as absent.
    if (!procTtyLine("/proc/tty/driver/serial", [&](const char* line) {
          if (line[0] != probe[0]) return false;
          found = true;
          txSeen = std::strstr(line, "tx:") != nullptr;
          return true;
        }))
      return false;
    return found && txSeen;
  }
  if (major == 188) {
    // One character is enough for minors 0 to 7, the range of the table; minor 3 looks for a line
    // starting with '3'.
    const char digit = static_cast<char>('0' + minor);
    return procTtyLine("/proc/tty/driver/usbserial", [&](const char* line) { return line[0] == digit; });
  }
  return checkFlagFile(probe);
}
