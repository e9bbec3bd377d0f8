// The setup menu on a pseudo-terminal bound over the console: the program
// runs in a child chrooted into a terminal root whose /bootmedia is an ext2
// image on a loop device, mounted read-only as the boot leaves it, so that
// every save remounts it for real.  The test drives the menu with keys, reads
// the drawn menu frames back, and reads the medium's files through the
// child's own root (/proc/<pid>/root) after each change.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bootWay.h"
#include "console.h"
#include "console_harness.h"
#include "console-initrd.h"
#include "dhcpConfig.h"
#include "globalConfig.h"
#include "hardware.h"
#include "initrdConfig.h"
#include "loop_device.h"
#include "md5.h"
#include "sandbox.h"
#include "setup.h"
#include "termlib_support.h"

using namespace harness;

namespace {

// Each constant is what one key sends. keys() passes anything that begins with ESC, or is a single
// character, as one key press, so these are never split into characters.
const std::string Enter = "\r", Esc = "\033", Up = "\033[A", Down = "\033[B", Delete = "\033[3~";
// Empties an entry field (the cursor starts on its first character).
const std::string Clear = "<clear>";

// The title on screen is the sign that the setup has drawn its menu. Tests wait for it before they
// read rows or files.
const std::string kTitle = "Управление терминалом"_con;
const std::string kSettingsFile = "/bootmedia/configs/initrd.vkc";

// Colours are part of the expected rows, since lastMenu() leaves them in. White marks a value that
// is set or optional, red one that is missing and needed.
std::string white(const std::string& s) { return COLOR_WHITE + s + COLOR_END; }
std::string red(const std::string& s) { return COLOR_RED + s + COLOR_END; }

// Lines "key=value" as the terminal writes them: UTF-16LE with its mark,
// CR LF after each (ASCII only here).
std::string utf16Lines(const std::vector<std::pair<std::string, std::string>>& lines) {
  // The two bytes of the mark stand only at the head of the file, so this must stay outside the
  // loop over the lines.
  std::string out = "\xFF\xFE";
  for (const auto& [key, value] : lines)
    for (char c : key + "=" + value + "\r\n") {
      // An ASCII character is its own low byte followed by a zero high byte, so "MTU" becomes M 0
      // T 0 U 0. Text outside ASCII would come out wrong here.
      out += c;
      out += '\0';
    }
  return out;
}

std::string verifier(const char* password) {
  // The return statement builds the string up to the first zero byte, so setupPasswordVerifier has
  // to end its text within these 33 bytes.
  char v[33];
  setupPasswordVerifier(password, v);
  return v;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The rows of the list menu drawn last: each row's text without the frame,
// the inverse video and the padding; a separator as "-".
std::vector<std::string> lastMenu(const std::string& out) {
  std::vector<std::string> rows;
  // The output holds every frame drawn so far. The last top corner byte starts the newest one, so
  // older menus and earlier dialogs drop out.
  const size_t top = out.rfind('\x80');
  if (top == std::string::npos) return rows;
  // A frame without its bottom corner is read to the end of the output, so rows drawn so far still
  // come back.
  const size_t bottom = out.find('\x85', top);
  const std::string body = out.substr(top, bottom == std::string::npos ? std::string::npos : bottom - top);
  for (size_t at = body.find("\x83 "); at != std::string::npos;) {
    // The search for the right edge starts behind the left edge's two bytes. A row whose right
    // edge has not arrived ends the loop and is left out.
    const size_t end = body.find(" \x83", at + 2);
    if (end == std::string::npos) break;
    std::string row = body.substr(at + 2, end - at - 2);
    // Only the inverse video on and off codes go, wherever they stand, so the highlighted row
    // compares equal to the others. Colour codes stay for white() and red().
    for (const char* code : {"\033[7m", "\033[27m"})
      for (size_t c; (c = row.find(code)) != std::string::npos;) row.erase(c, std::strlen(code));
    // One leading space is padding and is removed after the codes, which could stand before it.
    // Trailing spaces go in any number, but spaces inside a coloured value are kept, because the
    // colour's end code follows them.
    if (!row.empty() && row[0] == ' ') row.erase(0, 1);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // A rule is as wide as its menu. Folding it to one dash lets the expected rows ignore the
    // width, and lets choose() recognise a line the cursor skips.
    if (!row.empty() && row.find_first_not_of('-') == std::string::npos) row = "-";
    rows.push_back(row);
    // Continuing behind the right edge keeps that edge from being taken for the left edge of
    // another row.
    at = body.find("\x83 ", end + 2);
  }
  return rows;
}

using fileList = std::vector<std::pair<std::string, std::string>>;  // path on the medium, content

// The boot medium: an ext2 image of the files on a loop device.
struct bootMedium {
  // Stays null when the image could not be built, which ok() reports as a failure.
  std::unique_ptr<loopDevice> loop;
  explicit bootMedium(const fileList& files) {
    // The counter gives each medium made in this process its own folder and image name.
    static int made = 0;
    const std::string dir = "/tmp/medium" + std::to_string(++made);
    const std::string image = dir + ".img";
    // The configs folder exists even when the list is empty, so a medium without settings can
    // still have its first file saved there. Entries of the list may lie in it or at the top of
    // the medium.
    shell("mkdir -p " + dir + "/configs");
    for (const auto& [path, content] : files) writeTextFile(dir + "/" + path, content);
    // mkfs.ext2 -d copies the prepared folder into the new file system, so nothing has to be
    // mounted writable to fill it. A failure returns early and leaves loop null.
    if (shell("truncate -s 4M " + image + " && mkfs.ext2 -q -d " + dir + " " + image) != 0) return;
    loop = std::make_unique<loopDevice>(image);
  }
  bool ok() const { return loop && loop->ok(); }
  // Dereferences loop without a check, so callers assert ok() first.
  dev_t rdev() const { return loop->rdev(); }
};

// In the console child: a terminal root with the medium read-only on
// /bootmedia (through a node of the root's own /dev).
void enterRootOnMedium(dev_t medium, bool programs) {
  // ASSERT leaves only this function, not the child's body. Callers therefore look at
  // HasFatalFailure() right after the call and return their own exit status.
  enterTerminalRoot({"tmp", "etc", "dev", "bootmedia"}, programs);
  // The new root has its own /dev without the loop device's node. The device number is all that is
  // needed to make another node for the same device, which is why callers pass a dev_t. The name
  // chosen here is the one the mounts lines are searched for.
  ASSERT_EQ(mknod("/dev/vkmedium", S_IFBLK | 0600, medium), 0);
  ASSERT_EQ(mount("/dev/vkmedium", "/bootmedia", "ext2", MS_RDONLY, nullptr), 0);
}

// Runs inside the child and asks about the mount there. A failing statvfs counts as not read-only,
// so a lost mount cannot pass for a good one.
bool mediumReadOnly() {
  struct statvfs info;
  return statvfs("/bootmedia", &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// The defaults describe a USB boot with no password, which most tests use by passing {}.
struct sessionOptions {
  unsigned kind = BOOT_USB;
  std::string verifier;  // in the DHCP record, as the gate left it
  bool programs = false; // this machine's programs in the root (the shell)
  bool rawPty = true;
};

// runSetup in a child on the medium; exit status 0 when it returned with
// the medium read-only, +1 when the video wizard was asked for.
class setupSession {
 public:
  // The terminal must exist before the child, which is started on its other end.
  setupSession(const bootMedium& medium, const sessionOptions& o) : pty_(o.rawPty) {
    ChildOptions options;
    options.consoleDevice = true;
    options.begin = true;
    // Read in the parent and captured by value together with the options, so the child's body does
    // not depend on references into the caller's frame.
    const dev_t device = medium.rdev();
    child_ = std::make_unique<TtyChild>(pty_.terminal(), [device, o] {
      failOnFatal();
      enterRootOnMedium(device, o.programs);
      // 90 lies apart from the results of a finished run, which are 0, 1, 5 and 6, so a failed
      // preparation is not mistaken for one of them.
      if (testing::Test::HasFatalFailure()) return 90;
      // runSetup() takes the boot kind, the hardware address and the password verifier from these
      // global records. They have to be filled before it is called.
      g_boot_rw.kind = o.kind;
      const unsigned char mac[6] = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
      // The menu of a network boot shows this address as 02.00.00.AA.BB.CC, which
      // VariantsAsScreens looks for.
      std::memcpy(g_hw_rw.mac, mac, sizeof mac);
      SCOPY(g_dhcp_rw.passwordHash, o.verifier.c_str());
      runSetup();
      // The 5 reports a medium left writable, and the wizard's 1 is added on top: 0 is a plain
      // exit, 1 asks for the wizard, 5 and 6 are the same two with the medium still writable.
      return (mediumReadOnly() ? 0 : 5) + (*g_wizard ? 1 : 0);
    }, options);
  }

  Pty& pty() { return pty_; }
  TtyChild& child() { return *child_; }

  // The menu drawn last, once the program waits for a key.
  std::vector<std::string> menu() {
    // Waiting first matters twice over: the frame is then complete, and a save started by the last
    // key is finished. Several tests call menu() only for this wait and drop the result.
    EXPECT_TRUE(child_->waitReading());
    return lastMenu(pty_.output());
  }

  // Moves to the first menu line that starts with prefix and takes it.
  void choose(const std::string& prefix) {
    // Counts on the cursor standing on the first line, as in a menu just drawn. It is meant for
    // the main menu after each return to it.
    const std::vector<std::string> rows = menu();
    int downs = 0;
    for (const std::string& row : rows) {
      // The row is compared with its colour codes, so a line drawn red as a whole, such as the
      // editor without a configuration file, does not match its plain label.
      if (row.rfind(prefix, 0) == 0) {
        for (int i = 0; i < downs; ++i) ASSERT_TRUE(child_->key(Down));
        ASSERT_TRUE(child_->key(Enter));
        return;
      }
      // The cursor steps over separators, so they cost no key. In the USB menu without settings,
      // eight lines and a separator stand above the video item, and eight Downs reach it.
      if (row != "-") ++downs;
    }
    // Like the ASSERTs above, this leaves only choose(). A test that must not go on checks
    // HasFatalFailure() itself.
    FAIL() << "no menu line starts with " << prefix;
  }

  // Keys: an escape sequence, CR or one character is one key; a longer text
  // is typed a character a key; Clear empties an entry; "?text" waits until
  // the screen shows text.
  void keys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      // Clear and "?text" are tested first, since otherwise they would be typed as ordinary text.
      // A consequence is that a string starting with a question mark cannot be typed through here.
      if (k == Clear) {
        // Twenty Deletes cover the entries that tests clear, where the longest dotted address has
        // 15 characters. The surplus keys fall on an empty field.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(child_->key(Delete));
      } else if (!k.empty() && k[0] == '?') {
        ASSERT_TRUE(pty_.waitOutput(k.substr(1))) << k.substr(1);
      } else if (k[0] == '\033' || k.size() == 1) {
        ASSERT_TRUE(child_->key(k));
      } else {
        // Sends byte by byte and waits for each key to be taken. An empty string ends up here as
        // well and types nothing.
        for (char c : k) ASSERT_TRUE(child_->key(std::string(1, c)));
      }
    }
  }

  // A file of the medium as the child sees it.
  std::string file(const std::string& path) {
    // The kernel resolves this path through the child's root and mounts, so the parent reads the
    // medium without mounting it. It works only while the child is alive.
    return readTextFile("/proc/" + std::to_string(child_->pid()) + "/root" + path);
  }
  // The names in the medium's configs folder.
  std::string configsFolder() {
    // -A lists dot files too, so a temporary file left behind by a save would show up in the
    // comparison.
    shell("ls -A /proc/" + std::to_string(child_->pid()) + "/root/bootmedia/configs > /tmp/ls.txt");
    return readTextFile("/tmp/ls.txt");
  }
  bool mediumIsReadOnly() {
    const std::string mounts = readTextFile("/proc/" + std::to_string(child_->pid()) + "/mounts");
    // Matches the node name given in enterRootOnMedium, with "ro" as the first mount option. It
    // looks from outside while the program runs, whereas mediumReadOnly() is asked inside the
    // child at its end.
    return mounts.find("/dev/vkmedium /bootmedia ext2 ro,") != std::string::npos;
  }

 private:
  Pty pty_;
  std::unique_ptr<TtyChild> child_;
};

SandboxOptions mediumSandbox() {
  SandboxOptions o;
  // The prepared folders and the 4 MB images both lie in /tmp and have to fit in it.
  o.tmpSize = "64m";
  return o;
}

// The labels of settings are padded to one column of 23 characters, so an expected row is simply
// the label followed by the coloured value.
const std::string kNetmedia = "Сеть:                  "_con;
const std::string kSource = "Конфигурационный файл: "_con;
const std::string kTcpip = "Настройки TCP/IP:      "_con;
const std::string kIp = "IP-адрес терминала:    "_con;
const std::string kMask = "Маска подсети:         "_con;
const std::string kGateway = "Основной шлюз:         "_con;
const std::string kDns = "Сервер DNS:            "_con;
const std::string kMtu = "MTU:                   ";
const std::string kTftp = "Сервер TFTP:           "_con;
const std::string kPrefix = "Префикс TFTP:          "_con;
const std::string kLocal = "Хранить на диске"_con;
const std::string kByTftp = "Получать по сети (TFTP)"_con;
const std::string kByDhcp = "Получать по сети (DHCP)"_con;
// Shown in red where a needed value is absent or stored as 0.0.0.0.
const std::string kNotSet = "не указано"_con;
const std::string kVideo = "Настроить видеокарту"_con;
const std::string kEdit = "Редактировать конфигурационный файл"_con;
const std::string kInstall = "Установить Velkor на жесткий диск"_con;
const std::string kUpdate = "Обновить Velkor на жестком диске"_con;
const std::string kPassword = "Задать пароль на Setup"_con;
const std::string kShell = "Перейти к командной строке"_con;

}  // namespace

// ---- the menu as each kind of boot shows it ----------------------------------------------------

TEST(SetupMenu, VariantsAsScreens) {
  // At 45 characters it is too long both for the menu, which shows 37 and three dots, and for the
  // boot, which takes 31. One case thus covers the shortened row and the refusal.
  const std::string longPrefix(45, 'p');
  // Each case gives the files on the medium, the complete menu they lead to and the answer to Esc.
  // The rows are compared as a whole list, so an extra line fails as surely as a missing one.
  const struct {
    const char* what;
    unsigned kind;
    fileList files;
    std::vector<std::string> menu;
    std::string refusal;  // what Esc shows ("": Esc leaves the setup)
  } cases[] = {
      {"USB boot without settings",
       BOOT_USB,
       {},
       {kNetmedia + white("Ethernet"), kSource + white(kLocal), kTcpip + white(kLocal), kIp + red(kNotSet),
        kMask + red(kNotSet), kGateway + white(" ---"), kDns + white(" ---"), kMtu + "default", "-", kVideo,
        red(kEdit), kInstall, kUpdate, kPassword, kShell},
       "Не указан IP-адрес терминала. Укажите его, либо укажите"_con},
      {"Wi-Fi, DHCP, configuration by TFTP",
       BOOT_USB,
       {{"configs/initrd.vkc", "netmedia=WiFi\nclientIP=*\nconfig=network\n"}},
       {kNetmedia + white("WiFi Wireless"), "Настройка WiFi"_con, kSource + white(kByTftp), kTcpip + white(kByDhcp), "-",
        kVideo, kInstall, kUpdate, kPassword, kShell},
       ""},
      {"network boot", BOOT_NETWORK, {}, {kVideo, kInstall, kUpdate, kShell}, ""},
      {"CD boot", BOOT_CDROM, {}, {kVideo, kInstall, kUpdate, kShell}, ""},
      {"disk boot, fixed address, no TFTP server",
       BOOT_HDD,
       {{"configs/initrd.vkc",
         "clientIP=10.0.0.5\nnetmask=255.255.255.0\nnameserverIP=10.0.0.1\nMTU=1400\nconfig=network\ntftpPrefix=vk/\n"}},
       {kNetmedia + white("Ethernet"), kSource + white(kByTftp), kTcpip + white(kLocal), kIp + white("10.0.0.5"),
        kMask + white("255.255.255.0"), kGateway + white(" ---"), kDns + white("10.0.0.1"), kMtu + "1400",
        kTftp + red(kNotSet), kPrefix + white("vk/"), "-", kVideo, kPassword, kShell},
       "Не указаны адрес сервера TFTP. Укажите его,"_con},
      {"PPPoE with the configuration on the medium",
       BOOT_USB,
       {{"configs/initrd.vkc", "clientIP=PPPoE\nVPN_user=bob\nVPN_password=pw12\n"},
        {"configs/config.vkc", "server=10.0.0.1\n"}},
       {kNetmedia + white("Ethernet"), kSource + white(kLocal), kTcpip + white("PPPoE"),
        "PPPoE логин:           bob"_con, "PPPoE пароль:          ****"_con, "-", kVideo, kEdit, kInstall, kUpdate,
        kPassword, kShell},
       ""},
      {"PPPoE without a password",
       BOOT_USB,
       {{"configs/initrd.vkc", "clientIP=pppoe\nVPN_user=bob\nconfig=network\ntftpIP=10.0.0.1\n"}},
       {kNetmedia + white("Ethernet"), kSource + white(kByTftp), kTcpip + white("PPPoE"), "PPPoE логин:           bob"_con,
        "PPPoE пароль:          "_con + red(kNotSet), kTftp + white("10.0.0.1"), kPrefix + white(""), "-", kVideo,
        kInstall, kUpdate, kPassword, kShell},
       "Укажите логин и пароль для PPPoE."_con},
      {"a TFTP prefix longer than the boot takes",
       BOOT_HDD,
       {{"configs/initrd.vkc", "clientIP=pppoe\nVPN_user=a\nVPN_password=b\nconfig=network\ntftpIP=10.0.0.1\n"
                               "tftpPrefix=" + longPrefix + "\n"}},
       {kNetmedia + white("Ethernet"), kSource + white(kByTftp), kTcpip + white("PPPoE"), "PPPoE логин:           a"_con,
        "PPPoE пароль:          *"_con, kTftp + white("10.0.0.1"), kPrefix + white(std::string(37, 'p') + "..."), "-",
        kVideo, kPassword, kShell},
       "Префикс TFTP длиннее 31 символа."_con},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets its own sandbox and medium, so no settings carry over to the next.
    EXPECT_SANDBOXED(
        [&] {
          bootMedium medium(c.files);
          ASSERT_TRUE(medium.ok());
          sessionOptions o;
          o.kind = c.kind;
          setupSession s(medium, o);
          ASSERT_TRUE(s.pty().waitOutput(kTitle));
          EXPECT_EQ(s.menu(), c.menu);
          // The address is looked for in the whole output, not in the rows, because lastMenu()
          // returns only what stands inside the frame's lines.
          const bool mac = s.pty().output().find("MAC: 02.00.00.AA.BB.CC") != std::string::npos;
          EXPECT_EQ(mac, c.kind == BOOT_NETWORK);
          s.keys({Esc});
          if (c.refusal.empty()) {
            // Status 0 also says that the medium was read-only and that no wizard was asked for.
            EXPECT_EQ(s.child().wait(), 0);
            return;
          }
          // Refused: the reason until a key, then the same menu again.
          s.keys({"?" + c.refusal});
          // Cleared after the refusal is seen and before the key that dismisses it, so the next
          // menu() can only find a frame drawn afterwards.
          s.pty().clear();
          s.keys({Enter});
          EXPECT_EQ(s.menu(), c.menu);
          EXPECT_FALSE(s.child().ended());
        },
        mediumSandbox());
  }
}

// ---- changes, each saved at once ------------------------------------------------------------------

TEST(SetupMenu, EntriesAreSavedAtOnce) {
  const std::string rangeMessage = "?Пожалуйста, введите число от 500 до 1500."_con;
  const std::string addressMessage = "?Пожалуйста, введите IP-адрес: четыре"_con;
  // The steps run in one session, one after the other, and each builds on the file the earlier
  // ones left. Moving a step changes the order of keys expected in the file.
  const struct {
    const char* what;
    std::string item;
    std::vector<std::string> keys;
    std::pair<std::string, std::string> stored;  // key and value now in the file ("": unchanged)
  } steps[] = {
      {"an address", kIp, {Clear, "192.168.1.20", Enter}, {"clientIP", "192.168.1.20"}},
      {"not an address, then Esc", kIp, {Clear, "1.2.3.4.5", Enter, addressMessage, Enter, Esc}, {}},
      {"a gateway", kGateway, {Clear, "192.168.1.1", Enter}, {"routerIP", "192.168.1.1"}},
      {"a DNS server", kDns, {Clear, "10.1.1.1", Enter}, {"nameserverIP", "10.1.1.1"}},
      {"a netmask emptied", kMask, {Clear, Enter}, {"netmask", "0.0.0.0"}},
      {"MTU out of range, then 500",
       kMtu,
       {Clear, "499", Enter, rangeMessage, Enter, Clear, "1501", Enter, rangeMessage, Enter, Clear, "-1", Enter,
        rangeMessage, Enter, Clear, "abc", Enter, rangeMessage, Enter, Clear, "500", Enter},
       {"MTU", "500"}},
      {"MTU 1500", kMtu, {Clear, "1500", Enter}, {"MTU", "1500"}},
      {"MTU entry left with Esc", kMtu, {Clear, "900", Esc}, {}},
      {"a TFTP server", kTftp, {Clear, "10.0.0.2", Enter}, {"tftpIP", "10.0.0.2"}},
      {"a 32-character prefix keeps 31", kPrefix, {std::string(32, 'd'), Enter}, {"tftpPrefix", std::string(31, 'd')}},
  };
  EXPECT_SANDBOXED(
      [&] {
        // Has to list the same keys in the same order as the file below, since the comparison
        // covers the exact bytes.
        std::vector<std::pair<std::string, std::string>> model = {
            {"clientIP", "10.0.0.5"}, {"netmask", "255.255.255.0"}, {"config", "network"}, {"tftpIP", "10.0.0.1"}};
        bootMedium medium(fileList{{"configs/initrd.vkc", "clientIP=10.0.0.5\nnetmask=255.255.255.0\nconfig=network\n"
                                                  "tftpIP=10.0.0.1\n"}});
        ASSERT_TRUE(medium.ok());
        setupSession s(medium, {});
        ASSERT_TRUE(s.pty().waitOutput(kTitle));
        // The file starts as plain ASCII with bare line feeds, and a save rewrites all of it as
        // UTF-16. As long as nothing was stored, it must equal these first bytes instead.
        const std::string original = s.file(kSettingsFile);
        bool saved = false;
        for (const auto& step : steps) {
          SCOPED_TRACE(step.what);
          s.choose(step.item);
          s.keys(step.keys);
          // A failed ASSERT inside choose() or keys() returns only from that helper. Stopping here
          // keeps later steps from typing into whatever is then on the screen.
          ASSERT_FALSE(testing::Test::HasFatalFailure());
          s.menu();  // back in the menu, built again from the file
          if (!step.stored.first.empty()) {
            bool found = false;
            // A known key keeps its place and takes the new value, and a new key goes to the end.
            // MTU=500 is appended after nameserverIP, and the later MTU=1500 replaces it there.
            for (auto& [key, value] : model)
              if (key == step.stored.first) value = step.stored.second, found = true;
            if (!found) model.push_back(step.stored);
            saved = true;
          }
          EXPECT_EQ(s.file(kSettingsFile), saved ? utf16Lines(model) : original);
          // The settings file is alone in the folder after each step, so a save leaves no
          // temporary or backup copy.
          EXPECT_EQ(s.configsFolder(), "initrd.vkc\n");
          EXPECT_TRUE(s.mediumIsReadOnly());
        }
        // What the menu shows is what the file holds.
        const std::vector<std::string> menu = s.menu();
        // The rows below are picked by number, so the list has to be long enough first. With TFTP
        // as the source, rows 8 and 9 are the server and the prefix.
        ASSERT_GE(menu.size(), 10u);
        EXPECT_EQ(menu[3], kIp + white("192.168.1.20"));
        EXPECT_EQ(menu[4], kMask + red(kNotSet));
        EXPECT_EQ(menu[7], kMtu + "1500");
        EXPECT_EQ(menu[9], kPrefix + white(std::string(31, 'd')));
        // Without a netmask Esc would be refused, so the test ends the child itself instead of
        // leaving through the menu.
        s.child().end();
      },
      mediumSandbox());
}

TEST(SetupMenu, MediumSourceAndAddressMode) {
  EXPECT_SANDBOXED(
      [&] {
        bootMedium medium(fileList{{"configs/initrd.vkc", "clientIP=10.0.0.5\nnetmask=255.255.255.0\n"}});
        ASSERT_TRUE(medium.ok());
        setupSession s(medium, {});
        ASSERT_TRUE(s.pty().waitOutput(kTitle));
        const std::string original = s.file(kSettingsFile);
        const std::vector<std::pair<std::string, std::string>> fixed = {{"clientIP", "10.0.0.5"},
                                                                        {"netmask", "255.255.255.0"}};
        // Fixed chosen while fixed: nothing changes, nothing is written.
        s.choose(kTcpip);
        // menu() reads any framed list, so it serves for the choice box as well as for the main
        // menu.
        EXPECT_EQ(s.menu(), (std::vector<std::string>{kLocal, kByDhcp, "PPPoE"}));
        // The box opens on the mode in force. Enter alone therefore picks fixed again, and the Up
        // and Down keys below count from the current mode.
        s.keys({Enter});
        s.menu();
        EXPECT_EQ(s.file(kSettingsFile), original);
        // Esc in a choice changes nothing either.
        s.choose(kNetmedia);
        s.keys({Down, Esc});
        s.menu();
        EXPECT_EQ(s.file(kSettingsFile), original);

        // DHCP, then fixed again: the address starts over.
        s.choose(kTcpip);
        // One Down from fixed reaches DHCP, stored as an asterisk in clientIP. The netmask stays
        // in the file although the menu no longer shows it.
        s.keys({Down, Enter});
        s.menu();
        EXPECT_EQ(s.file(kSettingsFile), utf16Lines({{"clientIP", "*"}, {"netmask", "255.255.255.0"}}));
        s.choose(kTcpip);
        // Leaves the box without a choice. The mode has to be DHCP still, or the Up that follows
        // would not land on fixed.
        s.keys({Esc});
        s.choose(kTcpip);
        s.keys({Up, Enter});
        EXPECT_EQ(s.menu()[3], kIp + red(kNotSet));
        EXPECT_EQ(s.file(kSettingsFile), utf16Lines({{"clientIP", "0.0.0.0"}, {"netmask", "255.255.255.0"}}));

        // PPPoE: its login, and its password typed masked.
        s.choose(kTcpip);
        s.keys({Down, Down, Enter});
        s.choose("PPPoE логин:"_con);
        s.keys({"bob", Enter});
        s.choose("PPPoE пароль:"_con);
        // Limits the search below to what is drawn while the password is typed.
        s.pty().clear();
        s.keys({"pw", Enter});
        EXPECT_EQ(s.pty().output().find("pw"), std::string::npos);
        // Two asterisks stand for the two characters of the password. The editor line is red
        // because the source is the medium, which has no configuration file yet.
        EXPECT_EQ(s.menu(), (std::vector<std::string>{kNetmedia + white("Ethernet"), kSource + white(kLocal),
                                                       kTcpip + white("PPPoE"), "PPPoE логин:           bob"_con,
                                                       "PPPoE пароль:          **"_con, "-", kVideo, red(kEdit),
                                                       kInstall, kUpdate, kPassword, kShell}));

        // Wi-Fi, DHCP and the configuration by TFTP: the address and TFTP
        // lines go, and the settings let the user leave.
        s.choose(kNetmedia);
        s.keys({Down, Enter});
        s.choose(kTcpip);
        // One Up from PPPoE is DHCP, the middle of the three modes.
        s.keys({Up, Enter});
        s.choose(kSource);
        s.keys({Down, Enter});
        EXPECT_EQ(s.menu(), (std::vector<std::string>{kNetmedia + white("WiFi Wireless"), "Настройка WiFi"_con,
                                                       kSource + white(kByTftp), kTcpip + white(kByDhcp), "-", kVideo,
                                                       kInstall, kUpdate, kPassword, kShell}));
        // The PPPoE login and password remain stored although DHCP hides them. Replaced values
        // kept their place, and new keys follow in the order in which they were first saved.
        EXPECT_EQ(s.file(kSettingsFile), utf16Lines({{"clientIP", "*"},
                                                     {"netmask", "255.255.255.0"},
                                                     {"VPN_user", "bob"},
                                                     {"VPN_password", "pw"},
                                                     {"netmedia", "wifi"},
                                                     {"config", "network"}}));
        // The video item ends the setup and asks for the wizard.
        s.choose(kVideo);
        // The 1 is the wizard's share alone, so the medium was read-only again when the setup
        // returned.
        EXPECT_EQ(s.child().wait(), 1);
      },
      mediumSandbox());
}

// ---- the configuration editor ----------------------------------------------------------------

TEST(SetupMenu, EditorWorksOnAWritableMedium) {
  EXPECT_SANDBOXED(
      [&] {
        bootMedium medium(fileList{{"configs/initrd.vkc", "clientIP=*\n"}, {"configs/config.vkc", "server=10.0.0.1\n"}});
        ASSERT_TRUE(medium.ok());
        setupSession s(medium, {});
        ASSERT_TRUE(s.pty().waitOutput(kTitle));
        s.choose(kEdit);
        // The editor's key help on the screen shows that it has opened. Only then is the mount
        // looked at.
        s.keys({"?F10 Выйти без сохранения"_con});
        ASSERT_TRUE(s.child().waitReading());
        const std::string mounts = readTextFile("/proc/" + std::to_string(s.child().pid()) + "/mounts");
        // The medium is writable for as long as the editor is open, not just for the moment of
        // saving as with the menu's entries.
        EXPECT_NE(mounts.find("/dev/vkmedium /bootmedia ext2 rw,"), std::string::npos) << mounts;
        // The text goes in at the start of the file, where the cursor stands. The second string is
        // F2 as the Linux console sends it, and counts as one key because it begins with ESC.
        s.keys({"x", "\033[[B"});  // F2 saves
        const std::vector<std::string> menu = s.menu();
        ASSERT_FALSE(menu.empty());
        // The command line is the last item of the main menu, so this row shows that the editor
        // has closed and the menu is back.
        EXPECT_EQ(menu.back(), kShell);
        EXPECT_TRUE(s.mediumIsReadOnly());
        // The length 6 is given because the text contains zero bytes that would otherwise end it.
        // Expected are the mark, the typed x and the s of "server", so the plain file was saved as
        // UTF-16.
        EXPECT_EQ(s.file("/bootmedia/configs/config.vkc").rfind(std::string("\xFF\xFEx\0s\0", 6), 0), 0u);
        s.child().end();
      },
      mediumSandbox());
}

// ---- the setup password -------------------------------------------------------------------------

TEST(SetupMenu, NewPassword) {
  const std::string first = "?Введите новый пароль для входа в Setup:"_con;
  const std::string again = "?Введите новый пароль еще раз:"_con;
  // The cases share one session, so each starts from the password left by the one before: unset,
  // then s3cret, then none, then pw2.
  const struct {
    const char* what;
    std::vector<std::string> keys;
    std::string message;
    std::string stored;  // setupPassword after it ("": unchanged)
  } cases[] = {
      {"two different texts", {first, "abc", Enter, again, "abd", Enter}, "Пароли не совпадают."_con, ""},
      {"Esc at first", {first, "abc", Esc}, "Пароль НЕ был изменен!"_con, ""},
      {"Esc at the second", {first, "abc", Enter, again, Esc}, "Пароль НЕ был изменен!"_con, ""},
      {"the same twice", {first, "s3cret", Enter, again, "s3cret", Enter}, "Пароль ИЗМЕНЕН!"_con, verifier("s3cret")},
      {"empty", {first, Enter}, "Защита паролем отключена."_con, "none"},
      {"the same twice again", {first, "pw2", Enter, again, "pw2", Enter}, "Пароль ИЗМЕНЕН!"_con, verifier("pw2")},
  };
  EXPECT_SANDBOXED(
      [&] {
        bootMedium medium(fileList{{"configs/initrd.vkc", "clientIP=*\nconfig=network\n"}});
        ASSERT_TRUE(medium.ok());
        {
          // The inner block closes the first session and its terminal before the next boot mounts
          // the same device.
          setupSession s(medium, {});
          ASSERT_TRUE(s.pty().waitOutput(kTitle));
          // Stays the untouched ASCII text through the first three cases, which must not write.
          // The fourth stores the first password.
          std::string expected = s.file(kSettingsFile);
          for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            s.choose(kPassword);
            s.keys(c.keys);
            s.keys({"?" + c.message});
            // The message has been seen. Clearing now makes the next menu() read the frame drawn
            // after the key.
            s.pty().clear();
            s.keys({Enter});
            s.menu();
            if (!c.stored.empty())
              expected = utf16Lines({{"clientIP", "*"}, {"config", "network"}, {"setupPassword", c.stored}});
            EXPECT_EQ(s.file(kSettingsFile), expected);
            EXPECT_TRUE(s.mediumIsReadOnly());
          }
          // Accepted at once, because DHCP with the configuration from the network needs no
          // further entry.
          s.keys({Esc});
          EXPECT_EQ(s.child().wait(), 0);
        }
        // The next boot: the settings are complete, and the stored verifier
        // is the one the gate asks for.
        Pty pty(true);
        ChildOptions options;
        options.consoleDevice = true;
        options.begin = true;
        const dev_t device = medium.rdev();
        TtyChild next(pty.terminal(), [device] {
          failOnFatal();
          enterRootOnMedium(device, false);
          if (testing::Test::HasFatalFailure()) return 90;
          g_boot_rw.kind = BOOT_USB;
          // Nothing in this child fills in the password record by hand, so the verifier has to
          // come from the medium through this call, which must precede the password check. 91
          // would mean that the settings were judged incomplete.
          if (initrd_needSetup()) return 91;
          return checkSetupPassword(g_dhcp_rw.passwordHash) ? 1 : 0;
        }, options);
        ASSERT_TRUE(pty.waitOutput("Введите пароль для входа в Setup:"_con));
        // The password replaced two cases earlier has to be refused now.
        for (const std::string& k : std::vector<std::string>{"s", "3", "c", "r", "e", "t", Enter}) ASSERT_TRUE(next.key(k));
        // A second prompt is the proof of that refusal, and the next password may be typed only
        // once it is there.
        ASSERT_TRUE(waitFor([&] { return count(pty.output(), "Введите пароль для входа в Setup:"_con) == 2; }));
        for (const std::string& k : std::vector<std::string>{"p", "w", "2", Enter}) ASSERT_TRUE(next.key(k));
        // 1 means that checkSetupPassword() accepted pw2, the password stored last.
        EXPECT_EQ(next.wait(), 1);
      },
      mediumSandbox());
}

// ---- the command line -----------------------------------------------------------------------------

TEST(SetupMenu, CommandLineBehindTheShellGate) {
  EXPECT_SANDBOXED(
      [&] {
        bootMedium medium(fileList{{"configs/initrd.vkc", "clientIP=*\nconfig=network\n"}});
        ASSERT_TRUE(medium.ok());
        sessionOptions o;
        // The settings file has no setupPassword, so the password asked for here comes from the
        // record that the session fills.
        o.verifier = verifier("pw");
        // The shell and its tools have to be present in the child's root to be started there.
        o.programs = true;
        o.rawPty = false;
        setupSession s(medium, o);
        ASSERT_TRUE(s.pty().waitOutput(kTitle));
        // Esc at the password: back to the menu without a shell.
        s.choose(kShell);
        s.keys({"?Пароль Setup для командной строки:"_con, Esc});
        std::vector<std::string> menu = s.menu();
        ASSERT_FALSE(menu.empty());
        EXPECT_EQ(menu.back(), kShell);
        // The output has not been cleared since the start, so this covers the whole session: no
        // shell was opened at any point.
        EXPECT_EQ(s.pty().output().find("Type 'exit'"), std::string::npos);
        // The password: the shell, and after it the menu again.
        s.choose(kShell);
        s.keys({"?Пароль Setup для командной строки:"_con, "pw", Enter, "?[i] Type 'exit' to return."});
        ASSERT_TRUE(s.pty().waitOutput("# ")) << s.pty().output();
        // The terminal echoes the typed line with the sum unsolved, so "shell5" can only be
        // printed by a shell that worked out 2+3.
        s.child().type("echo shell$((2+3))\n");
        ASSERT_TRUE(s.pty().waitOutput("shell5"));
        // The title from the start would satisfy the wait below at once. With the output cleared,
        // it has to be drawn again after the shell ends.
        s.pty().clear();
        s.child().type("exit\n");
        ASSERT_TRUE(s.pty().waitOutput(kTitle));
        menu = s.menu();
        ASSERT_FALSE(menu.empty());
        EXPECT_EQ(menu.back(), kShell);
        s.child().end();
      },
      mediumSandbox());
}

// ---- leaving the setup ---------------------------------------------------------------------------

TEST(SetupMenu, CheckSettings) {
  const std::string noIp = "Не указан IP-адрес терминала."_con, noMask = "Не указана маска подсети."_con,
                    noTftp = "Не указаны адрес сервера TFTP."_con, noLogin = "Укажите логин и пароль для PPPoE."_con,
                    noFile = "Указано считывать конфигурационный файл с диска"_con,
                    longPrefix = "Префикс TFTP длиннее 31 символа."_con;
  // Serves as address, netmask and server alike, because these cases depend only on zero or not
  // zero. In memory on a little-endian machine the bytes read 10.0.0.1.
  const unsigned a = 0x0100000A;  // some address
  // Several cases set more than the one thing they are about, so that a single reason for refusal
  // remains. The missing TFTP server is tested with the configuration file present, which shows
  // that the file does not make up for it.
  const struct {
    const char* what;
    int mode;
    unsigned address, netmask;
    bool local;
    unsigned tftp;
    unsigned kind;
    const char *login, *password;
    // The length of the TFTP prefix, not its text: 31 is accepted and 32 refused, and with a local
    // configuration even 60 does not matter.
    int prefix;
    bool configFile;
    std::string refusal;  // "": accepted
  } cases[] = {
      {"network boot, nothing set", INITRD_FIXED, 0, 0, true, 0, BOOT_NETWORK, "", "", 0, false, ""},
      {"CD boot, nothing set", INITRD_FIXED, 0, 0, true, 0, BOOT_CDROM, "", "", 0, false, ""},
      {"fixed, no address", INITRD_FIXED, 0, a, false, a, BOOT_USB, "", "", 0, false, noIp},
      {"fixed, no netmask", INITRD_FIXED, a, 0, false, a, BOOT_USB, "", "", 0, false, noMask},
      {"fixed by TFTP, no server", INITRD_FIXED, a, a, false, 0, BOOT_USB, "", "", 0, true, noTftp},
      {"fixed by TFTP", INITRD_FIXED, a, a, false, a, BOOT_HDD, "", "", 31, false, ""},
      {"fixed by TFTP, prefix of 32", INITRD_FIXED, a, a, false, a, BOOT_HDD, "", "", 32, false, longPrefix},
      {"fixed, local without the file", INITRD_FIXED, a, a, true, 0, BOOT_USB, "", "", 0, false, noFile},
      {"fixed, local with the file, long prefix unused", INITRD_FIXED, a, a, true, 0, BOOT_USB, "", "", 60, true, ""},
      {"PPPoE without password", INITRD_PPPOE, 0, 0, false, 0, BOOT_USB, "u", "", 0, true, noLogin},
      {"PPPoE by TFTP", INITRD_PPPOE, 0, 0, false, 0, BOOT_USB, "u", "p", 0, false, ""},
      {"PPPoE by TFTP, long prefix", INITRD_PPPOE, 0, 0, false, 0, BOOT_USB, "u", "p", 40, false, longPrefix},
      {"PPPoE, local without the file", INITRD_PPPOE, 0, 0, true, 0, BOOT_USB, "u", "p", 0, false, noFile},
      {"DHCP by TFTP", INITRD_DHCP, 0, 0, false, 0, BOOT_USB, "", "", 0, false, ""},
      {"DHCP, local with the file", INITRD_DHCP, 0, 0, true, 0, BOOT_HDD, "", "", 0, true, ""},
      {"DHCP, local without the file", INITRD_DHCP, 0, 0, true, 0, BOOT_HDD, "", "", 0, false, noFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      Pty pty(true);
      ChildOptions options;
      options.consoleDevice = true;
      options.begin = true;
      TtyChild child(pty.terminal(), [&c] {
        failOnFatal();
        // Here /bootmedia is a plain folder of the root and not a mounted image, since the check
        // only has to find a file or miss it.
        enterTerminalRoot({"bootmedia"});
        if (testing::Test::HasFatalFailure()) return 90;
        // An empty file is enough for the cases that need one, so its presence decides and not its
        // content.
        if (c.configFile && (mkdir("/bootmedia/configs", 0755) != 0 || !writeTextFile(INITRD_LOCAL_CONFIG_FILE, "")))
          return 91;
        return _checkSettings(c.mode, c.address, c.netmask, c.local, c.tftp, static_cast<int>(c.kind), c.login,
                              c.password, c.prefix)
                   ? 1
                   : 0;
      }, options);
      // A refusal stays on the screen until a key is pressed, so the child would never end without
      // this Enter. An accepted case must return without any key.
      if (!c.refusal.empty()) {
        ASSERT_TRUE(pty.waitOutput(c.refusal)) << pty.output();
        ASSERT_TRUE(child.key(Enter));
      }
      // The child turns the answer into its status: 1 for accepted, 0 for refused, while 90 and 91
      // are failures in preparing it.
      EXPECT_EQ(child.wait(), c.refusal.empty() ? 1 : 0);
    });
  }
}
