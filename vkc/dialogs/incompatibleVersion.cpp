// The incompatible version dialog: before the options dialog edits a list
// for a version (and whenever the version changes inside it), whatever the
// version cannot take is listed here: options it does not know, options of
// the wrong level for their list, values it refuses, and for a terminal's
// configuration the templates and connection entries holding such options.
// The user deletes what does not fit, picks another version, or aborts.
//
// Every name and value in the report is escaped: option values come from
// files and from the network, and the report is markup.
#include <cstring>
#include <memory>

#include "vkc/dialogs/dialogFrame.h"
#include "internalError.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/page/pageHost.h"
#include "vkc/page/versionSelect.h"

namespace {

dialogModule s_module{L"VKCenterIncompatibleVersion", "incompatibleVersionDlg"};

// One run of the dialog.
struct incompatibleRun {
  const versionSpec* spec = nullptr;
  optionList list;                  // the options dialog's working list, handed back at the end
  GUIConfigFile* config = nullptr;  // changed in place by the delete
  int screen = -1, connection = -1;
  std::unique_ptr<incompatibleOptions> own;
  int result = 0;
};
incompatibleRun s_run;

// What did not fit at the last check; kept between runs, emptied by each.
std::vector<GUITemplatesFile*> s_templateProblems;
std::vector<incompatibleConnection> s_connectionProblems;

std::u16string units(const wideString& value) { return std::u16string(value.begin(), value.end()); }


std::u16string versionName(const versionSpec* spec) { return bytesToUnits(spec ? spec->name : ""); }

bool checkIncompatible() {
  if (!s_run.spec) return true;
  if (s_run.config)
    return GUIConfigFile::checkVersion(s_run.own.get(), *s_run.config, s_run.spec, &s_templateProblems,
                                       &s_connectionProblems);
  return checkOptionListAgainstSpec(s_run.list, s_run.spec, s_run.own.get());
}

// The entry's own "displayName", else its connection file's, else its name,
// else "Connection".
std::u16string entryDisplayName(const connectionVsCorrection& entry) {
  stroka_base<unsigned short> own;
  if (entry.options.isOptionSet("displayName", own) && !own.empty()) return strokaUnits(own);
  if (entry.connectionFile) {
    const std::u16string fileName = units(connectionDisplayName(entry.connectionFile));
    if (!fileName.empty()) return fileName;
  }
  if (!entry.name.empty()) return bytesToUnits(entry.name.text);
  return u"Connection";
}

const connectionVsCorrection* entryAt(const GUIConfigFile& config, int screen, int connection) {
  const _screenType* s = config.getScreen(screen);
  if (!s || connection < 0 || connection >= s->connections.count) return nullptr;
  return s->connections.items[connection];
}

// The report's text without the row around it: an entry's report stands
// inside its list item.
std::u16string incompatibleItemsText(const incompatibleOptions& problems, const versionSpec* spec) {
  if (problems.empty()) return std::u16string();
  const std::u16string version = escapeHtmlText(versionName(spec));
  auto names = [](const optionList& list, bool withValues) {
    std::u16string out = u"<ul>";
    for (int i = 0; i < list.size(); ++i) {
      const configFileItem* item = list[i];
      out += u"<li>" + escapeHtmlText(bytesToUnits(item->name.text));
      if (withValues) out += u"=" + escapeHtmlText(strokaUnits(item->value));
      out += u"</li>";
    }
    return out + u"</ul>";
  };
  std::u16string html = htmlayout::utf16("<b>Ошибка:</b> в списке указаны несовместимые с версией Velkor ") + version +
                        htmlayout::utf16(" параметры.") + u"<br>";
  if (problems.unknownOptions.size())
    html += htmlayout::utf16("Параметры, которых нет в версии Velkor ") + version + u":<br>" +
            names(problems.unknownOptions, false);
  if (problems.wrongLevelOptions.size())
    html += htmlayout::utf16("Параметры нeсоответствующего типа:") + u"<br>" + names(problems.wrongLevelOptions, false);
  if (problems.badValueOptions.size())
    html += htmlayout::utf16("Параметры с неверным значением:") + u"<br>" + names(problems.badValueOptions, true);
  return html;
}

void fillIncompatibleTable(HWND window) {
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  htmlayout::dom::element table = root ? root.find_first("table#contents") : htmlayout::dom::element();
  if (!table) {
    reportInternalError(EINVAL);
    return;
  }
  std::u16string html = u"<tr><td>" + htmlayout::utf16("Версия не может быть установлена.") + u"<br><br></td></tr>";
  html += incompatibleItemsHtml(*s_run.own, s_run.spec);
  if (s_run.config && !s_templateProblems.empty()) {
    html +=
        u"<tr><td>" + htmlayout::utf16("В списке шаблонов указаны шаблоны с несовместимыми параметрами:") + u"<br><ul>";
    for (const GUITemplatesFile* t : s_templateProblems) html += u"<li>" + escapeHtmlText(bytesToUnits(t->name)) + u"</li>";
    html += u"</ul><br></td></tr>";
  }
  if (s_run.config && !s_connectionProblems.empty()) {
    // In a row of its own: the table shows nothing but its rows.
    html += u"<tr><td><ul>";
    for (const incompatibleConnection& c : s_connectionProblems) {
      const connectionVsCorrection* entry = entryAt(*s_run.config, c.screen, c.connection);
      const std::u16string name = entry ? entryDisplayName(*entry) : u"Connection";
      html += u"<li>" + htmlayout::utf16("Экран ") + bytesToUnits(std::to_string(c.screen + 1).c_str()) +
              htmlayout::utf16(" Соединение ") + escapeHtmlText(name) + u":<br><br>";
      html += incompatibleItemsText(c.options, s_run.spec);
      if (!c.fileCompatible) {
        const std::u16string fileName =
            entry && entry->connectionFile ? units(connectionDisplayName(entry->connectionFile)) : u"Connection";
        html += htmlayout::utf16("В соединении ") + escapeHtmlText(fileName) +
                htmlayout::utf16(" указаны несовместимые параметры.") + u"<br>";
      }
      html += u"</li>";
    }
    html += u"</ul></td></tr>";
  }
  table.set_html(htmlayout::utf8(html));
}

void closeWith(HWND window, int result) {
  s_run.result = result;
  DestroyWindow(window);
}

void onVersionChanged(HWND window) {
  const versionSpec* chosen = nullptr;
  if (!readVersionSelect(window, &chosen)) return;
  s_run.spec = chosen;
  if (!s_run.spec || checkIncompatible()) {
    closeWith(window, 1);
    return;
  }
  // The title keeps the version the check began with.
  fillIncompatibleTable(window);
}

void removeProblems(optionList& list, const incompatibleOptions& problems) {
  list -= problems.unknownOptions;
  list -= problems.wrongLevelOptions;
  list -= problems.badValueOptions;
}

void deleteIncompatibleParams(HWND window) {
  GUIConfigFile* config = s_run.config;
  if (!config) {
    removeProblems(s_run.list, *s_run.own);
    closeWith(window, 2);
    return;
  }
  if (!s_run.own->empty()) {
    optionList global(config->options);
    removeProblems(global, *s_run.own);
    config->setOptions(global, -1, -1);
  }
  if (!s_templateProblems.empty()) {
    // Every occurrence goes: a template named twice would otherwise stay.
    auto& names = config->configFile::templates;
    for (int i = names.count - 1; i >= 0; --i)
      for (const GUITemplatesFile* t : s_templateProblems)
        if (t && std::strcmp(names.items[i]->text, t->name) == 0) {
          names.erase(i);
          break;
        }
    config->_resolveTemplates(nullptr);
  }
  for (const incompatibleConnection& c : s_connectionProblems) {
    const _screenType* screen =
        c.screen >= 0 && c.screen < configFile::maxScreens ? config->getScreen(c.screen) : nullptr;
    if (!screen || c.connection < 0 || c.connection >= screen->connections.count) {
      reportInternalError(EINVAL);
      continue;
    }
    _screenType copy(*screen);
    connectionVsCorrection* entry = copy.connections.items[c.connection];
    if (!c.fileCompatible) {
      // The entry stays on its screen, unnamed, with its own corrections.
      entry->connectionFile = nullptr;
      entry->name.clear();
    }
    if (!c.options.empty()) removeProblems(entry->options, c.options);
    config->setScreen(c.screen, copy);
  }
  const connectionVsCorrection* edited =
      s_run.screen >= 0 && s_run.connection >= 0 ? entryAt(*config, s_run.screen, s_run.connection) : nullptr;
  s_run.list.copyFrom(edited ? edited->options : config->options);
  closeWith(window, 2);
}

std::string pageBody() {
  const bool withConfig = s_run.config != nullptr;
  return "<table id=\"contents\" class=\"scroll_table\" style=\"height:*; overflow-y:auto\"></table>"
         "<div class=\"div_h\" style=\"height:20px\">" +
         versionSelectHtml("options_version", s_run.spec) +
         "<button class=\"command deletebutton\" id=\"deleteParams\">" +
         pageText(withConfig ? "Удалить параметры и шаблоны\\соединения" : "Удалить параметры") +
         "</button><button class=\"command cancelbutton\" id=\"cancelEditor\">" + pageText("Прервать редактирование") +
         "</button></div>";
}

// The page carries no edit menus: nothing on it is edited.
void buildIncompatibleVersionPage(HWND window) {
  std::string page = "<html>\n<head>\n<style>\n";
  for (const char* sheet : {"common-body.css", "command-button.css", "options-body.css"}) page += readSkinFile(sheet);
  page += "</style>\n</head>\n<body>\n" + pageBody() + "</body>\n</html>\n";
  writePageCopy("incompatibleVersion", page);
  HTMLayoutLoadHtml(window, page.data(), static_cast<uint32_t>(page.size()));
  fillIncompatibleTable(window);
}

}  // namespace

std::u16string incompatibleItemsHtml(const incompatibleOptions& problems, const versionSpec* spec) {
  if (problems.empty()) return std::u16string();
  return u"<tr><td>" + incompatibleItemsText(problems, spec) + u"</td></tr>";
}

int incompatibleVersionDlg(const versionSpec** spec) {
  if (!spec) return 0;
  s_run.result = 0;
  s_run.spec = *spec;
  s_run.list.copyFrom(g_optionsDialog.workingList);
  s_run.config = g_optionsDialog.editedConfig;
  s_run.screen = g_optionsDialog.screenIndex;
  s_run.connection = g_optionsDialog.connectionIndex;
  s_run.own = std::make_unique<incompatibleOptions>(s_run.config ? s_run.config->options.scope : s_run.list.scope);
  s_templateProblems.clear();
  s_connectionProblems.clear();
  if (checkIncompatible()) {
    s_run.own.reset();
    return 0;
  }

  dialogSetup setup;
  setup.module = &s_module;
  setup.functionName = "incompatibleVersionDlg";
  setup.title = htmlayout::utf16("Невозможно установить версию Velkor ") + versionName(s_run.spec);
  setup.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  setup.width = 800;
  setup.height = 400;
  setup.offsetX = -375;
  setup.offsetY = -275;
  setup.onCreate = buildIncompatibleVersionPage;
  setup.onClose = [](HWND window) { closeWith(window, 3); };
  setup.onEnter = [](HWND) {};
  setup.onEscape = [](HWND window) { closeWith(window, 3); };
  setup.onEvent = [](HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
    const std::string id = htmlayout::dom::element(p.heTarget).attribute("id");
    if (p.cmd == POPUP_DISMISSED) {
      if (id != "options_version") return false;
      onVersionChanged(window);
      return true;
    }
    if (p.cmd != BUTTON_CLICK) return false;
    if (id == "deleteParams")
      deleteIncompatibleParams(window);
    else if (id == "cancelEditor")
      closeWith(window, 3);
    else
      return false;
    return true;
  };
  if (!runModalDialog(setup)) {
    s_run.own.reset();
    return 0;
  }
  *spec = s_run.spec;
  g_optionsDialog.workingList.copyFrom(s_run.list);
  s_run.own.reset();
  return s_run.result;
}
