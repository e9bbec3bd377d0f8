// The boot CD tool over the real main window: its page, the CD images it
// makes through mkisofs.exe (genisoimage behind the test installation's
// stand-in), read back with the Linux ISO tools, and its boxes.
//
// The installation is a programs folder of the test's own: Bin and Docs
// are links to the build tree's, TFTPDROOT holds two versions with their
// packages.  The media's settings and the configuration copy are compared
// with config/tests/data/configurator/media, which the terminal's own
// readers take in the native tree (VELKOR_WRITE_MEDIA_GOLDENS=1 writes them
// anew).
#include "vkc/tests/tools/tool_fixture.h"

#include <commdlg.h>

#include "fileChooser.h"
#include "vkc/tools/toolBootMedia.h"
#include "vkc/tests/standins/unix_spawn.h"
#include "velkorDirs.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

// ---- Linux tools -------------------------------------------------------------------------

// A Linux program run to its end: its exit status.
int unixStatus(std::vector<std::string> argv) { return unixspawn::run(std::move(argv), -1); }

TempFolder* g_scratch = nullptr;  // outputs of the Linux tools, chosen image files
TempFolder* g_programs = nullptr;

// The standard output of a shell command line.
std::string unixOutput(const std::string& command) {
  const wideString out = *g_scratch / "out.txt";
  DeleteFileW(wptr(out));
  if (unixStatus({"/bin/sh", "-c", command + " > '" + unixPath(out) + "' 2>/dev/null"}) != 0) return "<failed>";
  return readBytes(out);
}

std::string quoted(const wideString& path) { return "'" + unixPath(path) + "'"; }

std::string isoFile(const wideString& image, const char* name) {
  return unixOutput("isoinfo -i " + quoted(image) + " -x '" + name + ";1'");
}

// ---- the save dialog ---------------------------------------------------------------------

struct saveRequest {
  std::wstring title, filter, defaultExtension, proposed;
  DWORD flags = 0, units = 0;
  HWND owner = nullptr;
};
std::vector<saveRequest> g_saveRequests;
wideString g_saveAnswer;  // empty: Cancel

BOOL answerSave(OPENFILENAMEW* r) {
  saveRequest seen;
  seen.title = r->lpstrTitle ? r->lpstrTitle : L"";
  for (const wchar_t* f = r->lpstrFilter; f && *f; f += wcslen(f) + 1) seen.filter += std::wstring(f) + L"|";
  seen.defaultExtension = r->lpstrDefExt ? r->lpstrDefExt : L"";
  seen.proposed = r->lpstrFile;
  seen.flags = r->Flags;
  seen.units = r->nMaxFile;
  seen.owner = r->hwndOwner;
  g_saveRequests.push_back(seen);
  if (g_saveAnswer.empty()) return FALSE;
  const std::wstring answer = fixture::win(g_saveAnswer);
  wcsncpy(r->lpstrFile, answer.c_str(), r->nMaxFile - 1);
  return TRUE;
}

const char kCD[] = "CD:CD:CD:CD:CD:CD";

// A UTF-16LE configuration file as UTF-8 lines, each after a "\n", CR
// left out.
std::string utf8Lines(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  std::string text = "\n";
  for (char c : htmlayout::utf8(units))
    if (c != '\r') text += c;
  return text;
}

std::string mediaGolden(const std::string& name) { return readBytes(goldenPath(("media\\" + name).c_str())); }

// The bytes equal the golden file (or, asked for, become it).
void expectMediaGolden(const std::string& name, const std::string& bytes) {
  if (GetEnvironmentVariableW(L"VELKOR_WRITE_MEDIA_GOLDENS", nullptr, 0)) {
    CreateDirectoryW(wptr(goldenPath("media")), nullptr);
    ASSERT_TRUE(writeBytes(goldenPath(("media\\" + name).c_str()), bytes)) << name;
  }
  EXPECT_EQ(bytes, mediaGolden(name)) << name;
}

}  // namespace

class ToolCd : public MainWindow {
 protected:
  static void SetUpTestSuite() {
    MainWindow::SetUpTestSuite();
    g_scratch = new TempFolder;
    g_programs = new TempFolder;
    ASSERT_NO_FATAL_FAILURE(installPrograms(*g_programs, {
        {"5.0.7", nullptr},           {"5.0.7\\velkor.pxe", "pxe"},     {"5.0.7\\packages", nullptr},
        {"5.0.7\\packages\\kernel.pkg", "kernel"}, {"5.0.7\\packages\\base.pkg", "base"},
        {"5.0.7\\packages\\sub", nullptr},         {"5.0.7\\packages\\sub\\deep.pkg", "deep"},
        {"5.1.0", nullptr},           {"5.1.0\\velkor.pxe", "pxe"},     {"5.1.0\\packages", nullptr},
        {"5.1.0\\packages\\beta.pkg", "beta"},
    }));
    ASSERT_EQ(installedVersionCount(), 2);
  }

  static void TearDownTestSuite() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const wideString work = wide(temp) + wide("velkor_iso_generator");
    if (exists(work)) {
      unixStatus({"/bin/rm", "-rf", unixPath(work)});
    }
    // The links go with the folder; rm never follows them.
    delete g_programs;
    delete g_scratch;
    g_programs = g_scratch = nullptr;
    SetEnvironmentVariableW(L"VK_MKISOFS_EXIT", nullptr);
    SetEnvironmentVariableW(L"VK_MKISOFS_NOIMAGE", nullptr);
  }

  void SetUp() override {
    MainWindow::SetUp();
    g_saveRequests.clear();
    g_saveAnswer.clear();
    g_saveFileChooser = answerSave;
    g_currentTool = 0;
    SetEnvironmentVariableW(L"VK_MKISOFS_EXIT", nullptr);
    SetEnvironmentVariableW(L"VK_MKISOFS_NOIMAGE", nullptr);
    // The boot CD's own configuration and two terminals with theirs.
    terminal(kCD, "", "", golden("config.vkc"), "");
    terminal(kA, "10.0.0.5", "alpha", vkcFile("keyboard=us\r\nconnection citrix\r\n"));
    terminal(kB, "10.0.0.6", "beta", vkcFile("keyboard=de\r\n"));
    terminal(kC, "10.0.0.7", "gamma");
  }

  void openCdTool() {
    openWindow();
    click("button#tools");
    ASSERT_EQ(g_toolsMode, 1);
    click("table#utility_list tr#cdboot");
    ASSERT_EQ(g_currentTool, 0);
    ASSERT_TRUE(mainElement("button#generatecd"));
  }

  static void set(const char* selector, const char* utf8) {
    htmlayout::dom::element e = mainElement(selector);
    ASSERT_TRUE(e) << selector;
    e.set_value(htmlayout::utf16(utf8));
  }

  static void choose(const char* select, const char* option) {
    ASSERT_EQ(HTMLayoutTestChoose(pageElement(select), option), HLDOM_OK) << select << " " << option;
    pump();
  }

  static wideString workTree() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return wide(temp) + wide("velkor_iso_generator\\");
  }

  static std::string successText(const wideString& image) {
    return "Образ компакт-диска сформирован и записан в файл:\r\n\r\n" + wstringToUtf8(image) +
           "\r\n\r\nОсталось записать его на диск. Вы можете воспользоваться любой программой, записывающей "
           "компакт-диски. Не забудьте, что записывать на диск его следует именно как ОБРАЗ диска (для Nero: File > "
           "Open > выбрать файл с образом, для Nero Express выбрать \"Disc Image or Saved Project\").";
  }
};

const char kMakeError[] =
    "[Error] Ошибка при формировании образа. Возможно, программа не смогла создать файл в указанном месте из-за "
    "отсутствия прав на запись.\n";

// The page as the tool list opens it: its fields, their first states and
// the version list; the version list's rule on its own.
TEST_F(ToolCd, PageAndVersionList) {
  openCdTool();
  EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Генератор образов компакт-дисков Velkor ");
  EXPECT_NE(textOf("div#utility_fill > div.utility_contents").find("Эта утилита сформирует для вас образ"),
            std::string::npos);
  const struct {
    const char* selector;
    bool checked, disabled;
    const char* value;
  } fields[] = {
      {"button#radioIPdhcp", true, false, nullptr},  {"button#radioIPcd", false, false, nullptr},
      {"input#clientIP", false, true, "0.0.0.0"},    {"input#netmask", false, true, "255.255.255.0"},
      {"input#routerIP", false, true, "0.0.0.0"},    {"input#nameserverIP", false, true, "0.0.0.0"},
      {"input#tftpIP", false, true, "0.0.0.0"},      {"input#tftpPrefix", false, true, ""},
      {"button#radioConfigDownload", true, false, nullptr}, {"select#configSelect", false, true, nullptr},
      {"table#individualConfigSelect", false, true, nullptr}, {"input#SSID", false, true, "default"},
      {"select#channel", false, true, nullptr},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.selector);
    htmlayout::dom::element e = mainElement(f.selector);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.get_state(STATE_CHECKED), f.checked);
    EXPECT_EQ(e.get_state(STATE_DISABLED), f.disabled);
    if (f.value) {
      EXPECT_EQ(valueOf(f.selector), f.value);
    }
  }
  EXPECT_EQ(mainElement("input#tftpPrefix").attribute("filter"), "0~9.\\A~Za~z");
  EXPECT_EQ(mainElement("div#divClientIP").attribute("class"), "radio_list disabled");
  EXPECT_EQ(mainElement("div#divConfigSelect").attribute("class"), "radio_list");
  EXPECT_EQ(mainElement("widget#version").attribute("class"), "utilities_select");
  EXPECT_EQ(textOf("select#configSelect option:current"), "Загрузочный CD");
  EXPECT_EQ(textOf("select#networkMedia option:current"), "Ethernet");
  EXPECT_EQ(textOf("select#channel option:current"), "6");
  EXPECT_EQ(mainElement("table#individualConfigSelect").find_all("button").size(), terminalList.size());

  // The installed versions: 5.0.7 chosen, 5.1.0 a beta.
  std::vector<std::string> installed;
  for (int i = 0; i < installedVersionCount(); ++i) installed.push_back(wstringToString(installedVersion(i)));
  EXPECT_EQ(buildVersionOptions(), versionOptionsHtml(installed));
  EXPECT_EQ(mainElement("widget#version option:current").attribute("id"), "5.0.7");
  EXPECT_EQ(textOf("widget#version option[id=\"5.1.0\"]"), "5.1.0 (beta)");
  wideString folder;
  ASSERT_TRUE(selectedVersionFolder(wide("R:\\tftp\\"), folder));
  EXPECT_EQ(wstringToString(folder), "R:\\tftp\\5.0.7\\");

  const struct {
    std::vector<std::string> versions;
    std::string html;
  } lists[] = {
      {{"5.0.5", "5.0.7", "5.1.0"},
       "<option id=\"5.0.5\">5.0.5</option><option id=\"5.0.7\" selected>5.0.7</option>"
       "<option id=\"5.1.0\">5.1.0 (beta)</option>"},
      {{"5.0.5", "5.3.12"}, "<option id=\"5.0.5\">5.0.5</option><option id=\"5.3.12\" selected>5.3.12 (beta)</option>"},
      {{"5.2.7", "5.0.10"}, "<option id=\"5.2.7\">5.2.7</option><option id=\"5.0.10\" selected>5.0.10</option>"},
      {{"5.0.7", "6.0.1"}, "<option id=\"5.0.7\" selected>5.0.7</option><option id=\"6.0.1\">6.0.1</option>"},
      {{}, ""},
  };
  for (const auto& l : lists) EXPECT_EQ(versionOptionsHtml(l.versions), l.html);
  EXPECT_EQ(boxTexts(), "");
}

// Each way of booting, made into an image through the page and read back:
// the terminal's settings, the tree, the boot record and the command line.
TEST_F(ToolCd, ImagesCarryTheChosenSettings) {
  struct variant {
    const char* what;
    std::vector<std::pair<const char*, const char*>> fields;  // set after the clicks
    std::vector<const char*> clicks;
    const char* medium;   // option of select#networkMedia, or none
    const char* channel;  // option of select#channel, or none
    const char* version;  // option of widget#version to click, or none
    std::string initrd;
    std::vector<std::string> configs;  // the CONFIGS folder beside INITRD.VKC
    const char* golden;                // initrd.vkc as the terminal's readers take it
  } variants[] = {
      {"dhcp",
       {{"input#clientIP", "1.2.3"}},
       {},
       nullptr,
       nullptr,
       nullptr,
       "clientIP = *\r\nconfig = network\r\n",
       {},
       nullptr},
      {"fixed, zeros",
       {{"input#clientIP", "192.168.10.20"}},
       {"button#radioIPcd"},
       nullptr,
       nullptr,
       nullptr,
       "clientIP = 192.168.10.20\r\nnetmask = 255.255.255.0\r\nconfig = network\r\n",
       {},
       nullptr},
      {"fixed, prefix",
       {{"input#clientIP", "10.1.2.3"},
        {"input#netmask", "255.255.0.0"},
        {"input#routerIP", "10.1.0.1"},
        {"input#nameserverIP", "10.1.0.2"},
        {"input#tftpIP", "10.1.0.3"},
        {"input#tftpPrefix", "velkor\\Hall2"}},
       {"button#radioIPcd"},
       nullptr,
       nullptr,
       "5.1.0",
       "clientIP = 10.1.2.3\r\nnetmask = 255.255.0.0\r\nrouterIP = 10.1.0.1\r\nnameserverIP = 10.1.0.2\r\n"
       "tftpIP = 10.1.0.3\r\ntftpPrefix = velkor\\Hall2\r\nconfig = network\r\n",
       {},
       "initrd_fixed.vkc"},
      {"wifi",
       {{"input#SSID", "Office5"}},
       {},
       "WiFi Wireless",
       "3",
       nullptr,
       "clientIP = *\r\nconfig = network\r\nnetmedia = wifi\r\nwifi_ssid = Office5\r\nwifi_channel = 3\r\n",
       {},
       "initrd_wifi.vkc"},
      {"local configuration",
       {},
       {"button#radioConfigCD", "table#individualConfigSelect button[mac=\"00:1A:2B:3C:4D:01\"]",
        "table#individualConfigSelect button[mac=\"00:1A:2B:3C:4D:02\"]"},
       nullptr,
       nullptr,
       nullptr,
       "clientIP = *\r\nconfig = local\r\n",
       {"/CONFIGS/00.1A.2B.3C.4D.01.VKC;1", "/CONFIGS/00.1A.2B.3C.4D.02.VKC;1", "/CONFIGS/CONFIG.VKC;1"},
       "initrd_local.vkc"},
  };
  openCdTool();
  int n = 0;
  for (const variant& v : variants) {
    SCOPED_TRACE(v.what);
    buildMainPage();
    pump();
    for (const char* c : v.clicks) click(c);
    for (const auto& f : v.fields) set(f.first, f.second);
    if (v.medium) choose("select#networkMedia", v.medium);
    if (v.channel) choose("select#channel", v.channel);
    if (v.version) click((std::string("widget#version option[id=\"") + v.version + "\"]").c_str());
    g_boxes.clear();
    g_saveRequests.clear();
    const wideString image = *g_scratch / ("image" + std::to_string(n++) + ".iso").c_str();
    g_saveAnswer = image;
    click("button#generatecd");

    ASSERT_EQ(g_boxes.size(), 1u) << boxTexts();
    EXPECT_EQ(g_boxes[0].caption, "Образ сформирован");
    EXPECT_EQ(g_boxes[0].text, successText(image));
    ASSERT_EQ(g_saveRequests.size(), 1u);
    const std::string initrd = isoFile(image, "/CONFIGS/INITRD.VKC");
    EXPECT_EQ(initrd, v.initrd);
    if (v.golden) expectMediaGolden(v.golden, initrd);

    // The tree: the boot loader, its configuration, the version's packages
    // without their sub-folders, the settings and configurations, graphic.
    std::vector<std::string> expected = {"/BOOT", "/CONFIGS", "/GRAPHIC", "/PACKAGES", "/BOOT/BOOT.CAT;1",
                                         "/BOOT/ISOLINUX.BIN;1", "/BOOT/ISOLINUX.CFG;1"};
    for (const std::string& c : v.configs) expected.push_back(c);
    expected.push_back("/CONFIGS/INITRD.VKC;1");
    if (v.version)
      expected.push_back("/PACKAGES/BETA.PKG;1");
    else
      expected.insert(expected.end(), {"/PACKAGES/BASE.PKG;1", "/PACKAGES/KERNEL.PKG;1"});
    std::vector<std::string> listed;
    const std::string listing = unixOutput("isoinfo -f -i " + quoted(image));
    for (size_t at = 0; at < listing.size();) {
      const size_t end = listing.find('\n', at);
      listed.push_back(listing.substr(at, end - at));
      at = end == std::string::npos ? listing.size() : end + 1;
    }
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    if (v.configs.size()) {
      // The configurations as compiled for a medium: templates and
      // connection files merged in, no name left to fetch.
      expectMediaGolden("config.vkc", isoFile(image, "/CONFIGS/CONFIG.VKC"));
      expectMediaGolden("00.1A.2B.3C.4D.01.vkc", isoFile(image, "/CONFIGS/00.1A.2B.3C.4D.01.VKC"));
      EXPECT_EQ(isoFile(image, "/CONFIGS/00.1A.2B.3C.4D.02.VKC"), vkcFile("clipboard=on\r\ntimezone=Europe/Moscow\r\nkeyboard=de\r\nconnection \r\n"));
      for (const std::string& c : v.configs) {
        const std::string text = utf8Lines(isoFile(image, c.substr(0, c.size() - 2).c_str()));
        EXPECT_EQ(text.find("\ntemplate"), std::string::npos) << c << text;
        for (size_t at = text.find("\nconnection"); at != std::string::npos; at = text.find("\nconnection", at + 1))
          EXPECT_EQ(text.substr(at, 13), "\nconnection \n") << c << text;
      }
    }
    if (n > 1) continue;

    // Once: the boot loader's configuration, the volume, the boot record
    // and the command line.
    EXPECT_EQ(isoFile(image, "/BOOT/ISOLINUX.CFG"),
              "default velkor\r\nlabel velkor\r\n  kernel KERNEL\r\n  append root=/dev/ram0 ramdisk_blocksize=4096 "
              "ramdisk_size=8192 memtest=1 vkboot=cdrom quiet initrd=INITRD\r\nlabel memtest\r\n  kernel MEMTEST\r\n"
              "label local\r\n  localboot 0\r\n");
    const std::string volume = unixOutput("isoinfo -d -i " + quoted(image));
    for (const char* line : {"Volume id: Velkor Boot CD\n", "Publisher id: Velkor\n", "Data preparer id: Velkor\n",
                             "Boot media 0 (No Emulation Boot)", "Nsect 4\n", "NO Rock Ridge present"})
      EXPECT_NE(volume.find(line), std::string::npos) << line << "\n" << volume;
    const std::string torito = unixOutput("xorriso -indev " + quoted(image) + " -report_el_torito plain");
    EXPECT_NE(torito.find("El Torito img path :   1  /BOOT/ISOLINUX.BIN"), std::string::npos) << torito;
    EXPECT_NE(torito.find("boot-info-table"), std::string::npos) << torito;
    const std::string loader = isoFile(image, "/BOOT/ISOLINUX.BIN");
    const std::string original = readBytes(g_velkorDirs.bin() + wide("isolinux49.bin"));
    ASSERT_EQ(loader.size(), original.size());
    EXPECT_EQ(loader.substr(0, 8), original.substr(0, 8));
    EXPECT_EQ(loader.substr(8, 4), std::string("\x10\0\0\0", 4)) << "the boot-info table names the volume descriptor";

    // The line mkisofs.exe received: the tree's closing backslash doubled,
    // so that it is not taken as an escaped quote.
    const std::string line = readBytes(g_velkorDirs.bin() + wide("mkisofs.cmdline"));
    EXPECT_EQ(line, "\"" + wstringToUtf8(g_velkorDirs.bin()) + "mkisofs.exe\" -o \"" + wstringToUtf8(image) +
                        "\" -b boot/isolinux.bin -c boot/boot.cat -p Velkor -publisher Velkor -V \"Velkor Boot CD\" "
                        "-force-uppercase -full-iso9660-filenames -allow-multidot -no-emul-boot -boot-load-size 4 "
                        "-boot-info-table -quiet \"" +
                        wstringToUtf8(workTree()) + "\\\"");

    // The save dialog as the tool asks it.
    const saveRequest& r = g_saveRequests[0];
    EXPECT_EQ(r.title, L"Сохранение образа компакт-диска");
    EXPECT_EQ(r.filter, L"CD Image File (*.iso)|*.iso|");
    EXPECT_EQ(r.defaultExtension, L"iso");
    EXPECT_EQ(r.proposed, L"velkor.iso");
    EXPECT_EQ(r.flags, static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR));
    EXPECT_EQ(r.units, 256u);
    EXPECT_EQ(r.owner, g_mainWindow);
  }
}

// The address checks, the texts the terminal could not read back and the
// image maker's failures: one box each, no settings file, no image.
TEST_F(ToolCd, ErrorBoxes) {
  const std::string longPrefix(128, 'p');
  struct failure {
    std::vector<std::pair<const char*, const char*>> fields;
    bool wifi;
    std::string box;  // [caption] text
  } failures[] = {
      {{{"input#clientIP", "192.168.1.256"}}, false, "[Error] IP терминала: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#netmask", "10.0.0"}}, false, "[Error] Маска подсети: incorrect.\n"},
      {{{"input#clientIP", "0.0.0.0"}, {"input#routerIP", "1.2.3.4.5"}}, false, "[Error] Основной шлюз: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#nameserverIP", ""}}, false, "[Error] Сервер DNS: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#tftpIP", "a.b.c.d"}}, false, "[Error] Сервер TFTP: incorrect.\n"},
      {{}, false, "[Error] Нужно указать обязательный параметр \"IP терминала\".\n"},
      // Texts that would not come back as typed (pasted past the filters).
      {{{"input#clientIP", "10.0.0.1"}, {"input#tftpPrefix", "cfg\r\nconfig = local"}}, false,
       "[Error] Префикс TFTP: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#tftpPrefix", "cfg#2"}}, false, "[Error] Префикс TFTP: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#tftpPrefix", " cfg"}}, false, "[Error] Префикс TFTP: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#tftpPrefix", "cfg\t"}}, false, "[Error] Префикс TFTP: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#tftpPrefix", longPrefix.c_str()}}, false,
       "[Error] Префикс TFTP: incorrect.\n"},
      {{{"input#clientIP", "0.0.0.0"}, {"input#tftpPrefix", "a\nb"}}, false, "[Error] Префикс TFTP: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"input#SSID", "office\nclientIP = 10.9.9.9"}}, true, "[Error] SSID: incorrect.\n"},
      {{{"input#SSID", "net#1"}}, true, "[Error] SSID: incorrect.\n"},
      {{{"input#SSID", "=net"}}, true, "[Error] SSID: incorrect.\n"},
      {{{"input#SSID", "Офис"}}, true, "[Error] SSID: incorrect.\n"},
      {{{"input#clientIP", "10.0.0.1"}, {"remove", "input#tftpPrefix"}}, false, "[Error] Префикс TFTP: incorrect.\n"},
  };
  openCdTool();
  for (const failure& f : failures) {
    SCOPED_TRACE(f.box);
    buildMainPage();
    pump();
    click("button#radioIPcd");
    for (const auto& field : f.fields) {
      if (std::string(field.first) == "remove") {
        ASSERT_EQ(mainElement(field.second).destroy(), HLDOM_OK);
      } else {
        set(field.first, field.second);
      }
    }
    // The SSID cases take the DHCP way, but one: checked before anything is
    // written either way.
    if (f.wifi) {
      choose("select#networkMedia", "WiFi Wireless");
      if (f.fields.size() == 1) click("button#radioIPdhcp");
    }
    g_boxes.clear();
    g_saveRequests.clear();
    g_saveAnswer = *g_scratch / "bad.iso";
    click("button#generatecd");
    EXPECT_EQ(boxTexts(), f.box);
    EXPECT_TRUE(g_saveRequests.empty());
    EXPECT_FALSE(exists(workTree() + wide("configs\\initrd.vkc")));
    EXPECT_FALSE(exists(*g_scratch / "bad.iso"));
  }

  // Cancel: no box and no image.  A maker that fails, or ends well with no
  // image in the chosen file (an older image there is deleted first): the
  // error box.
  const wideString image = *g_scratch / "made.iso";
  struct run {
    const char* what;
    const wchar_t* variable;
    const wchar_t* value;
    bool answer;
    std::string box;
  } runs[] = {
      {"cancel", nullptr, nullptr, false, ""},
      {"exit 3", L"VK_MKISOFS_EXIT", L"3", true, kMakeError},
      {"no image", L"VK_MKISOFS_NOIMAGE", L"1", true, kMakeError},
      {"made", nullptr, nullptr, true, "[Образ сформирован] " + successText(image) + "\n"},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.what);
    buildMainPage();
    pump();
    ASSERT_TRUE(writeBytes(image, "an older image"));
    if (r.variable) SetEnvironmentVariableW(r.variable, r.value);
    g_boxes.clear();
    g_saveRequests.clear();
    g_saveAnswer = r.answer ? image : wideString();
    click("button#generatecd");
    if (r.variable) SetEnvironmentVariableW(r.variable, nullptr);
    EXPECT_EQ(boxTexts(), r.box);
    EXPECT_EQ(g_saveRequests.size(), 1u);
    // The tree is there, finished, whatever the image maker did.
    EXPECT_EQ(readBytes(workTree() + wide("configs\\initrd.vkc")), "clientIP = *\r\nconfig = network\r\n");
    if (!r.answer) {
      EXPECT_EQ(readBytes(image), "an older image");
    } else if (r.box == kMakeError) {
      EXPECT_FALSE(exists(image));
    } else {
      EXPECT_EQ(isoFile(image, "/CONFIGS/INITRD.VKC"), "clientIP = *\r\nconfig = network\r\n");
    }
  }
}

// A copy whose save fails still finishes the medium: the box names the
// file, the copy answers true.  An unknown terminal is no copy.
TEST_F(ToolCd, ConfigurationCopyFailures) {
  openCdTool();
  const wideString target = *g_scratch / "locked.vkc";
  ASSERT_TRUE(writeBytes(target, "old"));
  {
    fileLock lock(target);
    ASSERT_TRUE(lock.held());
    unsigned char cd[6] = {0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD};
    EXPECT_TRUE(saveTerminalConfigCopy(cd, target));
  }
  EXPECT_EQ(boxTexts(), "[Ошибка] Невозможно сохранить файл " + wstringToUtf8(target) +
                            ". Убедитесь, что у вас достаточно прав для доступа к файлу.\n");
  EXPECT_EQ(readBytes(target), "old");
  g_boxes.clear();
  unsigned char unknown[6] = {0x02, 0, 0, 0, 0, 0x99};
  EXPECT_FALSE(saveTerminalConfigCopy(unknown, *g_scratch / "none.vkc"));
  EXPECT_FALSE(exists(*g_scratch / "none.vkc"));
  // The terminal's own configuration is left as it was.
  for (terminalRecord* r : terminalList)
    if (r && isPseudoTerminal(r->info.mac) && r->info.mac[0] == 0xCD) {
      EXPECT_EQ(r->config.templates.size(), 2u);
    }
  EXPECT_EQ(boxTexts(), "");
}

// An install without a version has an empty version list (the list of no
// version is empty, see PageAndVersionList): the button says so in one box
// and makes nothing, neither a save question nor an image, and the last
// image's work folder stays as it was.
TEST_F(ToolCd, NoVersionInstalledIsSaid) {
  openCdTool();
  const wideString work = workTree();
  CreateDirectoryW(wptr(work), nullptr);
  ASSERT_TRUE(writeBytes(work + wide("last.txt"), "the last image's tree"));
  const std::vector<std::string> workBefore = listFolder(work);
  ASSERT_EQ(mainElement("widget#version").set_html(""), HLDOM_OK);
  ASSERT_FALSE(mainElement("widget#version option"));
  const wideString image = *g_scratch / "none.iso";
  g_saveAnswer = image;
  click("button#generatecd");
  EXPECT_EQ(boxTexts(), "[Внимание] Не установлено ни одной версии Velkor.\n");
  EXPECT_TRUE(g_saveRequests.empty());
  EXPECT_FALSE(exists(image));
  EXPECT_EQ(readBytes(work + wide("last.txt")), "the last image's tree");
  EXPECT_EQ(listFolder(work), workBefore);

  // The same from the media tools' shared step.
  g_boxes.clear();
  wideString folder;
  EXPECT_FALSE(selectedVersionFolder(wide("R:\\tftp\\"), folder));
  EXPECT_TRUE(folder.empty());
  EXPECT_EQ(boxTexts(), "[Внимание] Не установлено ни одной версии Velkor.\n");

  // A version listed again: the image is made.
  buildMainPage();
  pump();
  g_boxes.clear();
  click("button#generatecd");
  EXPECT_EQ(boxTexts(), "[Образ сформирован] " + successText(image) + "\n");
  EXPECT_FALSE(exists(work + wide("last.txt")));
}

TEST_F(ToolCd, Screenshots) {
  openCdTool();
  click("button#radioIPcd");
  set("input#clientIP", "192.168.0.50");
  set("input#tftpPrefix", "velkor");
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
  screen::Image page = screen::capture(g_mainWindow);
  EXPECT_GT(page.w, 0);
  EXPECT_TRUE(screen::save(page, "tool_boot_cd"));
  {
    // the page scrolls: what its first screen shows
    const auto faults = toolPageFaults(page, {"button#radioIPcd", "input#clientIP", "input#netmask", "input#routerIP", "input#nameserverIP",
         "input#tftpIP", "input#tftpPrefix", "widget#version", "button#radioConfigDownload", "button#radioConfigCD",
         "select#configSelect", "table#individualConfigSelect button"});
    EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  }

  // The success box's text shown in the tool area.
  const wideString image = *g_scratch / "velkor.iso";
  g_saveAnswer = image;
  click("button#generatecd");
  ASSERT_EQ(g_boxes.size(), 1u) << boxTexts();
  std::string text = g_boxes[0].text;
  std::string html;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      html += "<br>";
    else if (c == '<')
      html += "&lt;";
    else if (c == '>')
      html += "&gt;";
    else
      html += c;
  }
  mainElement("div#utility_fill")
      .set_html("<div .utility_header>" + g_boxes[0].caption + "</div><div .utility_contents><p>" + html +
                "</p></div>");
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
  screen::Image done = screen::capture(g_mainWindow);
  EXPECT_TRUE(screen::save(done, "tool_boot_cd_done"));
  const auto faults = toolPageFaults(done, {"div.utility_contents p"});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
}

namespace {

// Every line as the reader gives it, whatever its key.
struct everySetting : CL {
  std::vector<std::pair<std::string, wideString>> seen;
  bool add(const char* key, const stroka_base<unsigned short>& value) override {
    seen.push_back({key, wideString(value.text, value.text + value.length)});
    return true;
  }
};

// A bad line is only a false load here: no quarantine, no report.
struct quietLoads : configErrorPolicy {
  quietLoads() { setConfigErrorPolicy(this); }
  ~quietLoads() override { setConfigErrorPolicy(nullptr); }
  bool loadError(const configPath&, const char*) const override { return false; }
  bool loadLineError(const configPath&, anytextConfigFile&) const override { return false; }
};

}  // namespace

// The texts the tool takes into initrd.vkc are those the terminal's reader
// gives back unchanged, between the lines before and after them (less the
// control characters, refused whatever the reader does with them).
TEST(InitrdValues, WhatIsTakenReadsBackUnchanged) {
  quietLoads quiet;
  TempFolder folder;
  const std::string values[] = {"Office5", "velkor\\Hall2", "a b", "a\\b", "\\ab", "a \\b", "a \\", " a", "a ",
                                "a\t", "a#b", "#", "=a", "a=b", "a\rb", "a\nb", "a\r\nconfig = local", "a\x01",
                                "a\x7F", "", std::string(4080, 'x'), std::string(4085, 'x'), "\xD0\x9E\xD1\x84"};
  for (const char* key : {"wifi_ssid", "tftpPrefix"}) {
    for (const std::string& v : values) {
      SCOPED_TRACE(std::string(key) + " [" + v.substr(0, 20) + "] " + std::to_string(v.size()));
      const wideString path = folder / "initrd.vkc";
      ASSERT_TRUE(writeBytes(path, "clientIP = *\r\n" + std::string(key) + " = " + v + "\r\nconfig = network\r\n"));
      everySetting read;
      const bool loaded = read.load(configPath(path.c_str()));
      wideString widened;
      for (unsigned char c : v) widened.push_back(c);
      const bool same = loaded && read.seen.size() == 3 && read.seen[1].first == key && read.seen[1].second == widened &&
                        read.seen[2].first == "config" && read.seen[2].second == wide("network");
      // Control characters are refused even where the reader would keep
      // them.
      bool control = false;
      for (unsigned char c : v) control = control || c < 0x20 || c == 0x7F;
      EXPECT_EQ(initrdValueReadsBack(key, v), same && !control);
    }
  }
}
