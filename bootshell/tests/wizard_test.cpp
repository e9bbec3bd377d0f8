// The video-card wizard: its driver id table, the driver list a terminal's
// PCI devices give (a fake tree over /sys/bus), and whole wizard runs on a
// pseudo-terminal bound over the console, whose choices must come back from
// /etc/config.compiled (a tmpfs) through the configuration accessors.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "dhcpConfig.h"
#include "globalConfig.h"
#include "hardware.h"
#include "log_capture.h"
#include "menu5.h"
#include "termlib_support.h"
#include "wizard5.h"

using namespace harness;

namespace {

// Esc alone is also the first byte of every arrow and function key here, so a key can be told from
// Esc only if its whole sequence arrives together; runWizard() therefore sends each string as one
// key.
const std::string Enter = "\r", Esc = "\033", Up = "\033[A", Down = "\033[B", F1 = "\033[[A", F10 = "\033[21~";

// The line of a driver in the list, as the wizard builds it.
std::string driverLine(const char* nameAndKind, const char* description) {
  // The list tests compare whole strings, so the expected line carries the same colour codes as
  // the drawn one.
  return std::string(COLOR_WHITE) + nameAndKind + COLOR_END + ", " + description;
}

struct pciFixture {
  const char* dir;
  unsigned vendor, device;
};

// A fake /sys/bus/pci/devices with the given devices (display class).
void pciTree(std::initializer_list<pciFixture> devices) {
  // The tmpfs hides the devices of the machine running the tests, so the driver list depends on
  // the fixtures alone. It is mounted over a system path, which is why the callers run inside
  // EXPECT_SANDBOXED.
  ASSERT_EQ(mount("tmpfs", "/sys/bus", "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(shell("mkdir -p /sys/bus/pci/devices"), 0);
  for (const auto& d : devices) {
    const std::string dir = std::string("/sys/bus/pci/devices/") + d.dir;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    char text[16];
    // The ids are written as four lower-case hex digits after 0x, so 0x10DE becomes "0x10de" and a
    // newline. Even a full 32-bit value takes 12 bytes with its terminator and fits in text.
    std::snprintf(text, sizeof text, "0x%04x\n", d.vendor);
    ASSERT_TRUE(writeTextFile(dir + "/vendor", text));
    std::snprintf(text, sizeof text, "0x%04x\n", d.device);
    ASSERT_TRUE(writeTextFile(dir + "/device", text));
    ASSERT_TRUE(writeTextFile(dir + "/class", "0x030000\n"));
  }
}

// Id and text are paired in list order, so one comparison checks content, order and count
// together.
std::vector<std::pair<int, std::string>> itemsOf(const wizardDriverList& list) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < list.count; ++i) out.push_back({list.items[i].id, list.items[i].text});
  return out;
}

// The compiled configuration of this boot: the text compiled and saved to
// /etc/config.compiled (a private tmpfs).
void compiledConfiguration(const std::string& text) {
  // An empty /etc means that the wizard flag and the compiled configuration can only come from
  // this run. The source text goes to /tmp, outside the new mount.
  ASSERT_EQ(mount("tmpfs", "/etc", "tmpfs", 0, "size=1m"), 0);
  ASSERT_TRUE(writeTextFile("/tmp/c.vkc", text));
  // Starting from a fresh object keeps settings loaded earlier in this process out of the saved
  // file.
  g_config = configFile();
  ASSERT_TRUE(g_config.load("/tmp/c.vkc"));
  LogCapture quiet;  // the save logs the whole file
  ASSERT_TRUE(config_save());
}

// What a later program of this boot reads back.
videomode savedMode() {
  // The global still holds what compiledConfiguration() loaded. Without this reset a value the
  // wizard never stored could seem to have been read back.
  g_config = configFile();
  loadConfiguration_2nd();
  videomode mode;
  config_readmode(mode);
  return mode;
}

ChildOptions onConsole() {
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  return options;
}

// Runs the wizard on a pseudo-terminal with the keys, one read each, and
// gives what it drew (the log lines are in log when asked for).
std::string runWizard(const std::vector<std::string>& keys, std::string* log = nullptr) {
  Pty pty(false);
  EXPECT_TRUE(pty.ok());
  TtyChild child(pty.terminal(), [] {
    failOnFatal();
    wizard5();
    return 0;
  }, onConsole());
  for (const auto& k : keys) {
    // substr(1) drops the leading control character from the failure message, so for Enter and Esc
    // nothing is left to print. It throws on an empty string, so a key must have at least one
    // character.
    EXPECT_TRUE(child.key(k)) << "key " << k.substr(1);
    pty.output();  // keeps the terminal from filling up
  }
  // Output is drained while waiting too: a child blocked on a full terminal would never end.
  EXPECT_TRUE(waitFor([&] {
    pty.output();
    return child.ended();
  })) << "the wizard did not end";
  EXPECT_EQ(child.wait(), 0);
  if (log) *log = child.log();
  // The earlier calls discard their result, so the tests rely on this one giving the text of the
  // whole run, including screens drawn before the last key.
  return pty.output();
}

// F_OK asks only whether the path exists, so a folder of that name counts as well.
bool flagExists() { return access("/etc/wizard.flag", F_OK) == 0; }

}  // namespace

// ---- the id table and the driver lookup ------------------------------------------------

TEST(WizardDriverTable, RowsNameKnownDriversFramebuffersFirst) {
  ASSERT_GT(videoDriverIdTableSize, 0);
  bool seenX = false;
  std::set<std::string> telling;
  for (int i = 0; i < videoDriverIdTableSize; ++i) {
    const videoDriverId& row = videoDriverIdTable[i];
    ASSERT_TRUE(row.kind == 'f' || row.kind == 'x') << i;
    // Once set, this stays set, so an 'f' row anywhere after the first 'x' row fails the next
    // check.
    if (row.kind == 'x') seenX = true;
    EXPECT_FALSE(seenX && row.kind == 'f') << "row " << i << ": an 'f' row after the 'x' rows";
    // The low half of pciId is the vendor and the high half the device: 35778086 is device 3577 of
    // vendor 8086. FFFF in the high half matches every device of a vendor, but in the low half it
    // is not allowed.
    EXPECT_NE(row.pciId & 0xFFFF, 0xFFFFu) << "row " << i << ": any vendor";
    EXPECT_GE(findVideoDriver(row.driver, static_cast<char>(row.kind)), 0) << row.driver;
    char key[48];
    // The fixed parts take 11 characters, so key holds driver names of up to 36 before snprintf
    // cuts them.
    std::snprintf(key, sizeof key, "%08X %s %c", row.pciId, row.driver, static_cast<char>(row.kind));
    telling.insert(key);
  }
  for (const char* row : {"040515AD vmwgfx f", "FFFF10DE nouveau f", "FFFF10DE nvidiafb f", "FFFF10DE nv x",
                          "FFFF12D2 nouveau f", "FFFF12D2 nv x", "35778086 i915 f", "64221142 apm x"})
    EXPECT_EQ(telling.count(row), 1u) << row;
}

// The expected numbers are positions in the driver table, which also serve as item ids in the
// driver list, so reordering that table breaks this test and the list tests. Case is ignored in
// both name and kind, and the kind decides between drivers of one name: vesa is 0 as 'F' and 50 as
// 'x'. A prefix is not enough: "nv" as 'F' gives -1 although nvidiafb exists.
TEST(WizardDriverTable, FindVideoDriver) {
  const struct {
    const char* name;
    char kind;
    int index;
  } cases[] = {
      {"nouveau", 'F', 2},  {"NOUVEAU", 'f', 2}, {"nouveau", 'X', -1}, {"nv", 'x', 36},  {"nv", 'F', -1},
      {"VESA", 'f', 0},     {"vesa", 'F', 0},    {"vesa", 'x', 50},    {"nosuch", 'f', -1}, {"", 'x', -1},
      {"matroxfb_base", 'F', 15},
  };
  LogCapture log;
  for (const auto& c : cases) EXPECT_EQ(findVideoDriver(c.name, c.kind), c.index) << c.name << " " << c.kind;
  EXPECT_EQ(findVideoDriver(nullptr, 'F'), -1);
  EXPECT_EQ(log.errors(), 0) << "entries of the other kind are passed over silently";
}

// ---- the driver list ----------------------------------------------------------------------

TEST(WizardDriverList, DriversOfThePciDevices) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    // An nVidia card matches only through the vendor-wide rows; an i830.
    pciTree({{"0000:01:00.0", 0x10DE, 0x0A65}, {"0000:00:02.0", 0x8086, 0x3577}});
    LogCapture log;
    wizardDriverList list;
    _fillDriverList(list);
    // A set leaves the order of the matched drivers open, but it would also hide repeats; the
    // count of 7 below catches those.
    std::set<std::pair<int, std::string>> items;
    for (const auto& item : itemsOf(list)) items.insert(item);
    const std::set<std::pair<int, std::string>> expected = {
        {2, driverLine("nouveau(F)", "nVidia new")},    {14, driverLine("nvidiafb(F)", "nVidia")},
        {36, driverLine("nv(X)", "Nvidia")},            {3, driverLine("i915(F)", "Intel i915..newest")},
        {33, driverLine("i810(X)", "Intel i8xx/i9xx")}, {0, driverLine("VESA(F)", "VESA Universal Driver")},
        {50, driverLine("vesa(X)", "VESA Universal driver")},
    };
    EXPECT_EQ(items, expected);
    ASSERT_EQ(list.count, 7) << "each line once";
    EXPECT_EQ(list.items[5].id, 0) << "VESA(F) and vesa(X) close the list";
    EXPECT_EQ(list.items[6].id, 50);
    EXPECT_EQ(log.errors(), 0);
  });
}

TEST(WizardDriverList, OnlyTheFallbacksWithoutKnownDevices) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    // Unknown ids, a device that reads as zero ids, one that cannot be read.
    pciTree({{"0000:00:01.0", 0x1234, 0x1111}, {"0000:00:03.0", 0, 0}});
    // The folder has no vendor or device file, so reading it fails. That accounts for the single
    // logged error; the zero ids and the unknown ids are passed over without one.
    ASSERT_EQ(mkdir("/sys/bus/pci/devices/0000:00:04.0", 0755), 0);
    LogCapture log;
    wizardDriverList list;
    _fillDriverList(list);
    // Here the order is checked as well: VESA(F) comes before vesa(X).
    EXPECT_EQ(itemsOf(list), (std::vector<std::pair<int, std::string>>{
                                 {0, driverLine("VESA(F)", "VESA Universal Driver")},
                                 {50, driverLine("vesa(X)", "VESA Universal driver")}}));
    EXPECT_EQ(log.errors(), 1) << "the unreadable device";
  });
}

TEST(WizardDriverList, AddDriverItem) {
  LogCapture log;
  wizardDriverList list;
  // The kind is given in lower case but shown in upper case, which is why "APM" with 'X' below
  // produces the same line and is refused as a duplicate.
  EXPECT_TRUE(_addDriverItem(list, "apm", 'x'));
  EXPECT_EQ(itemsOf(list), (std::vector<std::pair<int, std::string>>{
                               {26, driverLine("apm(X)", "APM, Alliance Technology AT 24/25/3D")}}));
  EXPECT_FALSE(_addDriverItem(list, "APM", 'X')) << "the same line again";
  EXPECT_EQ(log.errors(), 0);
  EXPECT_FALSE(_addDriverItem(list, "apm", 'f')) << "no framebuffer driver of that name";
  EXPECT_FALSE(_addDriverItem(list, "nosuch", 'x'));
  // Only the two failed lookups log an error; the duplicate is refused silently.
  EXPECT_EQ(log.count(" _add: -- ERROR -- "), 2);
  EXPECT_EQ(list.count, 1);
}

// ---- the resolution and depth lists --------------------------------------------------------

TEST(WizardLists, ResolutionAndDepthIds) {
  // Each call adds a group of four slots, with ids counted from the last argument. Slots 4 to 7
  // with base 10 give ids 10 to 13. The group at 8 with base 14 fills only 14 and 15, so 16 and 17
  // never appear and sixteen slots give fourteen items.
  menu5<int> list;
  _addResolutionItems(list, 0, 0);
  _addResolutionItems(list, 4, 10);
  _addResolutionItems(list, 8, 14);
  _addResolutionItems(list, 12, 20);
  std::vector<std::pair<int, std::string>> items;
  for (int i = 0; i < list.count(); ++i) items.push_back({list.item(i)->id, list.item(i)->text});
  EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{
                       {0, "800x600"},    {1, "1024x768"},   {2, "1280x1024"},  {3, "1400x1050"},
                       {10, "1366x768"},  {11, "1440x900"},  {12, "1600x900"},  {13, "1680x1050"},
                       {14, "1920x1080"}, {15, "1920x1200"}, {20, "960x720"},   {21, "1024x600"},
                       {22, "1152x864"},  {23, "1280x720"}}))
      << "the two empty slots add nothing";

  // Each text is parsed back and looked up, so the list and _resolutionId() cannot drift apart
  // unnoticed.
  for (const auto& [id, text] : items) {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%dx%d", &w, &h), 2);
    EXPECT_EQ(_resolutionId(w, h), id) << text;
  }
  EXPECT_EQ(_resolutionId(1280, 800), -1);
  EXPECT_EQ(_resolutionId(0, 0), -1);
  EXPECT_EQ(_bppId(8), 0);
  EXPECT_EQ(_bppId(16), 1);
  EXPECT_EQ(_bppId(32), 2);
  // A depth without an id of its own gives 0, the same as 8 bits, whereas an unknown resolution
  // gives -1.
  EXPECT_EQ(_bppId(24), 0);
}

// ---- whole runs -----------------------------------------------------------------------------

// Each run: the menu position of the keys is what the list opened on, so a
// wrong start shows as a wrong stored value.
TEST(WizardRun, ChoicesGoIntoTheCompiledConfiguration) {
  const struct Case {
    const char* name;
    const char* config;
    std::vector<std::string> keys;
    // This is a plain function pointer, so the checks cannot capture anything; all they need comes
    // in as the saved mode and the screen text.
    void (*check)(const videomode& mode, const std::string& screen);
  } cases[] = {
      // A resolution not in the list: it opens on its first line, and the
      // wide-screen separator is skipped.
      {"resolution", "resolution = 1280x800\n", {Down, Enter, Down, Down, Down, Down, Enter, F10},
       [](const videomode& m, const std::string&) {
         // The list opens on 800x600, and four Downs pass 1024x768, 1280x1024 and 1400x1050 to
         // reach 1366x768. If the separator took a step, the choice would stop short of it.
         EXPECT_EQ(m.width, 1366);
         EXPECT_EQ(m.height, 768);
       }},
      // 16-bit opens on its line; Esc leaves the main menu too.
      {"colour depth", "bpp = 16\n", {Down, Down, Enter, Down, Enter, Esc},
       [](const videomode& m, const std::string&) { EXPECT_EQ(m.bpp, 32); }},
      {"refresh", "", {Down, Down, Down, Enter, Enter, Down, Enter, F10, F10},
       [](const videomode& m, const std::string& screen) {
         EXPECT_EQ(m.refresh, 60);
         EXPECT_NE(screen.find("Частота регенерации экрана:     60"_con), std::string::npos);
       }},
      {"noddc and second output", "", {Down, Down, Down, Enter, Down, Enter, Down, Enter, Down, Enter, Down, Enter,
                                       Esc, Down, Down, Enter},
       [](const videomode& m, const std::string& screen) {
         // Esc returns to the main menu on the line the submenu was opened from; two Downs then
         // reach the last line, whose Enter ends the wizard.
         EXPECT_TRUE(m.noddc);
         EXPECT_EQ(m.connector, 1);
         EXPECT_NE(screen.find(COLOR_WHITE "noddc, connector" COLOR_END), std::string::npos);
       }},
      {"F10 at once", "resolution = 1280x800\n", {F10},
       [](const videomode& m, const std::string&) { EXPECT_EQ(m.width, 1280); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own sandbox, so mounts, flag and configuration do not carry over to the
    // next.
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      pciTree({});
      compiledConfiguration(c.config);
      std::string log;
      const std::string screen = runWizard(c.keys, &log);
      EXPECT_TRUE(flagExists());
      c.check(savedMode(), screen);
      EXPECT_EQ(log.find("INTERNAL ERROR"), std::string::npos) << log;
    });
  }
}

TEST(WizardRun, RefreshShowsInTheMainMenu) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    pciTree({});
    compiledConfiguration("");
    // The menu opens on its first line, so this entry is first drawn as a non-current line, with
    // its colour code.
    const std::string before = std::string("Прочее:             "_con) + COLOR_WHITE + "по умолчанию"_con;
    const std::string after = "Прочее:             refresh"_con;  // the current line: no colour codes
    const std::string screen = runWizard({Down, Down, Down, Enter, Enter, Down, Enter, F10, F10});
    const size_t first = screen.find(before), changed = screen.find(after);
    EXPECT_NE(first, std::string::npos);
    ASSERT_NE(changed, std::string::npos);
    // Both texts must appear, and in this order, to show that the entry was redrawn after the
    // choice and was not already set.
    EXPECT_LT(first, changed);
  });
}

TEST(WizardRun, DriverChoice) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    pciTree({{"0000:01:00.0", 0x10DE, 0x0A65}});
    // The X driver nv is configured so that choosing the line above changes both the name and the
    // kind, and both must be stored.
    compiledConfiguration("video = nv(X)\n");
    // The list opens on nv(X); the line above it is nvidiafb(F).
    const std::string screen = runWizard({Enter, Up, Enter, F10});
    for (const char* shown : {"nouveau(F)", "nvidiafb(F)", "nv(X)", "VESA(F)", "vesa(X)"})
      EXPECT_NE(screen.find(shown), std::string::npos) << shown;
    EXPECT_TRUE(flagExists());
    g_config = configFile();
    loadConfiguration_2nd();
    const struct_videoDriver* driver = config_video();
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->driverName, "nvidiafb");
    EXPECT_EQ(driver->kind->letter, 'F');
  });
}

TEST(WizardRun, HelpAndTerminalInformation) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    pciTree({});
    compiledConfiguration("");
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(g_hw_rw.mac, mac, sizeof mac);
    const unsigned char ip[4] = {10, 0, 0, 5}, mask[4] = {255, 255, 255, 0};
    // The octets are copied in written order, which keeps the address in network byte order on any
    // host.
    std::memcpy(&g_dhcp_rw.ip, ip, 4);
    std::memcpy(&g_dhcp_rw.mask, mask, 4);
    std::strcpy(g_dhcp_rw.hostname, "term1");
    // F1 opens the help and Enter closes it. Four Downs reach the terminal information, which one
    // Enter opens and the next closes; the last Down and Enter pick the line that ends the wizard.
    const std::string screen = runWizard({F1, Enter, Down, Down, Down, Down, Enter, Enter, Down, Enter});
    EXPECT_NE(screen.find("Супер пупер хелп про настройку."_con), std::string::npos);
    EXPECT_NE(screen.find("Нажмите Enter"_con), std::string::npos);
    for (const char* line : {"MAC:  00:1A:2B:3C:4D:5E", "IP:   10.0.0.5", "Mask: 255.255.255.0", "Host: term1"})
      EXPECT_NE(screen.find(line), std::string::npos) << line;
    EXPECT_TRUE(flagExists()) << "\"Продолжить работу\" ends the wizard";
  });
}

TEST(WizardRun, FlagThatCannotBeWrittenIsReported) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    pciTree({});
    compiledConfiguration("");
    // A folder cannot be opened for writing even by root, whom permission bits would not stop.
    ASSERT_EQ(mkdir("/etc/wizard.flag", 0755), 0);  // a folder in its place
    std::string log;
    // runWizard() still expects exit status 0, so the failed write must be logged without stopping
    // the wizard from ending normally. flagExists() would prove nothing here, as the folder
    // satisfies it.
    runWizard({F10}, &log);
    char report[128];
    // The padding is part of the match: the name is right-aligned to 20 characters and the number
    // to five, giving "  861". A change to either in the logged report fails the search.
    std::snprintf(report, sizeof report, "%20s (%5d), %20s: -- ERROR --", "wizard5", 861, "wizard5");
    EXPECT_NE(log.find(report), std::string::npos) << log;
  });
}
