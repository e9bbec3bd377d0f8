// vkdrive: drives the terminal library's network-boot pieces from a shell,
// for the tests, the lab and the benchmarks.
//
//   vkdrive dhcp [--local] [--fast] [--hold S]
//       Runs the boot-time DHCP exchange on eth0 and prints the record as
//       field=value lines after a "--- record" line (the setup-password
//       verifier as its length only).  --local: booted from a local medium
//       (any offer will do); --fast: short windows (20 ms and 50 ms) for the
//       failure paths; --hold S: then keeps the lease S seconds with the
//       renewal timer and prints "renewed=N" (renewals the server answered).  A failure screen prints
//       "--- fatal" and its text (UTF-8) and exits with 3.
//   vkdrive tftp --server A [--mac M] [--host H] [--slash C] [--root DIR] [--fast]
//                LOCAL|- NAME PREFIX [FOLDER]
//       Fetches PREFIX [FOLDER SLASH] NAME from the TFTP server A into LOCAL,
//       or with "-" unpacks it as a package, chrooted into DIR first.  The
//       hello names MAC M (default 02:00:00:00:00:01) and host H; --fast
//       waits 50 ms for an answer and 200 ms for the hello's.  Exit 0 when
//       the transfer succeeded, 1 when not.
//   vkdrive config --server A --mac M [--prefix P] [--slash C] [--host H]
//                  [--kind net|cd|usb|hdd] [--local-config] [--root DIR] [--fast]
//       Loads the configuration as the boot shell does (chrooted into DIR
//       first when given; --fast as for tftp) and prints "result=0|1" and "hostname=...".  A
//       fatal stop prints "--- fatal" and its text (UTF-8) and exits with 3.
//   vkdrive mount TYPE INDEX DIR
//       mount_raw_delayed of the medium (TYPE 1 floppy, 2 CD-ROM, 3 ATA
//       partition, 4 ATA disk, 5 USB disk; INDEX -1 the first USB disk).
//   vkdrive share TYPE INDEX
//       mount_SAMBA of the medium.
//   vkdrive usbip BUSID
//       usbip_redirect of the USB device BUSID: 0 when it is bound to
//       usbip-host, 1 when the policy refused it or a step failed.
//   vkdrive hw [--wanted HEX] | hw --scan DIR LABEL [--all] [--usb]
//       The start-up's hardware pass, or one module scan (vkdrive_hw.cpp).
//   vkdrive pack DIR OUT
//       Packs the tree DIR into the package file OUT (for the benchmarks).
//   vkdrive catctl [--name N] [--log T] [--netup] [--reload]
//       Connects to /tmp/catctl as N and sends a log line, the network-up
//       record (of a record with this eth0's MAC) and the reload message.
//       Exit 0 when every send went, 1 otherwise.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "console.h"
#include "dhcp-client.h"
#include "dhcpConfig.h"
#include "diskDevice.h"
#include "globalConfig.h"
#include "hardware.h"
#include "packer.h"
#include "tftp.h"
#include "unicode.h"

// The fatal-screen hook of the commands: the text on standard output, then
// exit 3.
void fatalText(const char* text) {
  static char utf8[3 * ERROR_MSG_SIZE];
  utf8[0] = 0;
  SCAT_CHAR2UTF8(utf8, text);
  std::printf("\n--- fatal\n%s\n", utf8);
  std::fflush(stdout);
  _exit(3);
}

namespace {

int s_renewed = 0;

void readMac() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "eth0");
  if (s >= 0 && ioctl(s, SIOCGIFHWADDR, &request) == 0) std::memcpy(g_hw_rw.mac, request.ifr_hwaddr.sa_data, 6);
  if (s >= 0) close(s);
}

std::string dotted(unsigned a) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t;
}


void printRecord() {
  const dhcpConfig& r = g_dhcp_rw;
  std::string dns;
  for (int i = 0; i < DHCP_MAX_DNS && r.dns[i]; ++i) dns += (i ? "," : "") + dotted(r.dns[i]);
  std::printf("\n--- record\nip=%s\nmask=%s\nrouter=%s\ndns=%s\nhostname=%s\ndomain=%s\ntftp=%s\nbootDir=%s\n"
              "configsPrefix=%s\nslash=%c\nserverId=%s\npasswordHash=%d\nmtu=%u\nvalid=%d\nlease=%u\n",
              dotted(r.ip).c_str(), dotted(r.mask).c_str(), dotted(r.router).c_str(), dns.c_str(), r.hostname,
              r.domain, dotted(r.tftp).c_str(), r.bootDir, r.configsPrefix, r.slash, dotted(r.serverId).c_str(),
              static_cast<int>(std::strlen(r.passwordHash)), r.mtu, r.valid ? 1 : 0, dhcp_leaseSeconds());
  std::fflush(stdout);
}

int dhcp(int argc, char** argv) {
  int hold = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--local") {
      g_boot_rw.markAsUSB();
    } else if (a == "--fast") {
      g_dhcpTiming.discoverWindowMs = 20;
      g_dhcpTiming.requestWindowMs = 50;
    } else if (a == "--hold" && i + 1 < argc) {
      hold = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "vkdrive dhcp: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  g_fatalTextHook = fatalText;
  readMac();
  dhcp_request();
  printRecord();
  if (hold < 0) return 0;
  // Keep the lease as the supervisor does: its select loop with the timer.
  loggerMsgOutMsg = [](const char* line) {
    if (std::strncmp(line, "dhcp: lease renewed", 19) == 0) ++s_renewed;
    std::fprintf(stderr, "%s\n", line);
  };
  const time_t end = time(nullptr) + hold;
  dhcp_init();
  for (time_t left; (left = end - time(nullptr)) > 0;) {
    timeval tv;
    timeval* limit = dhcp_markTimeout(tv);
    if (limit && limit->tv_sec > left) limit->tv_sec = left;
    select(0, nullptr, nullptr, nullptr, limit);
  }
  std::printf("renewed=%d\nlease=%u\nperiod=%d\n", s_renewed, dhcp_leaseSeconds(), dhcp_renewalPeriod());
  return 0;
}

int catctl(int argc, char** argv) {
  const char* name = "vkdrive";
  const char* line = nullptr;
  bool netup = false, reload = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (a == "--log" && i + 1 < argc) {
      line = argv[++i];
    } else if (a == "--netup") {
      netup = true;
    } else if (a == "--reload") {
      reload = true;
    } else {
      std::fprintf(stderr, "vkdrive catctl: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!iniloggerInit(name)) return 1;
  bool ok = true;
  if (line) ok = amessage("%s", line) && ok;
  if (netup) {
    readMac();
    ok = catctlMessageMAC() && ok;
  }
  if (reload) ok = catctlMessage(CATCTL_RELOAD_GLOBAL, nullptr, 0) && ok;
  return ok ? 0 : 1;
}

int tftp(int argc, char** argv) {
  const char* root = nullptr;
  std::vector<const char*> rest;
  const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(g_hw_rw.mac, mac, 6);
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) {
      g_dhcp_rw.tftp = g_dhcp_rw.serverId = inet_addr(argv[++i]);
    } else if (a == "--mac" && i + 1 < argc) {
      unsigned m[6];
      if (std::sscanf(argv[++i], "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) return 2;
      for (int j = 0; j < 6; ++j) g_hw_rw.mac[j] = static_cast<unsigned char>(m[j]);
    } else if (a == "--host" && i + 1 < argc) {
      SCOPY(g_dhcp_rw.hostname, argv[++i]);
    } else if (a == "--slash" && i + 1 < argc) {
      g_dhcp_rw.slash = argv[++i][0];
    } else if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--fast") {
      g_tftpTiming.waitMs = 50;
      g_tftpTiming.helloMs = 200;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (rest.size() < 3 || rest.size() > 4) {
    std::fprintf(stderr, "vkdrive tftp: LOCAL|- NAME PREFIX [FOLDER]\n");
    return 2;
  }
  const char* local = std::strcmp(rest[0], "-") == 0 ? nullptr : rest[0];
  if (root && (chroot(root) != 0 || chdir("/") != 0)) {
    std::perror("chroot");
    return 2;
  }
  return tftp_recvfile(local, rest[1], rest[2], rest.size() == 4 ? rest[3] : nullptr) ? 0 : 1;
}

int config(int argc, char** argv) {
  const char* root = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--server" && more) {
      g_dhcp_rw.tftp = g_dhcp_rw.serverId = inet_addr(argv[++i]);
    } else if (a == "--mac" && more) {
      unsigned m[6];
      if (std::sscanf(argv[++i], "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) return 2;
      for (int j = 0; j < 6; ++j) g_hw_rw.mac[j] = static_cast<unsigned char>(m[j]);
    } else if (a == "--prefix" && more) {
      SCOPY(g_dhcp_rw.configsPrefix, argv[++i]);
    } else if (a == "--slash" && more) {
      g_dhcp_rw.slash = argv[++i][0];
    } else if (a == "--host" && more) {
      SCOPY(g_dhcp_rw.hostname, argv[++i]);
    } else if (a == "--kind" && more) {
      const std::string kind = argv[++i];
      if (kind == "cd") g_boot_rw.markAsCDROM();
      else if (kind == "usb") g_boot_rw.markAsUSB();
      else if (kind == "hdd") g_boot_rw.markAsHDD(0);
      else if (kind != "net") return 2;
    } else if (a == "--local-config") {
      g_boot_rw.localConfig = true;
    } else if (a == "--fast") {
      g_tftpTiming.waitMs = 50;
      g_tftpTiming.helloMs = 200;
    } else if (a == "--root" && more) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "vkdrive config: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  g_fatalTextHook = fatalText;
  if (root && (chroot(root) != 0 || chdir("/") != 0)) {
    std::perror("chroot");
    return 2;
  }
  const bool found = loadConfiguration();
  std::printf("\n--- config\nresult=%d\nhostname=%s\n", found ? 1 : 0, g_dhcp_rw.hostname);
  return 0;
}

int disk(int argc, char** argv, bool share) {
  if (argc != (share ? 4 : 5)) return 2;
  diskDevice medium;
  medium.type = static_cast<unsigned>(std::atoi(argv[2]));
  medium.index = std::atoi(argv[3]);
  return (share ? medium.mount_SAMBA() : medium.mount_raw_delayed(argv[4])) ? 0 : 1;
}

int packTree(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << pack(treeEntries(argv[2]));
  return out ? 0 : 1;
}

}  // namespace

int vkdriveUsbip(int argc, char** argv);  // vkdrive_usbip.cpp
int vkdriveHw(int argc, char** argv);     // vkdrive_hw.cpp

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "dhcp") == 0) return dhcp(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "catctl") == 0) return catctl(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "tftp") == 0) return tftp(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "pack") == 0) return packTree(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "config") == 0) return config(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "mount") == 0) return disk(argc, argv, false);
  if (argc >= 2 && std::strcmp(argv[1], "share") == 0) return disk(argc, argv, true);
  if (argc >= 2 && std::strcmp(argv[1], "usbip") == 0) return vkdriveUsbip(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "hw") == 0) return vkdriveHw(argc, argv);
  std::fprintf(stderr,
               "usage: vkdrive dhcp [--local] [--fast] [--hold S]\n"
               "       vkdrive tftp --server A [--mac M] [--host H] [--slash C] [--root DIR] [--fast] "
               "LOCAL|- NAME PREFIX [FOLDER]\n"
               "       vkdrive config --server A --mac M [--prefix P] [--slash C] [--host H] "
               "[--kind net|cd|usb|hdd] [--local-config] [--root DIR] [--fast]\n"
               "       vkdrive mount TYPE INDEX DIR\n"
               "       vkdrive share TYPE INDEX\n"
               "       vkdrive usbip BUSID\n"
               "       vkdrive hw [--wanted HEX] | hw --scan DIR LABEL [--all] [--usb]\n"
               "       vkdrive pack DIR OUT\n"
               "       vkdrive catctl [--name N] [--log T] [--netup] [--reload]\n");
  return 2;
}
