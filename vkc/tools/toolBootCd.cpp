// The boot CD tool: the page and the image.  The CD tree is assembled in
// the user's temporary folder and handed to mkisofs.exe of the Bin folder.

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <strings.h>

#include "fileChooser.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/tools/toolBootMedia.h"
#include "velkorDirs.h"
#include "win32text.h"
#include "winstream.h"

using htmlayout::dom::element;

namespace {

// ---- the page ----------------------------------------------------------------------------

std::string radio(const char* id, const char* name, const char* value, bool checked, const char* label) {
  // Only the label goes through pageText; id, name and value enter the markup as they are, so they
  // must hold no quotes. Buttons sharing a name form one choice, and the id is what the writers
  // below look up with mainElement.
  return std::string("<div .bootcd_radio><button type=\"radio\" id=\"") + id + "\" name=\"" + name + "\" value=\"" +
         value + "\"" + (checked ? " checked" : "") + ">" + pageText(label) + "</button></div>";
}

std::string addressRow(const char* div, const char* id, const char* label, const char* filter, const char* value) {
  // The row starts disabled twice over, by the class on the div and by the attribute on the input,
  // which agrees with the DHCP choice being checked when the page is built.
  return std::string("<div id=\"") + div + "\" class=\"radio_list disabled\"><span .bootcd_label>" + pageText(label) +
         "</span><input type=\"text\" id=\"" + id + "\" class=\"bootcd_field\" filter=\"" + filter + "\" value=\"" +
         value + "\" disabled /></div>";
}

std::string group(const char* title) {
  // Leaves the outer div open: the caller adds the rows and must then close it with one more
  // </div>, or the next group ends up nested in this one.
  return std::string("<div .bootcd_group><div .bootcd_title><b>") + pageText(title) + "</b></div>";
}

// ---- the CD tree ---------------------------------------------------------------------------

std::string fieldText(const element& e) { return htmlayout::utf8(e.get_value()); }

// For mistakes the user can correct; states the page should never be in go to reportInternalError
// instead.
void errorBox(const wchar_t* text) { russianMessageBox(g_mainWindow, text, L"Error", MB_OK | MB_ICONERROR); }

// One line "key = value" of initrd.vkc (CR LF through the text mode).
bool writeSetting(win::streamOutFile& file, const char* key, const std::string& value) {
  // The value is written unescaped, so a line end inside it would start another setting. Typed
  // text has to pass initrdValueReadsBack before it gets here.
  return file.printf("%s = %s\n", key, value.c_str()) > 0;
}

bool writeIsolinuxCfg(const wideString& tree) {
  win::streamOutFile file;
  if (!file.open((tree + wideOf("boot\\isolinux.cfg")).c_str())) return false;
  static const char* const kLines[] = {
      "default velkor",
      "label velkor",
      "  kernel KERNEL",
      "  append root=/dev/ram0 ramdisk_blocksize=4096 ramdisk_size=8192 memtest=1 vkboot=cdrom quiet initrd=INITRD",
      "label memtest",
      "  kernel MEMTEST",
      "label local",
      "  localboot 0",
  };
  // Each line is passed as an argument and not as the format, so a percent sign added to the table
  // would be written literally.
  for (const char* line : kLines)
    if (file.printf("%s\n", line) <= 0) return false;
  return file.commit();
}

// The current option of a select of the main page; none is an internal
// error.
element currentOption(const char* select) {
  // A missing select and a select without a current option both give an empty element, and the
  // error is reported here, so a caller may simply stop on it.
  element list = mainElement(select);
  element option = list ? list.find_first("option:current") : element();
  if (!option) reportInternalError(ERROR_NOT_FOUND);
  return option;
}

bool wifiChosen(bool& wifi) {
  element medium = currentOption("select#networkMedia");
  if (!medium) return false;
  // Compares the option's visible text, not a value attribute, so these strings must match the
  // captions buildBootCdPage writes. Case is ignored: "WiFi Wireless" on the page matches "wifi
  // wireless" here. The output is set only when the result is true.
  const std::string text = medium.text();
  if (strcasecmp(text.c_str(), "Ethernet") == 0) {
    wifi = false;
    return true;
  }
  if (strcasecmp(text.c_str(), "wifi wireless") == 0) {
    wifi = true;
    return true;
  }
  reportInternalError(ERROR_INVALID_DATA);
  return false;
}

// The SSID is checked with the addresses, before anything is written: a
// text the terminal would read back otherwise (a line end in pasted text
// would even add settings of its own) is refused.
bool ssidAcceptable() {
  bool wifi = false;
  if (!wifiChosen(wifi) || !wifi) return true;  // the medium's own step reports
  element ssid = mainElement("input#SSID");
  // A missing field passes here because writeNetworkMedia looks it up again and reports
  // ERROR_NOT_FOUND.
  if (!ssid) return true;
  if (initrdValueReadsBack("wifi_ssid", fieldText(ssid))) return true;
  errorBox(L"SSID: incorrect.");
  return false;
}

bool writeClientIPSettings(win::streamOutFile& file) {
  // With DHCP checked, a single clientIP line holding an asterisk is written and the address
  // fields are not read at all, so whatever they hold cannot stop the image.
  element dhcp = mainElement("button#radioIPdhcp");
  if (dhcp && dhcp.get_state(STATE_CHECKED)) {
    if (!ssidAcceptable()) return false;
    return writeSetting(file, "clientIP", "*");
  }
  // The order matters: the checks below take the terminal address from index 0 and the mask from
  // index 1. A new address belongs after those two.
  struct address {
    const char* selector;
    const char* key;
    const wchar_t* error;
    uint32_t value;
  } addresses[] = {
      {"input#clientIP", "clientIP", L"IP терминала: incorrect.", 0},
      {"input#netmask", "netmask", L"Маска подсети: incorrect.", 0},
      {"input#routerIP", "routerIP", L"Основной шлюз: incorrect.", 0},
      {"input#nameserverIP", "nameserverIP", L"Сервер DNS: incorrect.", 0},
      {"input#tftpIP", "tftpIP", L"Сервер TFTP: incorrect.", 0},
  };
  // All the fields are read before the first line is written, and the first unreadable one stops
  // the image with its own message.
  for (address& a : addresses)
    if (!readInputIP(a.selector, a.value)) {
      errorBox(a.error);
      return false;
    }
  element prefixField = mainElement("input#tftpPrefix");
  const std::string prefix = prefixField ? fieldText(prefixField) : std::string();
  // The limit counts bytes of the UTF-8 text, so 127 bytes pass and 128 are refused. A missing
  // field is refused with the same message as a bad one.
  if (!prefixField || prefix.size() > 127 || !initrdValueReadsBack("tftpPrefix", prefix)) {
    errorBox(L"Префикс TFTP: incorrect.");
    return false;
  }
  if (addresses[0].value == 0) {
    errorBox(L"Нужно указать обязательный параметр \"IP терминала\".");
    return false;
  }
  if (!ssidAcceptable()) return false;
  // With the terminal address filled in and the other fields left as the page sets them, only
  // clientIP and netmask are written: the gateway, DNS and TFTP addresses are zero and are
  // skipped.
  for (const address& a : addresses) {
    // The terminal address and the mask always; the others when given.
    if (a.value == 0 && &a != &addresses[0] && &a != &addresses[1]) continue;
    if (!writeSetting(file, a.key, ipToText(a.value))) return false;
  }
  if (!prefix.empty() && !writeSetting(file, "tftpPrefix", prefix)) return false;
  return true;
}

bool writeConfigSource(win::streamOutFile& file, const wideString& tree) {
  // Anything but a checked "write to CD" button means the network, a missing button included. The
  // local choice also copies the configurations, and a failed copy fails the whole settings step.
  element local = mainElement("button#radioConfigCD");
  if (local && local.get_state(STATE_CHECKED)) {
    if (!writeSetting(file, "config", "local")) return false;
    return copyConfigsToMedia(tree);
  }
  return writeSetting(file, "config", "network");
}

bool writeNetworkMedia(win::streamOutFile& file) {
  bool wifi = false;
  if (!wifiChosen(wifi)) return false;
  // Ethernet adds no line at all; only WiFi writes netmedia and its two companions.
  if (!wifi) return true;
  element ssid = mainElement("input#SSID");
  element channel = currentOption("select#channel");
  if (!ssid || !channel) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  // The SSID is not checked again here: writeClientIPSettings has already done so through
  // ssidAcceptable, so it must run before this function. The chain stops at the first line that
  // fails.
  return writeSetting(file, "netmedia", "wifi") && writeSetting(file, "wifi_ssid", fieldText(ssid)) &&
         writeSetting(file, "wifi_channel", channel.text());
}

bool fail(int code = 0) {
  // Without a code it takes GetLastError, so it must be called directly after the failed call,
  // before another one can replace the error. The constant false lets callers write "return
  // fail()".
  reportInternalError(code ? code : static_cast<int>(GetLastError()));
  return false;
}

// The image file the user chooses; false on Cancel.
bool chooseImageFile(wideString& path) {
  unsigned short name[256];
  copyDefaultIsoName(name);
  wchar_t buffer[256] = {};
  // Stops at 255 characters, and the buffer starts zeroed, so the suggested name is terminated
  // whatever its length.
  for (int i = 0; i < 255 && name[i]; ++i) buffer[i] = static_cast<wchar_t>(name[i]);
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = g_mainWindow;
  request.lpstrFile = buffer;
  request.nMaxFile = 256;
  // The filter is a list of null-separated pairs ended by an extra null; the literal's own
  // terminator supplies that last one.
  request.lpstrFilter = L"CD Image File (*.iso)\0*.iso\0";
  request.lpstrTitle = L"Сохранение образа компакт-диска";
  request.lpstrDefExt = L"iso";
  // OFN_NOCHANGEDIR keeps the dialog from moving the program's current folder, and the overwrite
  // prompt gets the user's consent before generateBootCd deletes the chosen file.
  request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!g_saveFileChooser(&request)) return false;
  buffer[255] = 0;
  path.clear();
  for (const wchar_t* c = buffer; *c; ++c) path.push_back(static_cast<unsigned short>(*c));
  return true;
}

// An image is there only when the file was made and holds something: an
// image maker may end with 0 and have written elsewhere.
bool imageWritten(const wideString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wptr(path), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  // Both halves of the size count: a file of exactly 4 GiB has a low half of 0 and a high half of
  // 1.
  return data.nFileSizeHigh != 0 || data.nFileSizeLow != 0;
}

}  // namespace

std::string buildBootCdPage() {
  // The ids and option captions below are the contract with the functions above, which find their
  // fields by selector when the image is made. Renaming one here means renaming it there too.
  std::string html = "<div .utility_header>" + pageText("Генератор образов компакт-дисков Velkor ") + "</div>";
  html += "<div .utility_contents id=\"bootcd_page\">";
  html += "<p .bootcd_intro>" +
          pageText("Эта утилита сформирует для вас образ загрузочного компакт-диска терминала Velkor. Записать "
                   "образ на диск вы сможете любой программой, записывающей компакт-диски. ") +
          "</p>";

  html += group("Параметры IP");
  html += radio("radioIPdhcp", "radioIP", "dhcpIP", true, "Получать от DHCP-сервера");
  html += radio("radioIPcd", "radioIP", "cdIP", false, "Записать на CD:");
  html += addressRow("divClientIP", "clientIP", "IP терминала:", "0~9.", "0.0.0.0");
  html += addressRow("divNetmask", "netmask", "Маска подсети:", "0~9.", "255.255.255.0");
  html += addressRow("divRouterIP", "routerIP", "Основной шлюз:", "0~9.", "0.0.0.0");
  html += addressRow("divNameserverIP", "nameserverIP", "Сервер DNS:", "0~9.", "0.0.0.0");
  html += addressRow("divTftpIP", "tftpIP", "Сервер TFTP:", "0~9.", "0.0.0.0");
  html += addressRow("divTftpPrefix", "tftpPrefix", "Префикс TFTP:", "0~9.\\A~Za~z", "");
  html += "</div>";

  html += group("Версия Velkor");
  html += "<widget type=\"select\" id=\"version\" size=\"4\" class=\"utilities_select\">" + buildVersionOptions() +
          "</widget></div>";

  html += group("Конфигурационный файл терминала");
  html += radio("radioConfigDownload", "radioConfig", "downloadConfig", true, "Скачать с TFTP-сервера");
  html += radio("radioConfigCD", "radioConfig", "cdConfig", false, "Записать на CD:");
  html += "<div id=\"divConfigSelect\" class=\"radio_list\"><span .bootcd_label>" +
          pageText("Конфигурация по умолчанию:") + "</span><select id=\"configSelect\" disabled>" +
          buildTerminalOptions("CD.CD.CD.CD.CD.CD", false) + "</select></div>";
  html += "<div id=\"divIndividualConfigSelect\" class=\"radio_list\"><span .bootcd_label>" +
          pageText("Индивидуальные конфигурации:") +
          "</span><table id=\"individualConfigSelect\" class=\"checks_table bootcd_checks\" disabled>" +
          buildIndividualConfigRows() + "</table></div>";
  html += "</div>";

  html += group("Сеть");
  // One option is preselected so that currentOption finds a current one even if the user never
  // touches the list.
  html += "<div .bootcd_row><select id=\"networkMedia\"><option selected>Ethernet</option>"
          "<option>WiFi Wireless</option></select></div>";
  html += "<div id=\"divSSID\" class=\"radio_list disabled\"><span .bootcd_label>SSID:</span>"
          "<input type=\"text\" id=\"SSID\" class=\"bootcd_field\" filter=\"0~9a~zA~Z\" value=\"default\" disabled />"
          "</div>";
  html += "<div id=\"divChannel\" class=\"radio_list disabled\"><span .bootcd_label>Channel:</span>"
          "<select id=\"channel\" disabled>";
  // Channels 1 to 9 with 6 preselected; the option's text itself becomes the wifi_channel value.
  for (int c = 1; c <= 9; ++c)
    html += std::string("<option") + (c == 6 ? " selected" : "") + ">" + std::to_string(c) + "</option>";
  html += "</select></div></div>";

  html += "<div .div_h .bootcd_buttons><button id=\"generatecd\" class=\"command savebutton\">" +
          pageText("Сформировать образ компакт-диска") +
          "</button><button id=\"utilitycdboot_info\" class=\"command helpbutton\">" + pageText("Инструкция") +
          "</button></div>";
  return html + "</div>";
}

bool generateBootCd() {
  // 2. The version's folder, before anything is made: without a version
  // there is nothing to make a CD of, and the last image's work folder
  // stays as it was.
  wideString versionFolder;
  if (!selectedVersionFolder(g_velkorDirs.tftpRoot(), versionFolder)) return false;

  // 1. The work folder, made anew.
  wchar_t temp[257] = {};
  const DWORD tempLength = GetTempPathW(257, temp);
  // On success the length excludes the terminator, while a result above 256 is the size that would
  // have been needed, with no usable path in the buffer.
  if (tempLength == 0 || tempLength > 256) return fail();
  wideString work;
  for (const wchar_t* c = temp; *c; ++c) work.push_back(static_cast<unsigned short>(*c));
  work += wideOf("velkor_iso_generator");
  // The result is not checked here. If an earlier boot folder survives the deletion, creating it
  // again below fails and the run ends there, so old contents are not mixed into the new image.
  shellOperation(FO_DELETE, work, wideString(), FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI);
  CreateDirectoryW(wptr(work), nullptr);
  // Ends in a backslash so that names can be appended directly; the folder calls above use the
  // path without it.
  const wideString tree = work + wideOf("\\");

  // 3. The boot loader; 4. the version's packages.
  if (!CreateDirectoryW(wptr(tree + wideOf("boot")), nullptr)) return fail();
  // The copy drops the version number from the name, because the -b option of the command below
  // asks for boot/isolinux.bin.
  if (!CopyFileW(wptr(g_velkorDirs.bin() + wideOf("isolinux49.bin")), wptr(tree + wideOf("boot\\isolinux.bin")), TRUE))
    return fail();
  if (!copyPackagesToMedia(versionFolder, tree)) return false;

  // 5. The boot loader's configuration; 6.-10. the terminal's settings.
  if (!writeIsolinuxCfg(tree)) return fail();
  if (!CreateDirectoryW(wptr(tree + wideOf("configs")), nullptr)) return fail();
  {
    win::streamOutFile settings;
    if (!settings.open((tree + wideOf("configs\\initrd.vkc")).c_str())) return false;
    // This step comes first because it also checks the SSID that writeNetworkMedia writes later.
    // Each step tells the user or reports its own error, so a plain false is enough here.
    if (!writeClientIPSettings(settings)) return false;
    if (!writeConfigSource(settings, tree)) return false;
    if (!writeNetworkMedia(settings)) return false;
    if (!settings.commit()) return false;
  }
  if (!CreateDirectoryW(wptr(tree + wideOf("graphic")), nullptr)) return fail();

  // 11.-13. The image.
  wideString image;
  // Asked only once the tree is complete, so earlier failures never bother the user with a file
  // dialog. Cancel ends the run without a message and leaves the work folder in place.
  if (!chooseImageFile(image)) return false;
  // Removes an earlier image of that name, so that imageWritten does not take it for the result of
  // this run.
  DeleteFileW(wptr(image));
  // The root ends in a backslash, and a backslash before the closing quote
  // would escape it: doubled, it reaches the program as one.
  const wideString command = wideOf("\"") + g_velkorDirs.bin() + wideOf("mkisofs.exe\" -o \"") + image +
                             wideOf("\" -b boot/isolinux.bin -c boot/boot.cat -p Velkor -publisher Velkor -V \"Velkor "
                                    "Boot CD\" -force-uppercase -full-iso9660-filenames -allow-multidot -no-emul-boot "
                                    "-boot-load-size 4 -boot-info-table -quiet \"") +
                             tree + wideOf("\\\"");
  // Starts as a failure, so an exit code that was never filled in cannot pass for success.
  DWORD exitCode = 1;
  // A command of 10240 characters or more is not started at all; ran is then false and the user
  // gets the general error box below.
  const bool ran = command.size() < 10240 && runAndWait(nullptr, command, exitCode) == 1;

  // 14. The outcome.
  if (ran && exitCode == 0 && imageWritten(image)) {
    std::wstring text = L"Образ компакт-диска сформирован и записан в файл:\r\n\r\n" +
                        std::wstring(image.begin(), image.end()) +
                        L"\r\n\r\nОсталось записать его на диск. Вы можете воспользоваться любой программой, "
                        L"записывающей компакт-диски. Не забудьте, что записывать на диск его следует именно как "
                        L"ОБРАЗ диска (для Nero: File > Open > выбрать файл с образом, для Nero Express выбрать "
                        L"\"Disc Image or Saved Project\").";
    if (text.size() > 1023) text.resize(1023);
    russianMessageBox(g_mainWindow, text.c_str(), L"Образ сформирован", MB_OK | MB_ICONINFORMATION);
    return true;
  }
  errorBox(
      L"Ошибка при формировании образа. Возможно, программа не смогла создать файл в указанном месте из-за "
      L"отсутствия прав на запись.");
  return false;
}
