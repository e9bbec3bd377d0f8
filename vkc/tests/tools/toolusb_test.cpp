// The boot USB disk tool over the real main window: its page, the drive
// list following drives that come and go, and the installation on scratch
// drives with its boxes.
//
// Drives are plugged in and removed as Wine's own configuration does it:
// through its mount manager, which links the letter in the prefix's
// dosdevices folder and types it in the registry's Drives key ("floppy":
// removable), and which the running program sees at once.  Every drive the
// test made is removed again.  Wine names the file system of a folder
// "NTFS": a FAT disk is played by the volume query's seam.
//
// The installation is a programs folder of the test's own: Bin (syslinux.exe
// of the test installation) and Docs are links to the build tree's, TFTPDROOT
// holds the version with its packages.
#include "vkc/tests/tools/tool_fixture.h"

#include <winioctl.h>

#include "vkc/tools/toolBootUsb.h"
#include "velkorDirs.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

TempFolder* g_programs = nullptr;

// ---- drives ----------------------------------------------------------------------------------

// Wine's mount manager's request that defines (or, with DRIVE_NO_ROOT_DIR,
// removes) a drive letter over a Unix folder.
struct unixDriveRequest {
  ULONG size, type, fileSystem;
  DWORD serial;
  ULONGLONG unixDevice;
  WCHAR letter;
  USHORT mountPointOffset, deviceOffset, labelOffset;
};
const DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

bool defineDrive(wchar_t letter, UINT type, const std::string& unixFolder) {
  std::string buffer(sizeof(unixDriveRequest) + unixFolder.size() + 1, '\0');
  auto* request = reinterpret_cast<unixDriveRequest*>(buffer.data());
  request->size = static_cast<ULONG>(buffer.size());
  request->type = type;
  request->letter = letter;
  if (!unixFolder.empty()) {
    request->mountPointOffset = sizeof(unixDriveRequest);
    unixFolder.copy(buffer.data() + sizeof(unixDriveRequest), unixFolder.size());
  }
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const bool ok = DeviceIoControl(manager, kDefineUnixDrive, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                  0, &returned, nullptr);
  CloseHandle(manager);
  return ok;
}

std::wstring rootOf(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }

// A removable drive over a scratch folder of its own, removed with the
// object (the folder and what it holds with it).
class scratchDrive {
 public:
  explicit scratchDrive(wchar_t letter) : letter(letter) {
    plugged = defineDrive(letter, DRIVE_REMOVABLE, unixPath(folder.path.substr(0, folder.path.size() - 1))) &&
              GetDriveTypeW(rootOf(letter).c_str()) == DRIVE_REMOVABLE;
  }
  ~scratchDrive() { unplug(); }
  void unplug() {
    if (plugged) defineDrive(letter, DRIVE_NO_ROOT_DIR, "");
    plugged = false;
  }
  wideString root() const { return wide(rootOf(letter)); }

  const wchar_t letter;
  TempFolder folder;
  bool plugged = false;
};

// Every file and folder under a folder with the file's bytes
// ("name/" for a folder), sorted.
void walk(const wideString& folder, const std::string& prefix, std::vector<std::string>& out) {
  for (const std::string& name : listFolder(folder)) {
    const wideString path = folder + wide(name.c_str());
    if (GetFileAttributesW(wptr(path)) & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(prefix + name + "/");
      walk(path + wide("\\"), prefix + name + "/", out);
    } else {
      out.push_back(prefix + name + "=" + readBytes(path));
    }
  }
}
std::vector<std::string> tree(const wideString& folder) {
  std::vector<std::string> out;
  walk(folder, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// Everything under a folder removed; the folder stays.
void emptyFolder(const wideString& folder) {
  for (const std::string& name : listFolder(folder)) {
    const wideString path = folder + wide(name.c_str());
    if (GetFileAttributesW(wptr(path)) & FILE_ATTRIBUTE_DIRECTORY) {
      emptyFolder(path + wide("\\"));
      RemoveDirectoryW(wptr(path));
    } else {
      DeleteFileW(wptr(path));
    }
  }
}

// What a user left on a stick.
void fillWithUserFiles(const wideString& root) {
  writeBytes(root + wide("photo.jpg"), "jpeg");
  CreateDirectoryW(wptr(root + wide("docs")), nullptr);
  writeBytes(root + wide("docs\\report.txt"), "report");
}
const std::vector<std::string> kUserFiles = {"docs/", "docs/report.txt=report", "photo.jpg=jpeg"};

// ---- the volume query's seam --------------------------------------------------------------

struct volumeAnswer {
  bool fails = false;
  const wchar_t* fileSystem = nullptr;  // null: the system's answer
  const wchar_t* label = nullptr;       // null: the system's answer
} g_volume;
std::vector<std::wstring> g_volumeQueries;

BOOL WINAPI answerVolume(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponent,
                         LPDWORD flags, LPWSTR fileSystem, DWORD fileSystemSize) {
  g_volumeQueries.push_back(root);
  if (g_volume.fails) {
    SetLastError(ERROR_UNRECOGNIZED_VOLUME);
    return FALSE;
  }
  if (!GetVolumeInformationW(root, label, labelSize, serial, maxComponent, flags, fileSystem, fileSystemSize))
    return FALSE;
  if (g_volume.fileSystem) lstrcpynW(fileSystem, g_volume.fileSystem, static_cast<int>(fileSystemSize));
  if (g_volume.label) lstrcpynW(label, g_volume.label, static_cast<int>(labelSize));
  return TRUE;
}

const char kSyslinuxCfg[] =
    "default velkor\r\nlabel velkor\r\n  kernel packages\\kernel\r\n  append root=/dev/ram0 ramdisk_blocksize=4096 "
    "ramdisk_size=8192 memtest=1 vkboot=usb1 quiet initrd=packages\\initrd\r\nlabel memtest\r\n  kernel "
    "packages\\memtest\r\n";
const char kDone[] =
    "[Сделано!] Velkor установлена на USB-диск. Вы можете менять настройки сети и редактировать файл конфигурации "
    "прямо с терминала, нажав Del время загрузки.\n";
const char kFatRequired[] = "[FAT or FAT32 filesystem required.] You should format disk to FAT or FAT32 at first.\n";
const char kNoRights[] =
    "[Error] Ошибка при установке. Возможно, недостаточно прав. Для работы вы должны иметь права локального "
    "Администратора.\n";
const char kUSB[] = "BB:BB:BB:BB:BB:BB";

}  // namespace

class ToolUsb : public MainWindow {
 protected:
  static void SetUpTestSuite() {
    MainWindow::SetUpTestSuite();
    g_programs = new TempFolder;
    ASSERT_NO_FATAL_FAILURE(installPrograms(*g_programs, {
        {"5.0.7", nullptr},
        {"5.0.7\\velkor.pxe", "pxe"},
        {"5.0.7\\packages", nullptr},
        {"5.0.7\\packages\\kernel", "kernel"},
        {"5.0.7\\packages\\initrd", "initrd"},
        {"5.0.7\\packages\\memtest", "memtest"},
        {"5.0.7\\packages\\sub", nullptr},
        {"5.0.7\\packages\\sub\\deep", "deep"},
    }));
    ASSERT_EQ(installedVersionCount(), 1);
    // Left over from a run that ended early.
    for (wchar_t letter : {L'P', L'R', L'S'}) defineDrive(letter, DRIVE_NO_ROOT_DIR, "");
  }

  static void TearDownTestSuite() {
    delete g_programs;
    g_programs = nullptr;
    SetEnvironmentVariableW(L"VELKOR_SYSLINUX_EXIT", nullptr);
    g_volumeInformation = GetVolumeInformationW;
  }

  void SetUp() override {
    MainWindow::SetUp();
    g_volume = volumeAnswer();
    g_volumeQueries.clear();
    g_volumeInformation = answerVolume;
    SetEnvironmentVariableW(L"VELKOR_SYSLINUX_EXIT", nullptr);
    DeleteFileW(wptr(cmdlineLog()));
    g_currentTool = 0;
    terminal(kUSB, "", "", golden("config.vkc"), "");
    terminal(kA, "10.0.0.5", "alpha", vkcFile("keyboard=us\r\n"));
    terminal(kB, "10.0.0.6", "beta", vkcFile("keyboard=de\r\n"));
  }

  static wideString cmdlineLog() { return g_velkorDirs.bin() + wide("syslinux.cmdline"); }

  void openUsbTool() {
    openWindow();
    click("button#tools");
    ASSERT_EQ(g_toolsMode, 1);
    click("table#utility_list tr#usbboot");
    ASSERT_EQ(g_currentTool, 1);
    ASSERT_TRUE(mainElement("widget#USBdisk"));
  }

  // The drive options as "<id>=<text>", the current one marked "*".
  static std::vector<std::string> driveOptions() {
    std::vector<std::string> out;
    if (htmlayout::dom::element list = mainElement("widget#USBdisk"))
      for (const auto& o : list.find_all("option"))
        out.push_back(o.attribute("id") + "=" + o.text() + (o.get_state(STATE_CURRENT) ? "*" : ""));
    return out;
  }

  static bool buttonEnabled() {
    htmlayout::dom::element b = mainElement("button#generateusb");
    return b && !b.get_state(STATE_DISABLED);
  }

  // Removable drives of the prefix the test did not make would be listed too.
  static void expectNoOtherRemovable() {
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
      if (!(GetLogicalDrives() & (1u << (letter - L'A')))) continue;
      ASSERT_NE(GetDriveTypeW(rootOf(letter).c_str()), static_cast<UINT>(DRIVE_REMOVABLE))
          << static_cast<char>(letter) << ": is removable before the test";
    }
  }
};

// The page as the tool list opens it.
TEST_F(ToolUsb, Page) {
  openUsbTool();
  EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Установка Velkor на USB-диск");
  EXPECT_EQ(textOf("p.bootusb_intro"),
            "Эта утилита установит Velkor на USB флэш-диск.\nВНИМАНИЕ! ВСЕ ДАННЫЕ НА ДИСКЕ БУДУТ УДАЛЕНЫ!");
  const std::string titles = textOf("div#utility_fill > div.utility_contents");
  for (const char* title : {"Диск", "Версия Velkor", "Дополнительные файлы", "Конфигурация по умолчанию:",
                            "Индивидуальные конфигурации:"})
    EXPECT_NE(titles.find(title), std::string::npos) << title;
  EXPECT_EQ(mainElement("widget#USBdisk").attribute("class"), "utilities_select");
  EXPECT_EQ(mainElement("widget#version").attribute("class"), "utilities_select");
  EXPECT_EQ(mainElement("widget#version option:current").attribute("id"), "5.0.7");
  EXPECT_EQ(textOf("select#configSelect option:current"), "Загрузочный USB");
  EXPECT_FALSE(mainElement("select#configSelect").get_state(STATE_DISABLED));
  EXPECT_EQ(mainElement("div#divConfigSelect").attribute("class"), "radio_list");
  EXPECT_EQ(mainElement("div#divIndividualConfigSelect").attribute("class"), "radio_list");
  EXPECT_EQ(mainElement("table#individualConfigSelect").attribute("class"), "checks_table");
  EXPECT_EQ(mainElement("table#individualConfigSelect").find_all("button").size(), terminalList.size());
  EXPECT_EQ(mainElement("button#generateusb").attribute("class"), "command savebutton");
  EXPECT_EQ(textOf("button#generateusb"), "Установить Velkor на USB-диск");
  EXPECT_EQ(mainElement("button#utilityusbboot_info").attribute("class"), "command helpbutton");
  EXPECT_EQ(textOf("button#utilityusbboot_info"), "Инструкция");
  EXPECT_TRUE(driveOptions().empty());
  EXPECT_FALSE(buttonEnabled());
  // The help page is installed where the button looks for it.
  EXPECT_NE(readBytes(g_velkorDirs.docs() + wide("vkusb.html")).find("syslinux"), std::string::npos);
  EXPECT_EQ(boxTexts(), "");
}

// The list follows the removable drives tick by tick: plugged in, removed,
// the user's choice kept while its drive stays, and filled again after the
// page was left.
TEST_F(ToolUsb, DriveListFollowsTheDrives) {
  openUsbTool();
  expectNoOtherRemovable();
  refreshUsbDriveList();
  EXPECT_TRUE(driveOptions().empty());
  EXPECT_FALSE(buttonEnabled());

  // A fixed drive is never listed.
  TempFolder fixed;
  ASSERT_TRUE(defineDrive(L'S', DRIVE_FIXED, unixPath(fixed.path.substr(0, fixed.path.size() - 1))));
  refreshUsbDriveList();
  EXPECT_TRUE(driveOptions().empty());
  EXPECT_FALSE(buttonEnabled());
  defineDrive(L'S', DRIVE_NO_ROOT_DIR, "");

  auto r = std::make_unique<scratchDrive>(L'R');
  ASSERT_TRUE(r->plugged);
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"R=R:\\*"}));
  EXPECT_TRUE(buttonEnabled());
  wchar_t letter = 0;
  ASSERT_TRUE(selectedUsbDrive(htmlayout::dom::element::root_element(g_mainWindow), letter));
  EXPECT_EQ(letter, L'R');

  // A second stick at a lower letter: both listed, the choice stays.
  auto p = std::make_unique<scratchDrive>(L'P');
  ASSERT_TRUE(p->plugged);
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"P=P:\\", "R=R:\\*"}));
  EXPECT_TRUE(buttonEnabled());
  // Nothing changed: the list is not built again (the user's click stays).
  click("widget#USBdisk option[id=\"P\"]");
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"P=P:\\*", "R=R:\\"}));
  ASSERT_TRUE(selectedUsbDrive(htmlayout::dom::element::root_element(g_mainWindow), letter));
  EXPECT_EQ(letter, L'P');

  // The chosen drive removed: the first left is chosen.
  click("widget#USBdisk option[id=\"R\"]");
  r.reset();
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"P=P:\\*"}));
  EXPECT_TRUE(buttonEnabled());

  // The last one removed: empty, the button off.
  p.reset();
  refreshUsbDriveList();
  EXPECT_TRUE(driveOptions().empty());
  EXPECT_FALSE(buttonEnabled());
  EXPECT_FALSE(selectedUsbDrive(htmlayout::dom::element::root_element(g_mainWindow), letter));

  // Leaving tools mode and coming back: the new page's list is filled at
  // the next tick, although the drives are those of the list last shown.
  r = std::make_unique<scratchDrive>(L'R');
  ASSERT_TRUE(r->plugged);
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"R=R:\\*"}));
  click("button#terminals");
  ASSERT_EQ(g_toolsMode, 0);
  refreshUsbDriveList();
  EXPECT_FALSE(mainElement("widget#USBdisk"));
  click("button#tools");
  ASSERT_EQ(g_toolsMode, 1);
  ASSERT_EQ(g_currentTool, 1);
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"R=R:\\*"}));
  EXPECT_TRUE(buttonEnabled());
  buildMainPage();
  pump();
  refreshUsbDriveList();
  EXPECT_EQ(driveOptions(), (std::vector<std::string>{"R=R:\\*"}));

  // Only the USB page's ticks look at the drives.
  click("table#utility_list tr#setuppass");
  resetUsbDriveMask();
  refreshUsbDriveList();
  EXPECT_EQ(g_usbDriveMask, 0u);
  click("button#terminals");
  refreshUsbDriveList();
  EXPECT_EQ(g_usbDriveMask, 0u);
  EXPECT_EQ(boxTexts(), "");
}

// On a FAT disk, with Yes: the disk emptied, the loader installed, the
// version's packages, the configurations and syslinux.cfg written; the
// other removable drive untouched.
TEST_F(ToolUsb, InstallationFillsTheChosenDisk) {
  scratchDrive r(L'R'), s(L'S');
  ASSERT_TRUE(r.plugged && s.plugged);
  fillWithUserFiles(r.root());
  fillWithUserFiles(s.root());
  openUsbTool();
  refreshUsbDriveList();
  ASSERT_EQ(driveOptions(), (std::vector<std::string>{"R=R:\\*", "S=S:\\"}));
  click((std::string("table#individualConfigSelect button[mac=\"") + kA + "\"]").c_str());
  g_volume.fileSystem = L"FAT32";
  g_volume.label = L"VKSTICK";
  g_answers = {IDYES};
  click("button#generateusb");

  ASSERT_EQ(g_boxes.size(), 2u) << boxTexts();
  EXPECT_EQ(g_boxes[0].caption, "WARNING!");
  const std::string question = g_boxes[0].text;
  const std::string start = "При установке Velkor ВСЕ данные на диске R:\\ (метка «VKSTICK», ";
  const std::string end = " будут удалены. Вы к этому готовы?";
  EXPECT_EQ(question.substr(0, start.size()), start) << question;
  ASSERT_GT(question.size(), start.size() + end.size());
  EXPECT_EQ(question.substr(question.size() - end.size()), end) << question;
  EXPECT_EQ(boxTexts().substr(boxTexts().find('\n') + 1), kDone);
  EXPECT_EQ(g_volumeQueries, (std::vector<std::wstring>{L"R:\\"}));
  EXPECT_EQ(readBytes(cmdlineLog()), " -ma R:\n");

  // The configurations as the boot media take them.
  TempFolder expected;
  unsigned char usb[6] = {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}, a[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
  ASSERT_TRUE(saveTerminalConfigCopy(usb, expected / "usb.vkc"));
  ASSERT_TRUE(saveTerminalConfigCopy(a, expected / "a.vkc"));
  EXPECT_EQ(tree(r.root()), (std::vector<std::string>{
                                "configs/",
                                "configs/00.1A.2B.3C.4D.01.vkc=" + readBytes(expected / "a.vkc"),
                                "configs/config.vkc=" + readBytes(expected / "usb.vkc"),
                                "graphic/",
                                "ldlinux.c32=ldlinux.c32 of the stand-in\n",
                                "ldlinux.sys=ldlinux.sys of the stand-in\n",
                                "packages/",
                                "packages/initrd=initrd",
                                "packages/kernel=kernel",
                                "packages/memtest=memtest",
                                std::string("syslinux.cfg=") + kSyslinuxCfg,
                            }));
  EXPECT_NE(readBytes(expected / "usb.vkc"), readBytes(expected / "a.vkc"));
  EXPECT_EQ(tree(s.root()), kUserFiles);

  // Yes to the question, then the installation's end and the disk's files.
  const auto installAgain = [&] {
    g_boxes.clear();
    g_answers = {IDYES};
    click("button#generateusb");
    EXPECT_EQ(g_boxes.size(), 2u) << boxTexts();
    EXPECT_EQ(boxTexts().substr(boxTexts().find('\n') + 1), kDone);
    EXPECT_EQ(tree(r.root()).size(), 11u);
  };
  // Again on the installed disk: it is emptied and filled the same way.
  installAgain();
  // A freshly formatted disk holds nothing to delete.
  emptyFolder(r.root());
  installAgain();
  EXPECT_EQ(tree(s.root()), kUserFiles);
}

// Every way the installation stops before or at the loader, and what it
// leaves on the disk.
TEST_F(ToolUsb, InstallationStops) {
  struct stop {
    const char* what;
    volumeAnswer volume;
    std::deque<int> answers;
    const wchar_t* syslinuxExit;
    std::string boxes;  // after the question, when it was asked
    bool asked, emptied;
  } stops[] = {
      // Wine's own answer for a folder: NTFS.
      {"ntfs", {}, {IDYES}, nullptr, kFatRequired, false, false},
      {"exfat", {false, L"exFAT", L"STICK"}, {IDYES}, nullptr, kFatRequired, false, false},
      // A stick whose file system cannot be read is told to be formatted.
      {"unreadable", {true, nullptr, nullptr}, {IDYES}, nullptr, kFatRequired, false, false},
      {"no", {false, L"FAT", L"STICK"}, {IDNO}, nullptr, "", true, false},
      {"cancel", {false, L"fat32", L""}, {IDCANCEL}, nullptr, "", true, false},
      // The loader failed after the disk was emptied: nothing is undone.
      {"loader", {false, L"Fat", L"STICK"}, {IDYES}, L"1", kNoRights, true, true},
  };
  scratchDrive r(L'R'), s(L'S');
  ASSERT_TRUE(r.plugged && s.plugged);
  fillWithUserFiles(s.root());
  openUsbTool();
  refreshUsbDriveList();
  for (const stop& c : stops) {
    SCOPED_TRACE(c.what);
    emptyFolder(r.root());
    ASSERT_TRUE(listFolder(r.root()).empty());
    fillWithUserFiles(r.root());
    DeleteFileW(wptr(cmdlineLog()));
    g_volume = c.volume;
    g_boxes.clear();
    g_answers = c.answers;
    SetEnvironmentVariableW(L"VELKOR_SYSLINUX_EXIT", c.syslinuxExit);
    click("button#generateusb");

    std::string boxes = boxTexts();
    if (c.asked) {
      ASSERT_FALSE(g_boxes.empty());
      EXPECT_EQ(g_boxes[0].caption, "WARNING!");
      const std::string disk = c.volume.label[0] ? "R:\\ (метка «STICK», " : "R:\\ (без метки, ";
      EXPECT_NE(g_boxes[0].text.find(disk), std::string::npos) << g_boxes[0].text;
      boxes = boxes.substr(boxes.find('\n') + 1);
    }
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(tree(r.root()), c.emptied ? std::vector<std::string>{} : kUserFiles);
    EXPECT_EQ(readBytes(cmdlineLog()), c.syslinuxExit ? " -ma R:\n" : "<missing>");
    EXPECT_EQ(tree(s.root()), kUserFiles);
  }
  SetEnvironmentVariableW(L"VELKOR_SYSLINUX_EXIT", nullptr);
}

// An install without a version has an empty version list: the button says
// so in one box before anything else, neither the disk's file system asked
// for nor the question, and the disk keeps its files.
TEST_F(ToolUsb, NoVersionInstalledIsSaid) {
  scratchDrive r(L'R');
  ASSERT_TRUE(r.plugged);
  fillWithUserFiles(r.root());
  openUsbTool();
  refreshUsbDriveList();
  ASSERT_EQ(driveOptions(), (std::vector<std::string>{"R=R:\\*"}));
  ASSERT_TRUE(buttonEnabled());
  ASSERT_EQ(mainElement("widget#version").set_html(""), HLDOM_OK);
  ASSERT_FALSE(mainElement("widget#version option"));
  g_volume.fileSystem = L"FAT32";
  g_answers = {IDYES};
  click("button#generateusb");
  EXPECT_EQ(boxTexts(), "[Внимание] Не установлено ни одной версии Velkor.\n");
  EXPECT_TRUE(g_volumeQueries.empty());
  EXPECT_EQ(tree(r.root()), kUserFiles);
  EXPECT_EQ(readBytes(cmdlineLog()), "<missing>");
}

// The question's words about the disk; the loader's configuration on its
// own.
TEST_F(ToolUsb, DiskDescriptionAndLoaderConfiguration) {
  const struct {
    const wchar_t* label;
    unsigned long long bytes;
    const wchar_t* text;
  } descriptions[] = {
      {L"VKSTICK", 2040109466ull, L" (метка «VKSTICK», 1.9 ГБ)"},
      {L"", 8ull << 30, L" (без метки, 8.0 ГБ)"},
      {L"DATA", 127ull << 20, L" (метка «DATA», 127.0 МБ)"},
      {L"Флэшка", 1474560ull, L" (метка «Флэшка», 1.4 МБ)"},
      {L"X", 0, L" (метка «X»)"},
      {L"", 0, L" (без метки)"},
      {L"BIG", 2ull << 40, L" (метка «BIG», 2.0 ТБ)"},
      {L"TINY", 1000, L" (метка «TINY», 1000 Б)"},
  };
  for (const auto& d : descriptions) EXPECT_EQ(usbDriveDescription(d.label, d.bytes), d.text);

  TempFolder folder;
  ASSERT_TRUE(writeSyslinuxCfg(folder.path));
  EXPECT_EQ(readBytes(folder / "syslinux.cfg"), kSyslinuxCfg);
  EXPECT_EQ(listFolder(folder.path), std::vector<std::string>{"syslinux.cfg"});
  // Written again whole.
  ASSERT_TRUE(writeBytes(folder / "syslinux.cfg", std::string(4000, 'x')));
  ASSERT_TRUE(writeSyslinuxCfg(folder.path));
  EXPECT_EQ(readBytes(folder / "syslinux.cfg"), kSyslinuxCfg);
  EXPECT_FALSE(writeSyslinuxCfg(folder / "missing\\"));
}

TEST_F(ToolUsb, Screenshot) {
  scratchDrive r(L'R'), p(L'P');
  ASSERT_TRUE(r.plugged && p.plugged);
  openUsbTool();
  refreshUsbDriveList();
  ASSERT_EQ(driveOptions().size(), 2u);
  click((std::string("table#individualConfigSelect button[mac=\"") + kA + "\"]").c_str());
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
  const screen::Image image = screen::capture(g_mainWindow);
  EXPECT_GT(image.w, 0);
  EXPECT_TRUE(screen::save(image, "tool_boot_usb"));
  const auto faults = toolPageFaults(image, {"widget#USBdisk", "widget#version", "select#configSelect", "table#individualConfigSelect button",
       "button#generateusb", "button#utilityusbboot_info"});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
}
