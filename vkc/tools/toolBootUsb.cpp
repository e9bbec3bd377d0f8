// The boot USB disk tool: the page, the list of removable drives that the
// main window's timer keeps up to date, and the installation on the chosen
// drive (emptied, made bootable by syslinux.exe, then filled with the
// version's packages, the configurations and the loader's configuration).
#include "vkc/tools/toolBootUsb.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwctype>

#include "errorBox.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/tools/toolBootMedia.h"
#include "velkorDirs.h"
#include "win32text.h"
#include "winstream.h"

using htmlayout::dom::element;

uint32_t g_usbDriveMask = 0;
volumeInformationFn g_volumeInformation = GetVolumeInformationW;

namespace {

wideString wideOf(const std::wstring& text) { return wideString(text.begin(), text.end()); }

std::wstring driveRootOf(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }

// The option of one drive: its id is the letter, its text "X:\".
std::string driveOption(char letter) {
  const std::string l(1, letter);
  return "<option id=\"" + l + "\"><div .option>" + l + ":\\</div></option>";
}

std::string group(const char* title, const char* cls) {
  return std::string("<div class=\"bootusb_group ") + cls + "\"><div .bootusb_title><b>" + pageText(title) +
         "</b></div>";
}

// The removable drives C: to Z: as the system has them now.  A: and B:
// never count; the drives from Q: on are kept as well (a 16-bit mask would
// drop them).
uint32_t removableDrives() {
  const DWORD present = GetLogicalDrives() & ~DWORD{3};
  uint32_t removable = 0;
  for (int n = 2; n < 26; ++n) {
    if (!(present & (1u << n))) continue;
    if (GetDriveTypeW(driveRootOf(static_cast<wchar_t>(L'A' + n)).c_str()) == DRIVE_REMOVABLE) removable |= 1u << n;
  }
  return removable;
}

void fatRequiredBox() {
  russianMessageBox(g_mainWindow, L"You should format disk to FAT or FAT32 at first.",
                    L"FAT or FAT32 filesystem required.", MB_OK | MB_ICONERROR);
}

bool isFatName(const wchar_t* name) {
  std::wstring lower;
  for (const wchar_t* c = name; *c; ++c) lower.push_back(static_cast<wchar_t>(std::towlower(*c)));
  return lower == L"fat" || lower == L"fat32";
}

// The shell's delete of everything at the drive root, its progress shown;
// nothing goes to the recycle bin.
bool emptyDrive(const std::wstring& root) {
  wideString all(root.begin(), root.end());
  all.push_back('*');
  const int result = shellOperation(FO_DELETE, all, wideString(), FOF_NOCONFIRMATION);
  if (result != 0) reportInternalError(result);
  return result == 0;
}

// The internal-error report of a quiet step; always false.
bool quietFailure(int code) {
  reportInternalError(code);
  return false;
}

}  // namespace

std::string buildUsbInstallPage() {
  std::string html = "<div .utility_header>" + pageText("Установка Velkor на USB-диск") + "</div>";
  html += "<div .utility_contents>";
  html += "<p .bootusb_intro>" +
          pageText("Эта утилита установит Velkor на USB флэш-диск.\nВНИМАНИЕ! ВСЕ ДАННЫЕ НА ДИСКЕ БУДУТ УДАЛЕНЫ!") +
          "</p>";
  html += "<div .bootusb_row>";
  html += group("Диск", "bootusb_disks") +
          "<widget type=\"select\" id=\"USBdisk\" class=\"utilities_select\" style=\"height:100px\"></widget></div>";
  html += group("Версия Velkor", "bootusb_versions") +
          "<widget type=\"select\" id=\"version\" class=\"utilities_select\" style=\"height:100px\">" +
          buildVersionOptions() + "</widget></div>";
  html += "</div>";
  html += group("Дополнительные файлы", "bootusb_files");
  html += "<div id=\"divConfigSelect\" class=\"radio_list\">" + pageText("Конфигурация по умолчанию:") +
          "<br><select id=\"configSelect\">" + buildTerminalOptions("BB.BB.BB.BB.BB.BB", false) + "</select></div>";
  html += "<div id=\"divIndividualConfigSelect\" class=\"radio_list\">" + pageText("Индивидуальные конфигурации:") +
          "<table id=\"individualConfigSelect\" class=\"checks_table\">" + buildIndividualConfigRows() +
          "</table></div>";
  html += "</div>";
  html += "<div .div_h><button id=\"generateusb\" class=\"command savebutton\" disabled>" +
          pageText("Установить Velkor на USB-диск") + "</button><button id=\"utilityusbboot_info\" "
          "class=\"command helpbutton\">" + pageText("Инструкция") + "</button></div>";
  return html + "</div>";
}

void resetUsbDriveMask() { g_usbDriveMask = 0; }

void refreshUsbDriveList() {
  if (!g_toolsMode || g_currentTool != 1) return;
  const uint32_t drives = removableDrives();
  if (drives == g_usbDriveMask) return;
  element list = mainElement("widget#USBdisk");
  if (!list) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  // The drive the user chose stays chosen while it is plugged in: a stick
  // plugged in later must not move the choice to another letter.
  wchar_t chosen = 0;
  if (!selectedUsbDrive(element::root_element(g_mainWindow), chosen)) chosen = 0;
  std::string options;
  char keep = 0, first = 0;
  for (int n = 2; n < 26; ++n) {
    if (!(drives & (1u << n))) continue;
    const char letter = static_cast<char>('A' + n);
    options += driveOption(letter);
    if (!first) first = letter;
    if (chosen == static_cast<wchar_t>(letter)) keep = letter;
  }
  list.set_html(options);
  if (const char mark = keep ? keep : first) {
    const std::string selector = std::string("option[id=\"") + mark + "\"]";
    if (element option = list.find_first(selector.c_str())) option.set_state(STATE_CHECKED, 0, true);
  }
  list.update(true);
  setElementStateBySelector("button#generateusb", drives ? 0 : STATE_DISABLED, drives ? STATE_DISABLED : 0);
  g_usbDriveMask = drives;
}

bool selectedUsbDrive(const element& root, wchar_t& letter) {
  const element list = root ? root.find_first("widget#USBdisk") : element();
  const element current = list ? list.find_first("option:current") : element();
  if (!current) return false;
  const std::u16string id = current.get_attribute("id");
  if (id.empty()) return false;
  letter = static_cast<wchar_t>(id[0]);
  return true;
}

bool runSyslinux(wchar_t letter) {
  const wideString program = g_velkorDirs.bin() + wideOf("syslinux.exe");
  std::wstring commandLine = L" -ma ";
  commandLine += letter;
  commandLine += L':';
  DWORD exitCode = 1;
  const int ran = runAndWait(wptr(program), wideOf(commandLine), exitCode);
  if (ran == 0) return quietFailure(static_cast<int>(GetLastError()));
  return ran == 1 && exitCode == 0;
}

bool writeSyslinuxCfg(const wideString& driveRoot) {
  win::streamOutFile file;
  if (!file.open((driveRoot + wideOf("syslinux.cfg")).c_str())) return false;
  static const char* const kLines[] = {
      "default velkor",
      "label velkor",
      "  kernel packages\\kernel",
      "  append root=/dev/ram0 ramdisk_blocksize=4096 ramdisk_size=8192 memtest=1 vkboot=usb1 quiet "
      "initrd=packages\\initrd",
      "label memtest",
      "  kernel packages\\memtest",
  };
  for (const char* line : kLines)
    if (file.printf("%s\n", line) <= 0) return false;
  return file.commit();
}

std::wstring usbDriveDescription(const std::wstring& label, unsigned long long bytes) {
  std::wstring text = label.empty() ? L" (без метки" : L" (метка «" + label + L"»";
  if (bytes) {
    static const struct {
      unsigned long long unit;
      const wchar_t* name;
    } kUnits[] = {{1ull << 40, L"ТБ"}, {1ull << 30, L"ГБ"}, {1ull << 20, L"МБ"}, {1ull << 10, L"КБ"}};
    wchar_t size[32];
    std::swprintf(size, 32, L"%llu Б", bytes);
    for (const auto& u : kUnits)
      if (bytes >= u.unit) {
        std::swprintf(size, 32, L"%.1f %ls", static_cast<double>(bytes) / static_cast<double>(u.unit), u.name);
        break;
      }
    text += L", ";
    text += size;
  }
  return text + L")";
}

void installOnUsbDisk() {
  wideString versionFolder;
  if (!selectedVersionFolder(g_velkorDirs.tftpRoot(), versionFolder)) return;
  wchar_t letter = 0;
  if (!selectedUsbDrive(element::root_element(g_mainWindow), letter)) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  const std::wstring root = driveRootOf(letter);
  const wideString mediaRoot = wideOf(root);

  // A disk whose file system cannot even be read (a stick never formatted)
  // needs the same formatting as one of another file system: the user is
  // told so rather than left without an answer.
  wchar_t label[MAX_PATH + 1] = L"";
  wchar_t fileSystem[MAX_PATH + 1] = L"";
  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (!g_volumeInformation(root.c_str(), label, MAX_PATH + 1, &serial, &maxComponent, &flags, fileSystem,
                           MAX_PATH + 1) ||
      !isFatName(fileSystem)) {
    fatRequiredBox();
    return;
  }

  // The question names the disk by its label and size as well: a letter
  // alone does not tell two sticks apart.
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) total.QuadPart = 0;
  // A FAT volume made without a label carries "NO NAME" in its boot sector.
  std::wstring name = label;
  while (!name.empty() && name.back() == L' ') name.pop_back();
  if (name == L"NO NAME") name.clear();
  const std::wstring question = L"При установке Velkor ВСЕ данные на диске " + root +
                                usbDriveDescription(name, total.QuadPart) + L" будут удалены. Вы к этому готовы?";
  if (russianMessageBox(g_mainWindow, question.c_str(), L"WARNING!", MB_YESNOCANCEL | MB_ICONSTOP) != IDYES) return;

  if (!emptyDrive(root)) return;
  if (!runSyslinux(letter)) {
    russianMessageBox(g_mainWindow,
                      L"Ошибка при установке. Возможно, недостаточно прав. Для работы вы должны иметь права "
                      L"локального Администратора.",
                      L"Error", MB_OK | MB_ICONERROR);
    return;
  }
  if (!copyPackagesToMedia(versionFolder, mediaRoot)) return;
  for (const char* folder : {"configs", "graphic"})
    if (!CreateDirectoryW(wptr(mediaRoot + wideOf(folder)), nullptr)) {
      quietFailure(static_cast<int>(GetLastError()));
      return;
    }
  if (!copyConfigsToMedia(mediaRoot)) return;
  if (!writeSyslinuxCfg(mediaRoot)) {
    quietFailure(ERROR_WRITE_FAULT);
    return;
  }
  russianMessageBox(g_mainWindow,
                    L"Velkor установлена на USB-диск. Вы можете менять настройки сети и редактировать файл "
                    L"конфигурации прямо с терминала, нажав Del время загрузки.",
                    L"Сделано!", MB_OK | MB_ICONINFORMATION);
}
