// Setup menu and saving.
#include "setup.h"

#include <cstdio>
#include <cstring>

#include "configSaver.h"
#include "console.h"
#include "download.h"
#include "md5.h"

namespace {

constexpr const char* kSource = "setup";

// The first option whose line the file could not give back unchanged, or
// null.  The user typed it; it is answered on the screen, not as an error.
const configFileItem* unsavableOption(const optionList& list) {
  for (int i = 0; i < list.size(); ++i) {
    const configFileItem* item = list[i];
    if (configLineProblem(item->name, "=", item->value)) return item;
  }
  return nullptr;
}

}  // namespace

bool _saveOptionList(initrdConfigFile& settings, const char* directory) {
  stroka_base<char> path(directory ? directory : "");
  path += settings.name;
  path += ".vkc";
  // Written beside the file and renamed over it: a failed save leaves the
  // old settings whole.
  const CS saver;
  return saver.saveOptionFile(settings.list, configPath(path));
}

void setup_saveConfig(initrdConfigFile& settings) {
  if (const configFileItem* item = unsavableOption(settings.list)) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Значение параметра %s не может быть сохранено:\nсимвол '#', пробел в начале или в конце\n"
                  "или пробел перед '\\' недопустимы. Настройки не изменены."_con,
                  item->name.text);
    messageScreen(text, "  ESC Выход"_con, KW_ENTER | KW_ESC);
    return;
  }
  if (!reMountBootMedia(false)) fatalInternalError(kSource, 24, "setup_saveConfig");
  if (!_saveOptionList(settings, INITRD_CONFIG_DIR)) {
    reMountBootMedia(true);  // the medium is not left writable behind the error screen
    fatalInternalError(kSource, 25, "setup_saveConfig");
  }
  if (!reMountBootMedia(true)) fatalInternalError(kSource, 26, "setup_saveConfig");
}

void setSetupPassword(const char* password, initrdConfigFile& settings) {
  if (!password) fatalInternalError(kSource, 264, "setSetupPassword");
  char value[33] = "none";
  if (*password) setupPasswordVerifier(password, value);
  settings.list.setOption("setupPassword", configWiden(value));
  setup_saveConfig(settings);
}

void runSetup() {}
