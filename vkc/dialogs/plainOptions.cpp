// The options dialog's plain page: without a version nothing is known of
// the options, so the working list is shown as it is, a name field and a
// value field per entry and one empty pair that adds an entry.  Input the
// list or the configuration writer would refuse is marked where it was
// typed and never stored; the save stays refused while a mark is shown, so
// a file is never half written over a bad line.
#include <cerrno>
#include <cstring>

#include "configSaver.h"
#include "errorBox.h"
#include "internalError.h"
#include "misc.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/page/pageHost.h"
#include "common/text.h"
#include "vkc/page/versionSelect.h"

using htmlayout::dom::element;

namespace {

typedef unsigned short u16;

constexpr size_t maxCaret = 64;

// Markup characters and control characters as references, so that the
// field gives back exactly the units the entry holds.
std::string attributeText(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          for (char d : "&#" + std::to_string(static_cast<int>(c)) + ";") out += static_cast<char16_t>(d);
        } else {
          out += c;
        }
    }
  }
  return htmlayout::utf8(out);
}

std::u16string u16Of(const u16* text) {
  std::u16string out;
  for (; text && *text; ++text) out += static_cast<char16_t>(*text);
  return out;
}

// An option name is ASCII; false for anything else.
bool asciiName(const std::u16string& text, std::string& out) {
  out.clear();
  for (char16_t c : text) {
    if (c == 0 || c > 0x7E) return false;
    out += static_cast<char>(c);
  }
  return true;
}

stroka_base<u16> strokaOf(const std::u16string& text) {
  stroka_base<u16> out;
  out = reinterpret_cast<const u16*>(text.c_str());
  return out;
}

// The whole number after prefix in id; -1 when there is none.
int indexAfter(const std::string& id, size_t prefixLength) {
  if (id.size() <= prefixLength || id.size() - prefixLength > 3) return -1;
  int n = 0;
  for (size_t i = prefixLength; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return -1;
    n = n * 10 + (id[i] - '0');
  }
  return n;
}

void markField(const element& field, bool refused, bool focus = true) {
  if (!field) return;
  field.set_attribute("class", std::string_view(refused ? "errorValue" : ""));
  if (refused && focus) field.set_state(STATE_FOCUS);
  field.update();
}

// A name the list could hold at entry `self` (-1: a new entry) with the
// given value: not reserved, no other entry's, and a line the
// configuration writer takes.
bool nameFits(const std::string& name, int self, const std::u16string& value) {
  std::string accepted;
  if (name.empty() || !isReservedOptionName(name.c_str(), accepted)) return false;
  const optionList& list = g_optionsDialog.workingList;
  const int other = list.find(name.c_str());
  if (other >= 0 && other != self) return false;
  const stroka_base<u16> v = strokaOf(value);
  return configLineProblem(name.c_str(), "=", v.text) == nullptr;
}

bool valueFits(const char* name, const std::u16string& value) {
  if (value.size() > static_cast<size_t>(stroka_base<u16>::maxLength)) return false;
  const stroka_base<u16> v = strokaOf(value);
  return configLineProblem(name, "=", v.text) == nullptr;
}

std::string body() {
  const bool readOnly = g_optionsDialog.readOnly;
  auto button = [](const char* id, const char* classes, const char* caption) {
    return std::string("<button id=\"") + id + "\" class=\"" + classes + "\">" + pageText(caption) + "</button>";
  };
  std::string html =
      "<div class=\"option_top\">"
      "<table id=\"option_editor\" class=\"details_grid option_editor\" cellspacing=\"3\"></table>"
      "</div><div class=\"option_bottom\">";
  if (!readOnly) {
    html += button("options_ok", "command saveclosebutton", "Сохранить и закрыть");
    html += button("options_apply", "command savebutton", "Сохранить");
    html += button("options_restore", "command cancelbutton", "Восстановить");
  }
  html += button("options_cancel", "command cancelbutton", "Закрыть");
  if (!readOnly) html += versionSelectHtml("options_version", g_optionsDialog.spec);
  return html + "</div>";
}

void focusWithCaretAtEnd(const element& field) {
  if (!field) return;
  field.set_state(STATE_FOCUS);
  const size_t length = std::min(field.get_value().size(), maxCaret);
  HL_TEXT_SELECTION_PARAMS caret{TEXT_EDIT_SET_SELECTION, static_cast<uint32_t>(length), static_cast<uint32_t>(length)};
  field.call_behavior_method(reinterpret_cast<HL_METHOD_PARAMS*>(&caret));
}

void onNameChanged(const element& field, int i) {
  optionList& list = g_optionsDialog.workingList;
  if (i < 0 || i >= list.size()) return;
  configFileItem* entry = list[i];
  std::string name;
  const bool fits = asciiName(field.get_value(), name) && nameFits(name, i, u16Of(entry->value.text));
  // A refused name stays out of the list: the entry keeps the name it had,
  // so no two entries ever share one and the value edits reach this entry.
  if (fits) entry->name = name.c_str();
  markField(field, !fits);
}

void onValueChanged(const element& field, int i) {
  optionList& list = g_optionsDialog.workingList;
  if (i < 0 || i >= list.size()) return;
  const element nameField = optionsPageElement(("input#editName" + std::to_string(i)).c_str());
  if (nameField && nameField.get_value().empty()) {
    markField(nameField, true);
    return;
  }
  configFileItem* entry = list[i];
  const std::u16string value = field.get_value();
  const bool fits = valueFits(entry->name.text, value);
  if (fits) entry->value = strokaOf(value);
  markField(field, !fits);
}

void onNewEntryChanged(const element& changed) {
  optionList& list = g_optionsDialog.workingList;
  const element nameField = optionsPageElement("input#new_editName");
  const element valueField = optionsPageElement("input#new_editValue");
  if (!nameField || !valueField) {
    reportInternalError(EINVAL);
    return;
  }
  std::string name;
  const std::u16string value = valueField.get_value();
  // A name another entry has is refused too: the new pair never overwrites
  // an entry that is already there.
  const bool fits = asciiName(nameField.get_value(), name) && list.find(name.c_str()) < 0 &&
                    nameFits(name, -1, value) && valueFits(name.c_str(), value) &&
                    list.setOption(name.c_str(), strokaOf(value), nullptr);
  if (!fits) {
    markField(changed, true);
    return;
  }
  const int added = list.find(name.c_str());
  buildOptionEditor();
  focusWithCaretAtEnd(optionsPageElement(("input#editName" + std::to_string(added)).c_str()));
}

}  // namespace

void buildSimpleOptionsPage() {
  optionsDialogState& s = g_optionsDialog;
  if (!s.window) return;
  showPage(s.window, "simpleoptions",
           {"common-body.css", "options-body.css", "options-grid.css", "options-details.css", "command-button.css"},
           body());
  buildOptionEditor();
  if (element root = element::root_element(s.window)) root.update();
}

void buildOptionEditor() {
  const optionsDialogState& s = g_optionsDialog;
  element table = optionsPageElement("table#option_editor");
  if (!table) {
    reportInternalError(EINVAL);
    return;
  }
  const char* readOnly = s.readOnly ? " readonly" : "";
  std::string html = "<tr align=\"center\"><td>";
  for (int i = 0; i < s.workingList.size(); ++i) {
    const configFileItem* entry = s.workingList[i];
    if (!entry) continue;
    const std::string n = std::to_string(i);
    const std::u16string name = bytesToUnits(entry->name.text), value = u16Of(entry->value.text);
    std::string ascii;
    const bool nameMarked = !asciiName(name, ascii) || !nameFits(ascii, i, value);
    const bool valueMarked = !nameMarked && !valueFits(ascii.c_str(), value);
    html += "<input maxLength=128 size=20 filter=\"a~zA~Z0~9_\" id=\"editName" + n +
            "\" type=\"text\" novalue=\" \" value=\"" + attributeText(name) + "\"" + readOnly +
            (nameMarked ? " class=\"errorValue\"" : "") + ">";
    html += " = <input maxLength=1024 size=60 id=\"editValue" + n + "\" type=\"text\" novalue=\" \" value=\"" +
            attributeText(value) + "\"" + readOnly + (valueMarked ? " class=\"errorValue\"" : "") + ">";
    if (!s.readOnly) html += "<button id=\"editDelete" + n + "\" class=\"command border\">-</button>";
    html += "<br>";
  }
  if (!s.readOnly)
    html +=
        "<input maxLength=64 size=20 filter=\"a~zA~Z0~9_\" id=\"new_editName\" type=\"text\" novalue=\" \">"
        " = <input maxLength=1024 size=60 id=\"new_editValue\" type=\"text\" novalue=\" \">";
  html += "</td></tr>";
  table.set_html(html);
}

void onOptionsEditChanged(HELEMENT handle) {
  element field(handle);
  if (!field) return;
  const std::string id = field.attribute("id");
  if (beginCASEcmp(id.c_str(), "editName")) {
    g_optionsDialog.unsavedChanges = true;
    onNameChanged(field, indexAfter(id, std::strlen("editName")));
  } else if (beginCASEcmp(id.c_str(), "editValue")) {
    g_optionsDialog.unsavedChanges = true;
    onValueChanged(field, indexAfter(id, std::strlen("editValue")));
  } else if (beginCASEcmp(id.c_str(), "new_")) {
    g_optionsDialog.unsavedChanges = true;
    onNewEntryChanged(field);
  }
}

void deletePlainRow(HELEMENT handle) {
  element button(handle);
  if (!button) return;
  const int i = indexAfter(button.attribute("id"), std::strlen("editDelete"));
  optionList& list = g_optionsDialog.workingList;
  if (i < 0 || i >= list.size()) return;
  list.removeOptionAt(i);
  buildOptionEditor();
  g_optionsDialog.unsavedChanges = true;
}

bool checkPlainEditor() {
  if (!optionsPageElement("input.errorValue")) return true;
  russianMessageBox(g_optionsDialog.window, L"Указаны некорректные названия параметров и\\или значения параметров. ", L"Ошибка",
                    MB_OK);
  return false;
}

bool isReservedOptionName(const char* name, std::string& out) {
  if (!name) return false;
  if (strCASEcmp(name, "connection") || strCASEcmp(name, "template") || strCASEcmp(name, "next")) return false;
  if (std::strlen(name) == 1) return false;
  out = name;
  return true;
}
