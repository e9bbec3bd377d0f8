// The new file name dialog: the name of a new template or connection file,
// with the full path it makes shown while the user types.  The caller
// creates the file, so a name is accepted only when it is safe as a file
// name: the field's filter keeps typed and pasted text to letters, digits,
// '_' and '-', and the accept checks that again (a proposed name never
// passed the filter) and refuses the device names Windows reserves, which
// would open a device instead of a file.
#include <strings.h>

#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/page/pageHost.h"
#include "velkorDirs.h"

namespace {

dialogModule s_module{L"VKInputFileName", "inputFileName"};
std::string s_name;
bool s_isTemplate = true;

const wideString& folder() { return s_isTemplate ? g_velkorDirs.templates() : g_velkorDirs.connections(); }

// "\"" + folder + name + ".vkc\"" as UTF-16.
std::u16string locationText(const std::u16string& name) {
  const wideString& f = folder();
  return u"\"" + std::u16string(f.begin(), f.end()) + name + u".vkc\"";
}

bool isReservedDeviceName(const std::string& name) {
  static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* r : fixed)
    if (strcasecmp(name.c_str(), r) == 0) return true;
  return name.size() == 4 && (strncasecmp(name.c_str(), "COM", 3) == 0 || strncasecmp(name.c_str(), "LPT", 3) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

bool hasOnlyNameCharacters(const std::string& name) {
  for (char c : name)
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_' && c != '-')
      return false;
  return true;
}

void errorBox(HWND window, const wchar_t* text) { russianMessageBox(window, text, L"Ошибка", MB_OK); }

void acceptName(HWND window) {
  if (s_name.empty()) return;
  if (!hasOnlyNameCharacters(s_name)) {
    errorBox(window, L"Имя может содержать только латинские буквы, цифры, знаки \"_\" и \"-\".");
    return;
  }
  if (isReservedDeviceName(s_name)) {
    errorBox(window, L"Это имя зарезервировано системой Windows. Укажите другое имя.");
    return;
  }
  const bool taken =
      s_isTemplate ? findTemplateFile(s_name.c_str()) != nullptr : findConnectionFile(s_name.c_str()) != nullptr;
  if (taken) {
    errorBox(window, L"Файл с таким именем уже существует");
    return;
  }
  DestroyWindow(window);
}

void cancel(HWND window) {
  s_name.clear();
  DestroyWindow(window);
}

void onNameChanged(HWND window, HELEMENT field) {
  s_name = htmlayout::utf8(htmlayout::dom::element(field).get_value());
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  // Plain text, never markup: whatever the field holds shows as typed.
  if (htmlayout::dom::element path = root ? root.find_first("i#resultValue") : htmlayout::dom::element())
    path.set_text(htmlayout::utf8(locationText(htmlayout::utf16(s_name))));
}

void buildInputFileNamePage(HWND window) {
  const std::string name = escapeHtmlText(s_name);
  const wideString& f = folder();
  const std::string location =
      escapeHtmlText("\"" + toCodePage1251(reinterpret_cast<const wchar_t*>(f.c_str())) + s_name + ".vkc\"");
  const std::string body =
      "<div class=\"div_h\"><b>Name:</b><input type=\"text\" id=\"fileName\" maxlength=15 size=20 "
      "filter=\"0~9a~zA~Z_-\" novalue=\"(Enter_name)\" value=\"" +
      name +
      "\"></div>"
      "<div class=\"resultpath\">Location: <i id=\"resultValue\">" +
      location +
      "</i></div>"
      "<button class=\"command savebutton\" id=\"fileName_ok\">OK</button>"
      "<button class=\"command cancelbutton\" id=\"fileName_cancel\">" +
      pageText("Отмена") + "</button>";
  showPage(window, "inputFileName", {"common-body.css", "inputFileName-body.css", "command-button.css"}, body);
}

}  // namespace

int inputFileNameDialog(std::string& name, bool isTemplate) {
  s_isTemplate = isTemplate;
  s_name = name;
  dialogSetup setup;
  setup.module = &s_module;
  setup.functionName = "inputFileNameDialog";
  setup.title = htmlayout::utf16(isTemplate ? "Создать шаблон" : "Создать соединение");
  setup.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  setup.width = 350;
  setup.height = 150;
  setup.offsetX = -125;
  setup.offsetY = -85;
  setup.onCreate = buildInputFileNamePage;
  setup.onClose = cancel;
  setup.onEnter = acceptName;
  setup.onEscape = cancel;
  setup.onEvent = [](HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
    const std::string id = htmlayout::dom::element(p.heTarget).attribute("id");
    if (p.cmd == EDIT_VALUE_CHANGED) {
      if (strcasecmp(id.c_str(), "fileName") != 0) return false;
      onNameChanged(window, p.heTarget);
      return true;
    }
    if (p.cmd != BUTTON_CLICK) return false;
    if (id == "fileName_ok")
      acceptName(window);
    else if (id == "fileName_cancel")
      cancel(window);
    else
      return false;
    return true;
  };
  if (!runModalDialog(setup)) return 0;
  name = s_name;
  return name.empty() ? 0 : 1;
}
