// The text tab: the current terminal's configuration as the text of its
// file, edited by hand, tested and saved.  The text shown is always made
// from the configuration in memory; a save writes the typed text itself and
// reads it back as the terminal's configuration.
#include <cerrno>

#include "errorBox.h"
#include "vkc/page/pageHost.h"
#include "common/files.h"
#include "vkc/panels/panels.h"
#include "internalError.h"
#include "vkc/page/mainState.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "win32text.h"

namespace {

wideString temporaryPath() { return g_velkorDirs.terminals() + stringToWString("1.vkc"); }

wideString terminalConfigPath(const terminalRecord* r) { return terminalFolderPathOf(r->info) + stringToWString("config.vkc"); }

htmlayout::dom::element textView() { return mainElement("plaintext#textConfig"); }

// The typed text, as the file will hold it: every line ended by CR LF, as
// the configurator writes its files, whatever the editor made of Enter.
bool typedText(wideString& text) {
  htmlayout::dom::element view = textView();
  if (!view) {
    reportInternalError(EINVAL);
    return false;
  }
  const std::u16string value = view.get_value();
  text.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\r' || c == u'\n') {
      text.push_back('\r');
      text.push_back('\n');
      if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
    } else {
      text.push_back(c);
    }
  }
  return true;
}

// Writes text to path; the box about the file when it could not be written.
bool writeTyped(const wideString& path, const wideString& text) {
  if (writeUnicodeFile(path.c_str(), text.c_str(), static_cast<int>(text.size())) == 0) return true;
  cannotSaveFileBox(path);
  return false;
}

}  // namespace

std::string buildTextPanel() {
  std::string html = "<plaintext id=\"textConfig\"></plaintext>";
  html += "<div .div_h>";
  html += "<button class=\"command helpbutton\" id=\"test_textconfig\">" + pageText("Проверить текст") + "</button>\n";
  html += "<button class=\"command savebutton\" id=\"save_textconfig\">" + pageText("Сохранить текст") + "</button>\n";
  html += "<button class=\"command cancelbutton\" id=\"restore_textconfig\">" + pageText("Восстановить текст") + "</button>\n";
  return html + "</div>\n";
}

void loadTextView(const unsigned short* path) {
  htmlayout::dom::element view = textView();
  if (!view) {
    reportInternalError(EINVAL);
    return;
  }
  view.set_value(std::u16string());
  if (!g_currentTerminal || !fileExistW(path)) return;
  const wideString text = readUnicodeFile(path);
  view.set_value(std::u16string(text.begin(), text.end()));
}

void showConfigAsText() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  if (r->config.isEmpty()) {
    const wideString broken = terminalConfigPath(r) + stringToWString(".broken");
    loadTextView(broken.c_str());
    return;
  }
  // The text is made as the temporary file would hold it, in memory: that
  // file would be created and deleted in the terminals folder, beside a
  // folder per terminal, at every change of the current terminal.
  const wideString path = temporaryPath();
  GUIConfigFile copy(r->config);
  std::string bytes;
  if (!copy.saveToMemory(path.c_str(), bytes)) cannotSaveFileBox(path);
  htmlayout::dom::element view = textView();
  if (!view) {
    reportInternalError(EINVAL);
    return;
  }
  if (bytes.rfind("\xFF\xFE", 0) == 0) bytes.erase(0, 2);  // as a file's mark is read
  const wideString text = unicodeText(bytes);
  view.set_value(std::u16string(text.begin(), text.end()));
}

bool testTextConfig(bool announce) {
  terminalRecord* r = g_currentTerminal;
  wideString text;
  if (!r || !typedText(text)) return false;
  const wideString path = temporaryPath();
  // What is tested is what was typed: a file left by an earlier test never
  // stands in for a text that could not be written.
  DeleteFileW(wptr(path));
  if (!writeTyped(path, text)) return false;

  GUIConfigFile loaded;
  const bool ok = loaded.load(path.c_str(), r->spec);
  DeleteFileW(wptr(path));
  if (!ok) {
    russianMessageBox(g_mainWindow, L"Конфигурационный файл некорректен.", L"Ошибка", MB_OK);
    const wideString broken = path + stringToWString(".broken");
    loadTextView(broken.c_str());
    DeleteFileW(wptr(broken));
    return false;
  }
  if (!GUIConfigFile::checkVersion(nullptr, loaded, r->spec, nullptr, nullptr))
    russianMessageBox(g_mainWindow, L"Конфигурационный файл несовместим с указанной версией Velkor.", L"Внимание",
                      MB_OK);
  else if (announce)
    russianMessageBox(g_mainWindow, L"Конфигурационный файл успешно проверен.", L"Velkor", MB_OK);
  return true;
}

bool saveTextConfig() {
  if (!testTextConfig(false)) return false;
  terminalRecord* r = g_currentTerminal;
  wideString text;
  if (!r || !typedText(text)) return false;
  const wideString path = terminalConfigPath(r);
  // A file that could not be written keeps the typed text unsaved, flag
  // and all.
  if (!writeTyped(path, text)) return false;
  GUIConfigFile loaded;
  if (!loaded.load(path.c_str(), r->spec)) {
    reportInternalError(EINVAL);
    return false;
  }
  r->config = loaded;
  g_savedConfig = loaded;
  g_configChanged = g_textChanged = false;
  rebuildTemplateOptions();
  rebuildScreens();
  markTemplatesList();
  mainRefreshTerminalsList();
  mainSelectTerminalRow();
  return true;
}

void restoreTextConfig() {
  g_textChanged = false;
  showConfigAsText();
}
