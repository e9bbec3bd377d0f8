// The add-terminal and find-terminal dialogs: the same three fields (MAC,
// IP, host) read with one validation; adding has a comment, a version and
// the ARP lookup besides.
#include <cstring>

#include "arpTable.h"
#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "vkc/dialogs/dialogs.h"
#include "vkc/page/mainState.h"
#include "misc.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/page/versionSelect.h"
#include "vkc/store/versionSpecs.h"
#include "vkc/links/vkcMessages.h"

namespace {

// The two dialogs share their window and their result.
dialogModule s_addFind{L"VKCenterAddTerminal", "addFindTerminal.cpp"};
// Used by the find dialog alone: makeSetup picks the module by its flag, and findTerminalDialog
// registers this one before it runs the window.
dialogModule s_findOnly{L"VKCenterFindTerminal", "addFindTerminal.cpp"};
// Both entry points set it to the current terminal before the window opens, the handlers change
// it, and it is returned after the modal run. It is a borrowed pointer: nothing here deletes the
// record it names.
terminalRecord* s_result = nullptr;

// The casts rely on wchar_t being 16 bits wide, as it is on Windows, so the UTF-16 strings pass
// through without a copy.
int dialogBox(HWND owner, const std::u16string& text, const char* captionUtf8, UINT type) {
  const std::u16string caption = htmlayout::utf16(captionUtf8);
  return russianMessageBox(owner, reinterpret_cast<const wchar_t*>(text.c_str()),
                           reinterpret_cast<const wchar_t*>(caption.c_str()), type);
}

// One labelled input (the label's id is the input's and "_label"); its
// first value comes from data and is escaped.
std::string field(const char* label, const char* id, int maxLength, const char* filter, const std::string& value) {
  // The row's div is left open on purpose: the caller closes it, which lets the MAC row take the
  // ARP command beside its input. Only the value is escaped; label, id and filter go in as they
  // are and must be plain markup-safe text.
  return std::string("<div style=\"flow:horizontal\"><b id=\"") + id + "_label\">" + label +
         "</b><input type=\"text\" id=\"" + id +
         "\" novalue=\" \" size=20 maxlength=" + std::to_string(maxLength) + " filter=\"" + filter + "\" value=\"" +
         escapeHtmlText(value) + "\">";
}

std::string pageBody(bool add) {
  const terminalRecord* r = g_currentTerminal;
  std::string mac, ip, host;
  if (r) {
    // A MAC or IP that fails its check leaves the field blank, so a terminal without an address
    // does not open with a value that the field check would then refuse.
    if (validMAC(r->info.mac)) mac = macString(r->info.mac);
    if (isValidIP(r->info.ip)) ip = ipToText(r->info.ip);
    host = r->info.host;
  }
  std::string body = field("MAC:", "MACValue", 17, "0~9a~fA~F:", mac);
  body += add ? "<div id=\"addARP\" align=\"right\" class=\"command noimage\">ARP</div></div>\n" : "</div><br>\n";
  body += field("IP:", "IPValue", 15, "0~9.", ip) + "</div><br>\n";
  body += field("Host:", "hostValue", 16, "0~9a~zA~Z._-", host) + "</div><br>\n";
  if (add) {
    // Starts empty; the window's onCreate puts the current terminal's comment in once the page
    // exists.
    body += field("Comment:", "commentValue", 64, pageText("0~9a~zA~Z._- а~яА~Я").c_str(), "") + "</div><br>\n";
    body += "<div style=\"flow:horizontal\"><b id=\"options_version_label\">" + pageText("Версия:") + "</b>" +
            versionSelectHtml("options_version", defaultSpec) + "</div><br>\n";
  }
  body += "<div style=\"flow:horizontal; margin-top:5px\">";
  if (add)
    body += "<button class=\"command savebutton\" id=\"addTerminal_ok\">" + pageText("Сохранить") +
            "</button><button class=\"command cancelbutton\" id=\"addTerminal_cancel\">" + pageText("Отмена") + "</button>";
  else
    body += "<button class=\"command findbutton\" id=\"findTerminal_ok\">" + pageText("Найти") +
            "</button><button class=\"command cancelbutton\" id=\"findTerminal_cancel\">" + pageText("Отмена") + "</button>";
  return body + "</div>\n";
}

htmlayout::dom::element input(HWND window, const char* selector) {
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  return root ? root.find_first(selector) : htmlayout::dom::element();
}

std::string inputText(const htmlayout::dom::element& e) {
  std::string text = htmlayout::utf8(e.get_value());
  // An input shows its novalue text while empty; that is no value.
  if (text == " ") text.clear();
  return text;
}

// What the three fields (and the comment) say, or none after the box that
// lists every wrong field.
terminalRecord* readTerminalFields(HWND window, bool* macOrIPGiven = nullptr) {
  htmlayout::dom::element macInput = input(window, "input#MACValue");
  htmlayout::dom::element ipInput = input(window, "input#IPValue");
  htmlayout::dom::element hostInput = input(window, "input#hostValue");
  // The find page has no comment input, so this one may be missing and is left out of the check
  // below.
  htmlayout::dom::element commentInput = input(window, "input#commentValue");
  if (!macInput || !ipInput || !hostInput) return nullptr;

  std::string errors;
  // Zeros stand for "not given": an empty field leaves them in the record, and validMAC later
  // tells such a record from one with a MAC.
  unsigned char mac[6] = {};
  unsigned address = 0;
  bool given = false;
  const std::string macValue = inputText(macInput);
  if (!macValue.empty()) {
    given = true;
    MAC parsed;
    if (!parsed.load(macValue.c_str(), ':', true))
      errors += "Неверный формат поля MAC.\n";
    else if (!validMAC(parsed.b))
      errors += "Указан неверный MAC - 00:00:00:00:00:00, ff:ff:ff:ff:ff:ff, 44:44:44:44:44:44.\n";
    else
      std::memcpy(mac, parsed.b, 6);
  }
  const std::string ipValue = inputText(ipInput);
  if (!ipValue.empty()) {
    given = true;
    unsigned parsed = 0;
    // The parser reports where it stopped; anything left after the address makes the field a
    // format error, even when the part before it parsed.
    const char* end = nullptr;
    if (!::ip(ipValue.c_str(), &parsed, &end) || *end)
      errors += "Неверный формат поля IP.\n";
    else if (!isValidIP(parsed))
      errors += "Указан неверный IP - 0, 0xffffffff.\n";
    else
      address = parsed;
  }
  const std::string host = inputText(hostInput);
  // A host alone is enough. With "pc1" in the host field and the others empty, the record gets
  // address 0 and a zero MAC; with all three empty this line adds the error.
  if (host.empty() && !given) errors += "Не указаны параметры.\n";
  if (macOrIPGiven) *macOrIPGiven = given;
  if (!errors.empty()) {
    dialogBox(window, htmlayout::utf16(errors), "Ошибка", MB_OK);
    return nullptr;
  }
  // The caller owns the new record and must delete it or hand it to the terminal list.
  auto* record = new terminalRecord(address, mac, host.c_str());
  if (commentInput) {
    setTerminalComment(record, commentInput.get_value());
  }
  return record;
}

void findTerminalByFields(HWND window) {
  // Only a search key: it is deleted after the lookup and never enters the list.
  terminalRecord* key = readTerminalFields(window);
  if (!key) return;
  terminalRecord* found = nullptr;
  findTerminal(key->info, &found);
  delete key;
  // A failed search stores null here, replacing the terminal the dialog started with. Wrong fields
  // return earlier and leave the result alone. The window stays open either way, so the user can
  // search again.
  s_result = found;
  if (found)
    SendMessageW(g_mainWindow, WM_SELECT_TERMINAL, 0, reinterpret_cast<LPARAM>(found));
  else
    dialogBox(window, htmlayout::utf16("Терминал с заданными параметрами не найден"), "Внимание", MB_OK);
}

void addTerminalFromFields(HWND window) {
  terminalRecord* record = readTerminalFields(window);
  if (!record) return;
  // The shared field check accepts an IP or host alone, but a new terminal needs a MAC, so it is
  // tested again here.
  if (!validMAC(record->info.mac)) {
    delete record;
    dialogBox(window, htmlayout::utf16("Не указано или некорректно указано поле MAC"), "Ошибка", MB_OK);
    return;
  }
  const versionSpec* spec = nullptr;
  if (readVersionSelect(window, &spec)) {
    record->spec = spec;
    if (spec) {
      std::strncpy(record->info.version, spec->name, sizeof record->info.version - 1);
      // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
      // hand.
      record->info.version[sizeof record->info.version - 1] = 0;
    } else {
      record->info.version[0] = 0;
    }
  }
  // Runs before the question, and returns with the window still open so that the fields can be
  // corrected.
  if (findTerminalAny(record->info)) {
    delete record;
    dialogBox(window,
              htmlayout::utf16("В списке уже есть терминал, параметры которого совпадают хотя бы с одним из указанных "
                               "параметров"),
              "Ошибка", MB_OK);
    return;
  }
  std::u16string question = htmlayout::utf16("Создать терминал с параметрами:\n MAC: " + macString(record->info.mac) +
                                             "\n IP: " + ipToText(record->info.ip) + "\n Host: " + record->info.host +
                                             "\n Version: " + record->info.version + "\n Comment: ");
  question += terminalComment(record);
  question += u"\n?";
  if (dialogBox(window, question, "Внимание", MB_YESNO) == IDYES) {
    // The terminal joins the list only when its folder was written: one
    // that lives in memory alone would be gone at the next start.
    if (saveTerminal(record) && insertTerminal(record)) {
      s_result = record;
      // The list holds the record now; clearing the pointer turns the delete below into a no-op.
      // After a No or a failed save the record is deleted, the window still closes, and the result
      // remains the terminal that was current at the start.
      record = nullptr;
    }
  }
  delete record;
  DestroyWindow(window);
}

// Fills one address from the other. A valid MAC wins and its IP replaces whatever the IP field
// held; otherwise the IP looks up the MAC. With a host alone, or when the table has no match, the
// fields stay as they are.
void fillFromARP(HWND window) {
  terminalRecord* record = readTerminalFields(window);
  if (!record) return;
  if (validMAC(record->info.mac)) {
    unsigned address = 0;
    if (arpFindIPByMAC(&address, record->info.mac))
      input(window, "input#IPValue").set_value(htmlayout::utf16(ipToText(address)));
  } else if (record->info.ip) {
    unsigned char mac[6];
    if (arpFindMACByIP(record->info.ip, mac)) input(window, "input#MACValue").set_value(htmlayout::utf16(macString(mac)));
  }
  delete record;
}

// Makes the dialog return null, which differs from leaving the starting terminal as the result.
void closeWithoutResult(HWND window) {
  s_result = nullptr;
  DestroyWindow(window);
}

dialogSetup makeSetup(bool add) {
  dialogSetup setup;
  setup.module = add ? &s_addFind : &s_findOnly;
  setup.functionName = add ? "addTerminalDialog" : "findTerminalDialog";
  setup.title = htmlayout::utf16(add ? "Добавить терминал" : "Найти терминал");
  setup.style = add ? 0x80CA0000 : 0x80CE0000;
  // The add dialog's MAC line holds the ARP command beside the field.
  setup.width = add ? 280 : 250;
  setup.height = add ? 260 : 200;
  setup.offsetX = add ? -140 : -125;
  setup.offsetY = add ? -130 : -100;
  // The flag is captured by value because the callbacks run after makeSetup has returned; a
  // reference would dangle by then.
  setup.onCreate = [add](HWND window) {
    showPage(window, add ? "addterminal" : "findterminal", {"common-body.css", "addFindTerminal-body.css", "command-button.css"},
             pageBody(add));
    // Must follow showPage, which creates the input that this looks up.
    if (add && g_currentTerminal)
      if (htmlayout::dom::element c = input(window, "input#commentValue")) {
        c.set_value(terminalComment(g_currentTerminal));
      }
  };
  setup.onClose = closeWithoutResult;
  if (add) {
    setup.onEnter = addTerminalFromFields;
    setup.onEscape = closeWithoutResult;
  } else {
    setup.onEnter = findTerminalByFields;
    // Unlike Cancel and the close button, Escape keeps the result: the last search's outcome, or
    // the starting terminal if no search ran.
    setup.onEscape = [](HWND window) { DestroyWindow(window); };
  }
  setup.onEvent = [add](HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
    if (p.cmd != BUTTON_CLICK) return false;
    const std::string id = htmlayout::dom::element(p.heTarget).attribute("id");
    if (add) {
      if (id == "addTerminal_ok") addTerminalFromFields(window);
      else if (id == "addTerminal_cancel") closeWithoutResult(window);
      else if (id == "addARP") fillFromARP(window);
      else return false;
    } else {
      if (id == "findTerminal_ok") findTerminalByFields(window);
      else if (id == "findTerminal_cancel") closeWithoutResult(window);
      else return false;
    }
    return true;
  };
  return setup;
}

}  // namespace

// Null when the window could not run as well as after a cancel, so the caller cannot tell the two
// apart. A non-null result may be the terminal that was already current, not a new one.
terminalRecord* addTerminalDialog() {
  s_result = g_currentTerminal;
  dialogSetup setup = makeSetup(true);
  if (!runModalDialog(setup)) return nullptr;
  return s_result;
}

terminalRecord* findTerminalDialog() {
  s_result = g_currentTerminal;
  dialogSetup setup = makeSetup(false);
  // A failed registration ends the call with null before any window is made.
  if (!registerDialogClass(s_findOnly, "registerFindClass")) return nullptr;
  if (!runModalDialog(setup)) return nullptr;
  return s_result;
}
