// Sound drivers and their device nodes.  The terminal's /dev is a plain
// tmpfs without a device manager, so after the driver is loaded the nodes a
// sound program opens are made here from what the kernel publishes: the
// 116:* entries of /sys/dev/char for ALSA, /proc/opensound/devfiles for OSS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "hardware-internal.h"
#include "misc.h"
#include "misc2.h"
#include "textConfigFile.h"

namespace {

constexpr const char* kSource = "hardware";

constexpr int kAlsaMajor = 116;
constexpr const char* kAlsaDevices = "/proc/asound/devices";
constexpr const char* kOssDevfiles = "/proc/opensound/devfiles";
constexpr const char* kOssNode = "pcm0";

// A character node numbered major * 256 + minor.  Sound devices belong to
// whoever sits at the terminal, so every node is open to every user whatever
// the umask took.  A failure is not looked at: a node left by an earlier call
// stays as it is, and whether the device works shows when it is opened.
void soundNode(const char* path, long long number) {
  mknod(path, S_IFCHR | 0777, static_cast<dev_t>(number));
  chmod(path, 0777);
}

bool endsWith(const char* text, int length, const char* suffix) {
  const int n = static_cast<int>(std::strlen(suffix));
  return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

// The ALSA nodes of card 0, each made once per call when a /sys/dev/char
// link names it.
struct alsaNode {
  const char* name;  // the end of the sysfs link target
  const char* path;
};
constexpr alsaNode kAlsaNodes[] = {
    {"controlC0", "/dev/snd/controlC0"},
    {"pcmC0D0c", "/dev/snd/pcmC0D0c"},
    {"pcmC0D0p", "/dev/snd/pcmC0D0p"},
};
constexpr int kAlsaNodeCount = sizeof kAlsaNodes / sizeof kAlsaNodes[0];

enum passResult { PASS_INCOMPLETE, PASS_COMPLETE, PASS_BROKEN };

// One pass over /sys/dev/char; made[] keeps what earlier passes created.
passResult alsaNodesPass(bool (&made)[kAlsaNodeCount]) {
  dirEnum entries("/sys/dev/char");
  while (entries.seek()) {
    const char* name = entries.name();
    if (std::strncmp(name, "116:", 4) != 0) continue;
    int minor = 0;
    // Names are the kernel's own "major:minor"; anything else is no device.
    if (_s2n_R(name + 4, minor) != S2N_WHOLE || minor < 0 || minor > 255) continue;

    char path[512];
    std::snprintf(path, sizeof path, "/sys/dev/char/%s", name);
    char target[257];
    const ssize_t length = readlink(path, target, 256);
    if (length < 0) {
      dmessage("ERROR", kSource, "load_alsa", 949, "%s isn't link?", path);
      continue;
    }
    target[length] = 0;
    if (length < 11) {
      internalErrorAt(kSource, "load_alsa", 955);
      return PASS_BROKEN;
    }
    for (int i = 0; i < kAlsaNodeCount; ++i) {
      if (made[i] || !endsWith(target, static_cast<int>(length), kAlsaNodes[i].name)) continue;
      soundNode(kAlsaNodes[i].path, kAlsaMajor * 256LL + minor);
      made[i] = true;
      break;
    }
  }
  for (bool m : made)
    if (!m) return PASS_INCOMPLETE;
  return PASS_COMPLETE;
}

// The two numbers of a devfiles line after "pcm0" and the one character
// behind it: optional blanks and sign, decimal digits, blanks between them
// and nothing but blanks after the second.  A bad line is reported and false.
bool _oss_read(const char* numbers, int& major, int& minor) {
  const char* rest = nullptr;
  if (_s2n_R(numbers, major, &rest) != S2N_MORE || major < 0) {
    internalErrorAt(kSource, "_oss_read", 1019);
    return false;
  }
  // The first number ends at a blank, not at the second one's sign.
  if (!(rest[-1] == ' ' || rest[-1] == '\t') || _s2n_R(rest, minor) != S2N_WHOLE || minor < 0) {
    internalErrorAt(kSource, "_oss_read", 1021);
    return false;
  }
  return true;
}

// One reading of the devfiles list: true when the pcm0 node was made.
bool ossPass() {
  if (!fileExist(kOssDevfiles)) return false;
  textConfigFile_tmpl<char, char> file;
  if (!file.open(kOssDevfiles)) {
    internalErrorAt("textConfigFile", "open", 68);
    return false;
  }
  bool made = false;
  while (file.read(false)) {
    const char* at = std::strstr(file.line.text, kOssNode);
    if (!at) continue;
    at += 4;
    int major = 0, minor = 0;
    if (!_oss_read(*at ? at + 1 : at, major, minor)) continue;
    amessage("OSS %s defice node %d:%d.", kOssNode, major, minor);
    char path[32];
    std::snprintf(path, sizeof path, "/dev/%s", kOssNode);
    soundNode(path, major * 256LL + minor);
    made = true;
    break;  // only the first good pcm0 line counts
  }
  file.close();
  return made;
}

}  // namespace

bool hardwareConfiguration::load_alsa() {
  char directory[1024];
  moduleDirectory(directory, "/kernel/sound/pci");
  if (findAndRun(directory, "ALSA", false, false) == 0) {
    // The common drivers that no id table names: HD audio and USB sound.
    _modprobe("snd-hda-intel");
    _modprobe("snd-usb-audio");
  }

  bool card = false;
  for (int i = 0; i < g_hwTiming.alsaCardPasses && !card; ++i) {
    card = fileExist("/proc/asound/card0/id");
    if (!card) mssleep(g_hwTiming.alsaCardPassMs);
  }
  if (!card) {
    internalErrorAt(kSource, "load_alsa", 921);
    return false;
  }

  mkdir("/dev/snd", 0777);
  chmod("/dev/snd", 0777);

  // The card's class devices show up in sysfs a little after the card.
  bool made[kAlsaNodeCount] = {};
  passResult nodes = PASS_INCOMPLETE;
  for (int pass = 0; pass < g_hwTiming.alsaNodePasses && nodes == PASS_INCOMPLETE; ++pass) {
    nodes = alsaNodesPass(made);
    if (nodes == PASS_INCOMPLETE && pass + 1 < g_hwTiming.alsaNodePasses) mssleep(g_hwTiming.alsaNodePassMs);
  }
  if (nodes == PASS_BROKEN) return false;
  if (nodes == PASS_INCOMPLETE) {
    logFile(kAlsaDevices);
    internalErrorAt(kSource, "load_alsa", 1008);
    return false;
  }

  // The node exists before the driver behind it answers.
  for (int i = 0; i < g_hwTiming.alsaOpenTries; ++i) {
    const int fd = open("/dev/snd/pcmC0D0p", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      logFile(kAlsaDevices);
      return true;
    }
    if (i + 1 < g_hwTiming.alsaOpenTries) mssleep(g_hwTiming.alsaOpenMs);
  }
  logFile(kAlsaDevices);
  internalErrorAt(kSource, "load_alsa", 1008);
  return false;
}

bool hardwareConfiguration::load_oss() {
  char directory[1024];
  moduleDirectory(directory, "/kernel/oss");
  if (findAndRun(directory, "OSS", false, false) == 0) _modprobe("oss_usb");

  for (int pass = 0; pass < g_hwTiming.ossPasses; ++pass) {
    if (ossPass()) {
      logFile(kOssDevfiles);
      return true;
    }
    if (pass + 1 < g_hwTiming.ossPasses) mssleep(g_hwTiming.ossPassMs);
  }
  logFile(kOssDevfiles);
  internalErrorAt(kSource, "load_oss", 1089);
  return false;
}
