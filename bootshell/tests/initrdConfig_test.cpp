// The local boot settings: the readers, the completeness test, the boot's
// application of a fixed address (in a network namespace with a veth eth0),
// the logged copy and the saving back to the boot medium.  Every case with
// files runs in a sandbox whose root is a tmpfs with /bootmedia of its own.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "console.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "initrdConfig.h"
#include "log_capture.h"
#include "md5.h"
#include "sandbox.h"
#include "setup.h"
#include "termlib_support.h"

using namespace std::string_literals;

namespace {

// UTF-8 text as a UTF-16LE file with its byte-order mark.
std::string utf16File(const std::string& utf8) {
  // Decodes one character per pass. The lead byte gives the count of continuation bytes, each adds
  // six bits, and the result is stored low byte first. "С" is D0 A1: 0x10 shifted left by six,
  // plus 0x21, is 0x0421, written as 21 04. The decoder takes sequences of up to three bytes, so
  // each character must fit in one 16-bit unit.
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size();) {
    unsigned c = static_cast<unsigned char>(utf8[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : 2;
    if (extra) c &= extra == 1 ? 0x1F : 0x0F;
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Keeps only the low byte of each unit, so the result is faithful for ASCII values alone. Compare
// text such as Cyrillic by its units instead.
std::string narrow(const stroka_base<unsigned short>& s) {
  std::string out;
  for (int i = 0; i < s.length; ++i) out += static_cast<char>(s.text[i] & 0xFF);
  return out;
}

// Widens byte by byte without decoding UTF-8, so pass ASCII only. The zero unit is pushed because
// the constructor gets a bare pointer and no length.
stroka_base<unsigned short> wide(const char* s) {
  std::vector<unsigned short> units;
  for (const char* p = s; *p; ++p) units.push_back(static_cast<unsigned char>(*p));
  units.push_back(0);
  return stroka_base<unsigned short>(units.data());
}

// The expected verifiers come from setupPasswordVerifier itself. The tests therefore check which
// password is hashed and where the result ends up, not the hash algorithm.
std::string verifier(const char* password) {
  char v[33];
  setupPasswordVerifier(password, v);
  return v;
}

// Gives the address in network byte order, as inet_pton stores it. Text that is not a dotted
// address leaves 0, which the tests also use for "no address", so a typing error in an expected
// value would go unnoticed.
unsigned addr(const char* dotted) {
  unsigned a = 0;
  inet_pton(AF_INET, dotted, &a);
  return a;
}

// lstat does not follow links, so a dangling symbolic link also counts as existing.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Inside a sandbox: a terminal root with a tmpfs boot medium holding
// configs/, mounted read-only as the boot leaves it.
void enterRootWithMedium(bool programs = false, const char* size = "size=1m") {
  // For a tmpfs the source "/dev/sdb1" is only a label that shows up in the mount table; no such
  // device has to exist. The size is a parameter so that a case can ask for a medium small enough
  // to fill.
  enterTerminalRoot({"tmp", "etc", "bootmedia"}, programs);
  ASSERT_EQ(mount("/dev/sdb1", "/bootmedia", "tmpfs", 0, size), 0);
  ASSERT_EQ(mkdir("/bootmedia/configs", 0755), 0);
  // Must come last, because the mkdir above needs the medium writable.
  ASSERT_EQ(mount(nullptr, "/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
}

// Writes (or, with null, removes) a file of the read-only medium.
void putOnMedium(const std::string& path, const std::string* content) {
  ASSERT_EQ(mount(nullptr, "/bootmedia", nullptr, MS_REMOUNT, nullptr), 0);
  if (content)
    ASSERT_TRUE(writeTextFile(path, *content)) << path;
  else
    unlink(path.c_str());
  // Back to read-only, so that a later mediumReadOnly() check tells something about the code under
  // test and not about this helper.
  ASSERT_EQ(mount(nullptr, "/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
}

const std::string kSettings = "/bootmedia/configs/initrd.vkc";
const std::string kLocalConfig = "/bootmedia/configs/config.vkc";

// Standard error is captured too, so a failing command shows its message in the assertion output.
// The text passes through /tmp/out.txt, which stays behind in /tmp.
std::string capture(const std::string& command) {
  shell(command + " > /tmp/out.txt 2>&1");
  return readTextFile("/tmp/out.txt");
}

// Skips every name that starts with a dot, not just "." and "..". A directory that cannot be
// opened gives an empty list, and the order is whatever readdir returns.
std::vector<std::string> filesIn(const char* dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Standard input a pipe holding keys, standard output a file (the screens
// the case does not look at, or looks at afterwards).
void keysAndScreen(const std::string& keys, const char* screen = "/tmp/screen") {
  // All keys are written before anyone reads, so they must fit in the pipe's buffer. The write end
  // stays open: a read past the last key blocks instead of seeing end of file.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  dup2(p[0], 0);
  // Text still buffered belongs to the old standard output. Without the flush it would land in the
  // screen file after dup2.
  std::fflush(stdout);
  const int fd = open(screen, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
}

bool mediumReadOnly() {
  struct statvfs info;
  return statvfs("/bootmedia", &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace

// ---- the readers ----------------------------------------------------------------------------

TEST(InitrdReaders, ValuesDefaultsAndBadValues) {
  initrdConfigFile s;
  EXPECT_STREQ(s.name, "initrd");
  EXPECT_STREQ(s.path(), "/bootmedia/configs/initrd.vkc");

  // Empty: every key reads as its default.
  EXPECT_FALSE(initrd_isWiFi(s));
  EXPECT_TRUE(initrd_isLocalConfig(s));
  // A value other than 0, so that the check for 0 below proves that initrd_getDhcp wrote through
  // the pointer even with no clientIP set.
  unsigned out = 7;
  EXPECT_EQ(initrd_getDhcp(s, &out), INITRD_FIXED);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(narrow(initrd_value(s, "wifi_ssid")), "default");
  EXPECT_EQ(narrow(initrd_value(s, "SETUPPASSWORD")), "none");

  // Only the boot and network keys are taken.
  EXPECT_FALSE(s.add("server", wide("10.0.0.1")));
  {
    LogCapture log;
    EXPECT_FALSE(s.add("nosuchkey", wide("1")));
    EXPECT_EQ(log.errors(), 1);
  }

  const struct {
    const char* key;
    const char* value;
    bool wifi, local;
    int mode;
  } modes[] = {
      {"netmedia", "WiFi", true, true, INITRD_FIXED},  {"netmedia", "wlan", false, true, INITRD_FIXED},
      {"config", "NetWork", false, false, INITRD_FIXED}, {"config", "tftp", false, true, INITRD_FIXED},
      {"clientIP", "*", false, true, INITRD_DHCP},      {"clientIP", " *", false, true, INITRD_FIXED},
      {"clientIP", "PPPoE", false, true, INITRD_PPPOE},
  };
  for (const auto& m : modes) {
    // A new object for each row, because the first match counts: a second clientIP added to the
    // same list would stay hidden behind the first.
    initrdConfigFile t;
    ASSERT_TRUE(t.add(m.key, wide(m.value)));
    EXPECT_EQ(initrd_isWiFi(t), m.wifi) << m.value;
    EXPECT_EQ(initrd_isLocalConfig(t), m.local) << m.value;
    LogCapture log;
    // The address pointer may be null when only the mode is wanted. The mode words match in any
    // case but blanks count, so " *" is not DHCP and falls through to a fixed address.
    EXPECT_EQ(initrd_getDhcp(t, nullptr), m.mode) << m.value;
  }

  // Keys compare ignoring case; the first match counts.
  ASSERT_TRUE(s.add("CLIENTip", wide("192.168.0.10")));
  // Blanks around a number are accepted: " 1400 " reads as 1400 below. This differs from clientIP,
  // where " *" in the table above is not taken for "*".
  ASSERT_TRUE(s.add("mtu", wide(" 1400 ")));
  EXPECT_EQ(initrd_getDhcp(s, &out), INITRD_FIXED);
  EXPECT_EQ(out, addr("192.168.0.10"));
  EXPECT_EQ(initrd_getIP(s, "clientip"), addr("192.168.0.10"));
  EXPECT_EQ(_getClientIP(s, "clientIP"), addr("192.168.0.10"));
  EXPECT_EQ(initrd_getInt(s, "MTU"), 1400);

  // Values that are not numbers or addresses: reported and 0.
  const struct {
    const char* key;
    const char* value;
    const char* function;
    // The source line the report must carry. Moving code in the readers shifts these numbers, and
    // the table has to follow.
    int line;
  } bad[] = {{"clientIP", "10.0.0", "initrd_getDhcp", 63},
             {"netmask", "255.255.255.0.0", "initrd_getIP", 32},
             {"MTU", "1400x", "initrd_getInt", 46},
             {"MTU", "2000000000", "initrd_getInt", 46}};
  // The last row, 2000000000, fits in a 32-bit int and is still expected to fail, so the reader's
  // limit lies below what the type could hold.
  for (const auto& b : bad) {
    initrdConfigFile t;
    ASSERT_TRUE(t.add(b.key, wide(b.value)));
    LogCapture log;
    if (std::string(b.function) == "initrd_getDhcp") {
      // Preset to something other than 0, so that the check shows a bad address overwrites the
      // caller's variable instead of leaving it alone.
      out = 9;
      EXPECT_EQ(initrd_getDhcp(t, &out), INITRD_FIXED);
      EXPECT_EQ(out, 0u);
    } else if (std::string(b.function) == "initrd_getIP") {
      EXPECT_EQ(initrd_getIP(t, b.key), 0u);
    } else {
      EXPECT_EQ(initrd_getInt(t, b.key), 0);
    }
    ASSERT_EQ(log.lines().size(), 1u) << b.value;
    EXPECT_NE(log.lines()[0].find(b.function), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("setup"), std::string::npos) << log.lines()[0];
    // The three blanks fit the two-digit line numbers of the table, as in "(   63)".
    EXPECT_NE(log.lines()[0].find("(   " + std::to_string(b.line) + ")"), std::string::npos) << log.lines()[0];
  }
  initrdConfigFile t;
  ASSERT_TRUE(t.add("clientIP", wide("x")));
  LogCapture log;
  EXPECT_EQ(_getClientIP(t, "clientIP"), 0u);
  // The report carries the name _getClientIP, so this reader can be told apart in the log from
  // initrd_getIP and initrd_getDhcp, which refuse the same kind of value.
  EXPECT_EQ(log.count("_getClientIP"), 1);
}

// ---- completeness ---------------------------------------------------------------------------

TEST(InitrdNeedSetup, CompletenessTable) {
  // The two sides of the limit: 31 characters are accepted and 32 are refused, but only where the
  // prefix is used at all.
  const std::string prefix31(31, 'p'), prefix32(32, 'p');
  const std::string hash = verifier("pw");
  const struct {
    const char* what;
    unsigned kind;
    std::string settings;  // "-": no initrd.vkc
    // Only whether config.vkc exists matters here; the loop below creates it empty.
    bool localConfigFile;
    bool need;
    std::string hash;  // verifier copied when complete
  } rows[] = {
      {"network boot, no file", BOOT_NETWORK, "-", false, false, ""},
      {"CD boot, no file", BOOT_CDROM, "-", false, false, ""},
      {"USB, no file", BOOT_USB, "-", true, true, ""},
      {"DHCP, config from the network, nothing else", BOOT_USB, "clientIP=*\nconfig=network\n", false, false, ""},
      {"fixed without tftpIP", BOOT_HDD,
       "clientIP=192.168.0.10\nnetmask=255.255.255.0\nconfig=network\n", false, true, ""},
      {"fixed with tftpIP", BOOT_HDD,
       "clientIP=192.168.0.10\nnetmask=255.255.255.0\nconfig=network\ntftpIP=10.0.0.2\n", false, false, ""},
      {"fixed without netmask", BOOT_USB, "clientIP=192.168.0.10\nconfig=network\ntftpIP=10.0.0.2\n", false, true, ""},
      {"fixed, address not readable", BOOT_USB,
       "clientIP=192.168.0\nnetmask=255.255.255.0\nconfig=network\ntftpIP=10.0.0.2\n", false, true, ""},
      {"config absent, DHCP, no config.vkc", BOOT_USB, "clientIP=*\n", false, true, ""},
      {"config absent, DHCP, config.vkc", BOOT_USB, "clientIP=*\n", true, false, ""},
      {"config absent, fixed, no config.vkc", BOOT_USB, "clientIP=10.1.1.1\nnetmask=255.0.0.0\n", false, true, ""},
      {"config absent, fixed, config.vkc", BOOT_USB, "clientIP=10.1.1.1\nnetmask=255.0.0.0\n", true, false, ""},
      {"PPPoE upper case with login and password", BOOT_USB,
       "clientIP=PPPoE\nVPN_user=u\nVPN_password=p\nconfig=network\n", false, false, ""},
      {"PPPoE without password", BOOT_USB, "clientIP=pppoe\nVPN_user=u\nconfig=network\n", false, true, ""},
      {"PPPoE local without config.vkc", BOOT_USB, "clientIP=pppoe\nVPN_user=u\nVPN_password=p\n", false, true, ""},
      {"prefix of 31 characters", BOOT_USB,
       "clientIP=10.1.1.1\nnetmask=255.0.0.0\nconfig=network\ntftpIP=10.0.0.2\ntftpPrefix=" + prefix31 + "\n", false,
       false, ""},
      {"prefix of 32 characters", BOOT_USB,
       "clientIP=10.1.1.1\nnetmask=255.0.0.0\nconfig=network\ntftpIP=10.0.0.2\ntftpPrefix=" + prefix32 + "\n", false,
       true, ""},
      {"prefix of 32 characters, unused with DHCP", BOOT_USB,
       "clientIP=*\nconfig=network\ntftpPrefix=" + prefix32 + "\n", false, false, ""},
      {"prefix of 32 characters, unused with a local configuration", BOOT_USB,
       "clientIP=10.1.1.1\nnetmask=255.0.0.0\ntftpPrefix=" + prefix32 + "\n", true, false, ""},
      {"setupPassword NONE", BOOT_USB, "clientIP=*\nconfig=network\nsetupPassword=NONE\n", false, false, ""},
      {"setupPassword verifier", BOOT_USB, "clientIP=*\nconfig=network\nsetupPassword=" + hash + "\n", false, false,
       hash},
      {"setupPassword too long is cut", BOOT_USB, "clientIP=*\nconfig=network\nsetupPassword=" + hash + "ff\n", false,
       false, hash},
      {"setupPassword of incomplete settings is not taken", BOOT_USB, "clientIP=*\nsetupPassword=" + hash + "\n",
       false, true, ""},
  };
  EXPECT_SANDBOXED([&] {
    failOnFatal();
    enterRootWithMedium();
    for (const auto& r : rows) {
      SCOPED_TRACE(r.what);
      const bool file = r.settings != "-";
      // A null pointer removes the file the previous row may have left, so "-" really tests a
      // missing file and not an empty one.
      putOnMedium(kSettings, file ? &r.settings : nullptr);
      const std::string empty;
      putOnMedium(kLocalConfig, r.localConfigFile ? &empty : nullptr);
      g_boot_rw.kind = r.kind;
      // Cleared for each row; otherwise a verifier copied by an earlier row would still be there
      // and hide a row that copies nothing.
      g_dhcp_rw = dhcpConfig();
      LogCapture log;
      EXPECT_EQ(initrd_needSetup(), r.need);
      EXPECT_EQ(g_dhcp_rw.passwordHash, r.hash);
      // The password lines are logged only when a file was read, it is complete and the boot kind
      // is BOOT_USB or higher. The comparison relies on the order of the constants, with BOOT_HDD
      // above BOOT_USB. The row "fixed with tftpIP" is such a case: its hash is empty, so
      // "VKpassword empty." is expected once and the other line not at all.
      const bool complete = file && !r.need && r.kind >= BOOT_USB;
      EXPECT_EQ(log.count("VKpassword empty."), complete && r.hash.empty() ? 1 : 0);
      EXPECT_EQ(log.count("VKpassword present: ."), complete && !r.hash.empty() ? 1 : 0);
      // One row alone expects this report. With DHCP or a local configuration the same 32
      // characters are not used, so they are neither reported nor a reason for the setup.
      EXPECT_EQ(log.count("tftpPrefix has 32 characters"), std::string(r.what) == "prefix of 32 characters" ? 1 : 0);
    }
  });
}

TEST(InitrdNeedSetup, BothTextFormsAndABrokenFile) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    enterRootWithMedium();
    g_boot_rw.kind = BOOT_USB;
    const std::string hash = verifier("x");
    // Mixes the accepted spellings: blanks around "=", a tab in place of "=", CR LF line ends and
    // a comment in Cyrillic. The loop feeds it once as UTF-16LE and once as plain UTF-8, and both
    // must give the same values.
    const std::string text = "# Настройки терминала\r\nclientIP = 10.2.3.4\r\nnetmask\t255.255.0.0\r\n"
                             "config=network\r\ntftpIP=10.0.0.2\r\nsetupPassword=" + hash + "\r\n";
    for (const std::string& file : {utf16File(text), text}) {
      putOnMedium(kSettings, &file);
      g_dhcp_rw = dhcpConfig();
      LogCapture log;
      EXPECT_FALSE(initrd_needSetup());
      EXPECT_EQ(g_dhcp_rw.passwordHash, hash);
      initrdConfigFile s;
      ASSERT_TRUE(s.load());
      EXPECT_EQ(initrd_getIP(s, "netmask"), addr("255.255.0.0"));
    }

    // A line that cannot be read: the file is dropped from the medium (after
    // a message that a key closes) and the setup is asked for.
    const std::string broken = "clientIP=* \\ x\n";
    // A backslash in the middle of a line makes it unreadable. At the end of a line it continues
    // the value, as the wifi_key of the log test shows.
    putOnMedium(kSettings, &broken);
    // The key must be waiting before the call, because initrd_needSetup shows its message and
    // returns only after a key was read.
    keysAndScreen("\x1b");
    LogCapture log;
    EXPECT_TRUE(initrd_needSetup());
    EXPECT_FALSE(exists(kSettings));
    // The file could only be removed with the medium writable, so this checks that it was
    // remounted read-only afterwards.
    EXPECT_TRUE(mediumReadOnly());
  });
}

// Unlike initrd_needSetup, which leaves the verifier of incomplete settings alone,
// initrd_readSetupPassword takes it whenever the file has one. That keeps the password in force
// while the rest of the settings is still missing.
TEST(InitrdReadSetupPassword, EveryBootFromAMedium) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    enterRootWithMedium();
    const std::string hash = verifier("cd");
    const std::string settings = "clientIP=*\nsetupPassword=" + hash + "\n";  // incomplete: no config.vkc
    putOnMedium(kSettings, &settings);
    for (unsigned kind : {BOOT_CDROM, BOOT_USB, BOOT_HDD}) {
      g_boot_rw.kind = kind;
      g_dhcp_rw = dhcpConfig();
      LogCapture log;
      initrd_readSetupPassword();
      EXPECT_EQ(g_dhcp_rw.passwordHash, hash) << kind;
      EXPECT_EQ(log.count("VKpassword present: ."), 1);
    }
    LogCapture log;
    // A network boot keeps what DHCP gave.
    g_boot_rw.kind = BOOT_NETWORK;
    // A marker that no verifier can equal, so an overwrite from the file still on the medium would
    // show.
    std::strcpy(g_dhcp_rw.passwordHash, "fromdhcp");
    initrd_readSetupPassword();
    EXPECT_STREQ(g_dhcp_rw.passwordHash, "fromdhcp");
    // "none" and no file leave the record alone.
    g_boot_rw.kind = BOOT_CDROM;
    // Removes the marker, so that the empty string expected below means nothing was written in
    // this part.
    g_dhcp_rw = dhcpConfig();
    const std::string none = "setupPassword=None\n";
    putOnMedium(kSettings, &none);
    initrd_readSetupPassword();
    EXPECT_STREQ(g_dhcp_rw.passwordHash, "");
    putOnMedium(kSettings, nullptr);
    initrd_readSetupPassword();
    EXPECT_STREQ(g_dhcp_rw.passwordHash, "");
  });
}

// ---- the logged copy --------------------------------------------------------------------------

namespace {
// Static storage, so that the lambdas without captures installed as loggerMsgOutFile can hand the
// text to the test. They must read the file while they are called, because the logged copy is gone
// once initrd_logSettingsFile returns.
std::string& loggedFile() {
  static std::string text;
  return text;
}
}  // namespace

// The copy is rebuilt from parsed lines, not patched in place. Secret keys match in any case, a
// comment after the value disappears with it, and a value continued over two lines becomes one
// masked line, so no part of a secret is left on the second line.
TEST(InitrdLog, SecretsAreMasked) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    enterRootWithMedium();
    const std::string text =
        "clientIP=*\nWIFI_KEY=0123456789\nVPN_password = top#comment\nsetupPassword=" + verifier("a") +
        "\nVPN_user=bob\nwifi_ssid=Сеть\nwifi_key=abc \\\n  def\n";
    for (const std::string& file : {utf16File(text), text}) {
      putOnMedium(kSettings, &file);
      loggedFile().clear();
      loggerMsgOutFile = [](const char* path) { loggedFile() = readTextFile(path); };
      initrd_logSettingsFile(kSettings.c_str());
      loggerUseStderr();
      EXPECT_EQ(loggedFile(), "clientIP=*\nWIFI_KEY=***\nVPN_password=***\nsetupPassword=***\nVPN_user=bob\n"
                              "wifi_ssid=Сеть\nwifi_key=***\n");
      // Holds only while nothing else in this sandbox writes to /tmp; a call of capture() here
      // would leave out.txt and break it.
      EXPECT_EQ(filesIn("/tmp"), std::vector<std::string>{}) << "the copy is removed";
    }
    // A line that cannot be read is not shown at all (it may hold a secret).
    const std::string broken = "clientIP=*\nwifi_key=se \\ cret\n";
    putOnMedium(kSettings, &broken);
    loggerMsgOutFile = [](const char* path) { loggedFile() = readTextFile(path); };
    initrd_logSettingsFile(kSettings.c_str());
    loggerUseStderr();
    // The readable line is still logged as it was; only the broken one is replaced, and its key is
    // left out along with its value.
    EXPECT_EQ(loggedFile(), "clientIP=*\n(a line that cannot be read)\n");
  });
}

// ---- the boot ------------------------------------------------------------------------------

namespace {

// A catctl listener on /tmp/catctl that records n bytes.
class CatctlRecorder {
 public:
  // The socket is bound and listening before the constructor returns, so a client that connects
  // right afterwards cannot come too early. Only accept and the reading run in the thread. Check
  // ok() before relying on it.
  explicit CatctlRecorder(size_t n) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, CATCTL_SOCKET);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 2) == 0;
    thread_ = std::thread([this, n] {
      const int c = accept(listener_, nullptr, nullptr);
      unsigned char b[1024];
      // A stream may deliver the message in pieces, so reading goes on until n bytes have come or
      // the peer closes. The last read may bring more than n, and the surplus is kept, so that
      // bytes sent along with the message make the comparison fail.
      for (ssize_t k; got_.size() < n && (k = read(c, b, sizeof b)) > 0;) got_.append(reinterpret_cast<char*>(b), k);
      close(c);
    });
  }
  // Covers a test that ended early without calling bytes(). Shutting the listener down wakes an
  // accept that no client ever answered; without it the join would wait forever.
  ~CatctlRecorder() {
    if (thread_.joinable()) {
      shutdown(listener_, SHUT_RDWR);
      thread_.join();
    }
    close(listener_);
  }
  bool ok() const { return ok_; }
  // Waits for the thread to finish, which is what makes reading got_ possible without a lock. Call
  // it once only: the thread cannot be joined a second time.
  std::string bytes() {
    thread_.join();
    return got_;
  }

 private:
  int listener_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::string got_;
};

// The boot's records as a medium boot starts them; no driver step runs.
void mediumBootRecords() {
  g_boot_rw = bootWay();
  g_boot_rw.kind = BOOT_USB;
  g_hw_rw = hardwareConfiguration();
  g_hw_rw.loaded = HW_ETHERNET | HW_WIRELESS;
  g_dhcp_rw = dhcpConfig();
}

}  // namespace

TEST(LoadInitrdConfig, FixedAddressOnEth0) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        // Both ends of the veth pair are brought up, since eth0 has no carrier while its peer is
        // down.
        ASSERT_EQ(shell("ip link set lo up && ip link add eth0 type veth peer name eth0p && "
                        "ip link set eth0p up && ip link set eth0 up"),
                  0);
        // The MAC the kernel gave the new interface (this namespace's, which
        // /sys of the machine does not show).
        const std::string link = capture("ip -o link show dev eth0");
        const size_t at = link.find("link/ether ");
        ASSERT_NE(at, std::string::npos) << link;
        // "link/ether " is 11 characters long and a MAC address in text 17. The newline is added
        // to match the format of the snprintf further down.
        const std::string macText = link.substr(at + 11, 17) + "\n";
        enterRootWithMedium(true);
        const std::string prefix31 = "velkor/terminals/group-a/term1/";
        // Guards the test's own data: a shorter prefix would no longer try the longest accepted
        // length.
        ASSERT_EQ(prefix31.size(), 31u);
        const std::string file = utf16File(
            "netmedia=Ethernet\r\nclientIP=192.168.7.10\r\nnetmask=255.255.255.0\r\nrouterIP=192.168.7.1\r\n"
            "nameserverIP=10.0.0.1\r\nMTU=1400\r\ntftpIP=192.168.7.2\r\ntftpPrefix=" + prefix31 +
            "\r\nconfig=network\r\nVPN_password=pppsecret\r\nsetupPassword=" + verifier("z") + "\r\n");
        putOnMedium(kSettings, &file);

        // The byte count must equal the length of the expected string below: a 4-byte length and
        // "initrd" with its zero make 11, then come 3 more bytes and the network record. A larger
        // number would leave the recorder waiting for bytes that do not come.
        CatctlRecorder recorder(11 + 3 + NETWORK_UP_SIZE);
        ASSERT_TRUE(recorder.ok());
        g_catctlTiming.attempts = 2;
        ASSERT_TRUE(catctlInit("initrd"));
        mediumBootRecords();
        loggedFile().clear();
        LogCapture log;
        loggerMsgOutFile = [](const char* path) { loggedFile() = readTextFile(path); };
        loadInitrdConfig();

        EXPECT_NE(capture("ip -4 addr show dev eth0").find("inet 192.168.7.10/24"), std::string::npos);
        EXPECT_NE(capture("ip link show dev eth0").find("mtu 1400"), std::string::npos);
        EXPECT_NE(capture("ip route").find("default via 192.168.7.1 dev eth0"), std::string::npos);
        EXPECT_EQ(readTextFile("/etc/resolv.conf"), "nameserver 10.0.0.1\n");

        EXPECT_EQ(g_dhcp_rw.ip, addr("192.168.7.10"));
        EXPECT_EQ(g_dhcp_rw.tftp, addr("192.168.7.2"));
        EXPECT_EQ(g_dhcp_rw.dns[0], addr("10.0.0.1"));
        EXPECT_EQ(g_dhcp_rw.dns[1], 0u);
        EXPECT_EQ(g_dhcp_rw.configsPrefix, prefix31);
        EXPECT_EQ(g_dhcp_rw.mtu, 1400u);
        // A fixed address fills the same record a DHCP answer would, but valid stays false.
        EXPECT_FALSE(g_dhcp_rw.valid);
        EXPECT_FALSE(g_boot_rw.localConfig);
        EXPECT_EQ(g_hw_rw.medium, 0u);
        EXPECT_TRUE(g_hw_rw.wanted & HW_ETHERNET);
        char mac[32];
        const unsigned char* m = g_hw_rw.mac;
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
        EXPECT_EQ(mac, macText);

        // The supervisor hears the network is up: MAC, DHCP and boot records.
        unsigned char up[NETWORK_UP_SIZE];
        // Rebuilt from the records as they stand after loadInitrdConfig, so a message sent before
        // they were filled in would differ.
        buildNetworkUp(up);
        // The s suffix is needed, because the literal contains zero bytes; a plain C string would
        // end after the first byte.
        std::string expected("\x07\0\0\0initrd\0\x06\x06\x01"s);
        expected.append(reinterpret_cast<char*>(up), NETWORK_UP_SIZE);
        EXPECT_EQ(recorder.bytes(), expected);

        // The log shows the file, its secrets masked.
        EXPECT_NE(loggedFile().find("clientIP=192.168.7.10\n"), std::string::npos) << loggedFile();
        EXPECT_NE(loggedFile().find("VPN_password=***\nsetupPassword=***\n"), std::string::npos) << loggedFile();
        EXPECT_EQ(loggedFile().find("pppsecret"), std::string::npos);
      },
      ownNetwork());
}

// Each case but the last, a network boot, must end in a fatal message, and the text is checked so
// that a stop for another reason does not pass. Two cases name the source line of the stop (181
// and 214) and have to follow when that code moves.
TEST(LoadInitrdConfig, StopsOnSettingsItCannotUse) {
  EXPECT_SANDBOXED(
      [] {
        ASSERT_EQ(shell("ip link add eth0 type veth peer name eth0p"), 0);
        enterRootWithMedium(true);
        const std::string base = "clientIP=10.9.0.5\nnetmask=255.255.0.0\nconfig=network\ntftpIP=10.9.0.1\n";
        const struct {
          const char* what;
          unsigned kind;
          const char* settings;  // null: no file
          bool eth0;
          std::string text;
        } cases[] = {
            {"no file on a CD boot", BOOT_CDROM, nullptr, true, "File: initrdConfig\nLine: 181\nFunction: loadInitrdConfig"},
            {"PPPoE", BOOT_USB, "clientIP=PPPoE\nVPN_user=u\nVPN_password=p\nconfig=network\n", true,
             "File: initrdConfig\nLine: 214\nFunction: loadInitrdConfig"},
            {"no address", BOOT_USB, "clientIP=0.0.0.0\nnetmask=255.0.0.0\n", true, "некорректно указан IP-адрес."},
            {"address not readable", BOOT_USB, "clientIP=10.9.0\nnetmask=255.0.0.0\n", true,
             "некорректно указан IP-адрес."},
            {"no netmask", BOOT_HDD, "clientIP=10.9.0.5\n", true, "некорректно указана маска сети."},
            {"prefix of 32 characters", BOOT_USB, nullptr, true, "некорректно указан префикс TFTP: длиннее 31 символа."},
            {"no eth0", BOOT_USB, "clientIP=*\n", false, "не удалось прочитать MAC-адрес сетевой карты eth0."},
        };
        for (const auto& c : cases) {
          SCOPED_TRACE(c.what);
          std::string settings = c.settings ? c.settings : "";
          // The 32-character prefix is built at run time, so its row has null settings just like
          // the row without a file. The name of the case tells the two apart, and the test for an
          // empty string below then writes the file for one and removes it for the other.
          if (std::string(c.what) == "prefix of 32 characters") settings = base + "tftpPrefix=" + std::string(32, 'q');
          putOnMedium(kSettings, (c.settings || !settings.empty()) ? &settings : nullptr);
          // Renaming the interface makes eth0 disappear without destroying it, and the name is
          // given back after the call for whatever runs next.
          if (!c.eth0) {
            ASSERT_EQ(shell("ip link set eth0 name eth9"), 0);
          }
          const std::string text = fatalTextOf([&] {
            mediumBootRecords();
            // Has to follow mediumBootRecords, which resets the kind to BOOT_USB.
            g_boot_rw.kind = c.kind;
            LogCapture log;
            loadInitrdConfig();
          });
          if (!c.eth0) {
            ASSERT_EQ(shell("ip link set eth9 name eth0"), 0);
          }
          EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
        // A network boot has no local settings to apply.
        mediumBootRecords();
        g_boot_rw.kind = BOOT_NETWORK;
        // Needed from here on, because the call below is not wrapped in fatalTextOf as the cases
        // above are.
        failOnFatal();
        loadInitrdConfig();
        EXPECT_EQ(g_dhcp_rw.ip, 0u);
      },
      ownNetwork());
}

// ---- saving -------------------------------------------------------------------------------

TEST(SetupSave, WritesUtf16BesideTheFileAndRenames) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    enterRootWithMedium();
    const std::string old = "clientIP=*\n";
    putOnMedium(kSettings, &old);

    initrdConfigFile s;
    ASSERT_TRUE(s.load());
    ASSERT_TRUE(s.add("netmask", wide("255.255.255.0")));
    // Spelled as units with a closing zero, because wide() would turn each UTF-8 byte into a unit
    // of its own.
    const unsigned short ssid[] = {0x0421, 0x0435, 0x0442, 0x044C, 0};  // "Сеть"
    ASSERT_TRUE(s.add("wifi_ssid", stroka_base<unsigned short>(ssid)));
    setup_saveConfig(s);

    // The old file was plain text with LF. Saving rewrites all of it as UTF-16LE with CR LF, with
    // the loaded line first and the added ones after it in order.
    EXPECT_EQ(readTextFile(kSettings), utf16File("clientIP=*\r\nnetmask=255.255.255.0\r\nwifi_ssid=Сеть\r\n"));
    EXPECT_FALSE(exists(kSettings + ".tmp"));
    EXPECT_TRUE(mediumReadOnly());
    initrdConfigFile back;
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.list.size(), 3);
    // The last letter, read back from the file, shows that units above 0xFF survive the way out
    // and back in.
    EXPECT_EQ(initrd_value(back, "wifi_ssid").text[3], 0x044C);

    // Elsewhere too: directory + name + ".vkc".
    initrdConfigFile other("other");
    ASSERT_TRUE(other.add("MTU", wide("1500")));
    EXPECT_TRUE(_saveOptionList(other, "/tmp/"));
    EXPECT_EQ(readTextFile("/tmp/other.vkc"), utf16File("MTU=1500\r\n"));
    LogCapture log;
    // A directory that does not exist is an ordinary failure at this level: false and one logged
    // error. Only setup_saveConfig turns a failed save into a fatal stop.
    EXPECT_FALSE(_saveOptionList(other, "/tmp/missing/"));
    EXPECT_EQ(log.errors(), 1);
  });
}

TEST(SetupSave, AFailedWriteLeavesTheOldFileWhole) {
  EXPECT_SANDBOXED([] {
    enterRootWithMedium(false, "size=64k");
    const std::string old = "clientIP=10.0.0.1\n";
    putOnMedium(kSettings, &old);
    // Fill the medium.
    ASSERT_EQ(mount(nullptr, "/bootmedia", nullptr, MS_REMOUNT, nullptr), 0);
    {
      const int fd = open("/bootmedia/fill", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      static char block[4096];
      // Writes zero blocks until the medium takes no more; 64 KB is full after a few passes.
      while (write(fd, block, sizeof block) > 0) {
      }
      close(fd);
    }
    ASSERT_EQ(mount(nullptr, "/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    const std::string text = fatalTextOf([] {
      initrdConfigFile s;
      s.load();
      // 3000 characters take 6000 bytes in UTF-16, more than one 4096-byte page, so the new file
      // cannot fit on the full medium.
      s.add("tftpPrefix", wide(std::string(3000, 'x').c_str()));
      LogCapture log;
      setup_saveConfig(s);
    });
    // The line number tells the steps apart: 25 for a write that failed, and 24 further down,
    // where there is no medium to remount.
    EXPECT_NE(text.find("File: setup\nLine: 25\nFunction: setup_saveConfig"), std::string::npos) << text;
    // The old text survives because the new one goes to a .tmp file first and takes the real name
    // only after it was written. The partial .tmp must be gone as well, and the medium read-only
    // again, although the call ended in a fatal stop.
    EXPECT_EQ(readTextFile(kSettings), old);
    EXPECT_FALSE(exists(kSettings + ".tmp"));
    EXPECT_TRUE(mediumReadOnly());

    // Without a medium to remount nothing is written either.
    ASSERT_EQ(umount("/bootmedia"), 0);
    EXPECT_NE(fatalTextOf([] {
                initrdConfigFile s;
                LogCapture log;
                setup_saveConfig(s);
              }).find("Line: 24\nFunction: setup_saveConfig"),
              std::string::npos);
  });
}

TEST(SetupSave, AValueTheFileCannotHoldIsRefusedOnScreen) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    enterRootWithMedium();
    const std::string old = "clientIP=*\n";
    putOnMedium(kSettings, &old);
    keysAndScreen("\x1b");
    initrdConfigFile s;
    ASSERT_TRUE(s.load());
    // add() accepts the value; the # is refused only when the list is saved. The user then sees a
    // message naming the key, and the file is left untouched.
    ASSERT_TRUE(s.add("VPN_password", wide("a#b")));
    setup_saveConfig(s);
    // Standard output is a file now and therefore buffered, so the message may not be readable
    // there until it is flushed.
    std::fflush(stdout);
    EXPECT_NE(readTextFile("/tmp/screen").find("Значение параметра VPN_password не может быть сохранено:"_con),
              std::string::npos);
    EXPECT_EQ(readTextFile(kSettings), old);
    EXPECT_TRUE(mediumReadOnly());
  });
}

TEST(SetupSave, SetSetupPassword) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    enterRootWithMedium();
    const std::string old = "clientIP=*\nconfig=network\n";
    putOnMedium(kSettings, &old);
    g_boot_rw.kind = BOOT_USB;
    LogCapture log;

    initrdConfigFile s;
    ASSERT_TRUE(s.load());
    setSetupPassword("0123456789abcdefXYZ", s);  // only the first 16 count
    EXPECT_EQ(readTextFile(kSettings),
              utf16File("clientIP=*\r\nconfig=network\r\nsetupPassword=" + verifier("0123456789abcdef") + "\r\n"));
    // Cleared, so that the verifier checked below must have come from the saved file.
    g_dhcp_rw = dhcpConfig();
    EXPECT_FALSE(initrd_needSetup());
    // The verifier of all 19 characters equals the stored one of the first 16, so the cut is made
    // inside setupPasswordVerifier and a user who types the long password still gets in.
    EXPECT_EQ(g_dhcp_rw.passwordHash, verifier("0123456789abcdefXYZ"));

    // The empty password stores "none": the gate is open at the next boot.
    setSetupPassword("", s);
    // The same list is saved a second time, and the file still has one setupPassword line: the
    // value is replaced, not added again. A second line would lose to the old one, since the first
    // match counts.
    EXPECT_EQ(readTextFile(kSettings), utf16File("clientIP=*\r\nconfig=network\r\nsetupPassword=none\r\n"));
    g_dhcp_rw = dhcpConfig();
    EXPECT_FALSE(initrd_needSetup());
    EXPECT_STREQ(g_dhcp_rw.passwordHash, "");

    // Null is a caller's error and stops the program, unlike the empty string, which is a valid
    // way to remove the password.
    EXPECT_NE(fatalTextOf([&] { setSetupPassword(nullptr, s); }).find("File: setup\nLine: 264\nFunction: setSetupPassword"),
              std::string::npos);
  });
}
