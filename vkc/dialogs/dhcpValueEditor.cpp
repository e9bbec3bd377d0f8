// The editor of one DHCP option's value (the lower half of the DHCP options
// dialog).  Its markup is UTF-8 and goes into table#dhcp_option_editor in
// one step; every value shown comes from files or typing and is escaped.
#include "vkc/dialogs/dhcpValueEditor.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "errorBox.h"
#include "fileChooser.h"
#include "md5.h"
#include "misc.h"
#include "vkc/page/pageHost.h"
#include "common/text.h"

using htmlayout::dom::element;

// Turns one DHCP option value into an HTML form and reads the form back into bytes. formOf picks
// the form from the option code and type; dhcpOptionFormHtml writes the fields and readForm finds
// them again by the same ids, so the two must change together. showDHCPOptionEditor draws the
// option in g_dhcpOptions.currentCode and then sets the enabled state, while the reaction and
// button handlers edit the live page. Elements are looked up afresh because the markup gets
// replaced. The type names stand in type order, index 0 being type 1, which typeFromSelect relies
// on.
const char* const dhcpTypeNames[7] = {"IP адрес",        "Список IP адресов", "Строка", "Байт",
                                      "Слово (2 байта)", "Длинное",           "Бинарные данные"};

namespace {

// Form kinds: the types 1..7, then the options with a form of their own.
enum { FORM_HOST = 12, FORM_PASSWORD = 18, FORM_WORD26 = 26, FORM_BOOTFILE = 67 };

// Four codes have a form of their own whatever their type, the others go by type, and a type
// outside 1..7 falls back to the address form. The special form numbers lie above 7, so one int
// can hold either kind. Code 0 gives the plain form of a type, which the new-option editor uses.
int formOf(uint32_t code, uint32_t type) {
  switch (code) {
    case 12:
    case 18:
    case 26:
    case 67:
      return static_cast<int>(code);
  }
  return type >= 1 && type <= 7 ? static_cast<int>(type) : static_cast<int>(DHCP_TYPE_IP);
}

// The type a form stores.
uint32_t typeOfForm(int form, uint32_t type) {
  // Must agree with formOf's special cases: their form numbers are not storable types, so code 26
  // is shown as form 26 but stored as a 16-bit number.
  switch (form) {
    case FORM_HOST:
    case FORM_PASSWORD:
    case FORM_BOOTFILE:
      return DHCP_TYPE_STRING;
    case FORM_WORD26:
      return DHCP_TYPE_U16;
  }
  return type;
}

std::string esc(const std::string& text) { return escapeHtmlText(text); }

std::string utf8Of(const wideString& text) { return wstringToUtf8(text); }

// An 8-bit (Windows-1251) text as UTF-8.
std::string utf8From1251(const std::string& text) {
  if (text.empty()) return {};
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n : 0);
  return htmlayout::utf8(std::u16string(wide.begin(), wide.end()));
}

std::string to1251(const std::u16string& text) { return toCodePage1251(reinterpret_cast<const wchar_t*>(text.c_str())); }

std::string addressText(const uint8_t* bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

std::string input(const char* id, int maxLength, int size, const char* filter, const std::string& value,
                  const char* extra = "") {
  return std::string("<input type=\"text\" id=\"") + id + "\" maxlength=" + std::to_string(maxLength) +
         " size=" + std::to_string(size) + " filter=\"" + esc(filter) + "\" handleEvent=\"1\" value=\"" + esc(value) +
         "\"" + extra + " />";
}

std::string label(const char* text) { return std::string("<span>") + text + "</span><br>"; }

// Reads the bytes most significant first, at most four of them: 05 DC gives 5 * 256 + 220 = 1500.
uint32_t numberOf(const dhcpOptionValue& v) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < v.length && i < 4; ++i) n = (n << 8) | v.value[i];
  return n;
}

std::string numberText(const dhcpOptionValue* v) { return v && v->length ? std::to_string(numberOf(*v)) : ""; }

std::string stringText(const dhcpOptionValue* v) {
  if (!v || !v->length) return {};
  // Stops at the first zero byte or at the length, whichever comes first: the terminator that
  // readForm stores is not shown, and a value without one is still read within its bounds.
  size_t n = 0;
  while (n < v->length && v->value[n]) ++n;
  return utf8From1251(std::string(reinterpret_cast<const char*>(v->value), n));
}

element root() { return element::root_element(g_dhcpOptions.window); }
element editorTable() {
  element r = root();
  return r ? r.find_first("table#dhcp_option_editor") : element();
}
element inEditor(const char* selector) {
  element t = editorTable();
  return t ? t.find_first(selector) : element();
}

bool disabled(const element& e) { return e.get_state(STATE_DISABLED); }

}  // namespace

std::string dhcpOptionFormHtml(uint32_t code, uint32_t type, const dhcpOptionValue* value) {
  // From here on a zero-length value counts as no value, so its fields start empty.
  const dhcpOptionValue* v = value && value->length ? value : nullptr;
  switch (formOf(code, type)) {
    case FORM_HOST:
      return label("Строковое значение:") + input("str_editValue", 64, 40, "0~9a~zA~Z._-", stringText(v));
    case FORM_BOOTFILE:
      return label("Строковое значение:") + input("str_editValue", 64, 40, "a~zA~Z0~9.\\/", stringText(v));
    // The form shows the hash, not the password: onDHCPOptionsEditChanged refills the read-only
    // str_editValue when the password changes, and readForm stores that field.
    case FORM_PASSWORD:
      return label("Установить новый пароль:") +
             "<input type=\"password\" id=\"pass_editValue\" maxlength=16 size=40 filter=\"" +
             esc("a~zA~z0~9.,-_~~~!@#$%^&*()_+|") + "\" handleEvent=\"1\" /><br>" + label("Хэш-функция от пароля:") +
             input("str_editValue", 32, 40, "0~9a~f", stringText(v), " readonly");
    case FORM_WORD26:
      return label("Числовое значение:") + input("u16_editValue", 10, 5, "0~9", numberText(v));
    case DHCP_TYPE_IP:
      return label("IP-адрес:") + input("ip_editValue", 15, 15, "0~9.", v && v->length >= 4 ? addressText(v->value) : "");
    case DHCP_TYPE_IPLIST: {
      std::string options;
      // Whole groups of four bytes become options and a remainder is dropped, so 10 bytes list two
      // addresses.
      for (uint32_t i = 0; v && i + 4 <= v->length; i += 4) options += "<option>" + esc(addressText(v->value + i)) + "</option>";
      return label("IP-адрес:") + "<div .div_h>" + input("ip_editValue", 15, 15, "0~9.", "") +
             "<button class=\"command noimage\" id=\"add_ip\">Добавить</button></div>"
             "<div .div_h><widget type=\"select\" class=\"dhcp_ip_select\" id=\"ip_list\">" +
             options +
             "</widget><div><button class=\"command noimage\" id=\"remove_ip\">Удалить</button><br>"
             "<button class=\"command noimage\" id=\"up_ip\">Вверх</button><br>"
             "<button class=\"command noimage\" id=\"down_ip\">Вниз</button></div></div>";
    }
    case DHCP_TYPE_STRING:
      return label("Строковое значение:") + input("str_editValue", 64, 40, "a~zA~Z0~9.", stringText(v));
    case DHCP_TYPE_U8:
      return label("Байт") + input("u8_editValue", 3, 10, "0~9", numberText(v));
    case DHCP_TYPE_U16:
      return label("Слово (2 байта)") + input("u16_editValue", 5, 10, "0~9", numberText(v));
    case DHCP_TYPE_U32:
      return label("Длинное") + input("u32_editValue", 10, 10, "0~9", numberText(v));
    case DHCP_TYPE_BINARY: {
      std::string hex;
      if (v) {
        dhcpOptionValue bin = *v;
        bin.type = DHCP_TYPE_BINARY;
        hex = utf8Of(formatDHCPOptionValue(bin, " "));
      }
      return label("Данные:") + "<plaintext id=\"bin_editValue\" readonly style=\"width:200px;height:100px\">" + esc(hex) +
             "</plaintext><br>" + label("Выбрать файл:") +
             "<button class=\"command border\" id=\"binarySelect\">...</button>";
    }
  }
  return {};
}

// Wraps the form in its table and adds what depends on the option: number and type fields for a
// new one, the automatic checkbox for codes with dhcpOptionTableFlag, and the source line in
// terminal mode. Code 0 gives an empty string, on which showDHCPOptionEditor clears the table.
std::string dhcpOptionEditorHtml(uint32_t code) {
  if (code == 0) return {};
  dhcpOptionValue value;
  int source = 0;
  resolveDHCPOption(code, value, source, g_dhcpOptions.working);
  std::string html =
      "<tr><td style=\"height:100%\" align=\"center\"><table style=\"height:100%;min-width:205px\" cellspacing=\"0\">"
      "<tr><td align=\"left\" valign=\"bottom\"><br>";
  if (code == DHCP_OPTION_NO_CODE) {
    html += "<div .div_h><span>Номер:</span><input id=\"option_num\" type=\"text\" filter=\"0~9\" size=6 maxLength=3 /></div>"
            "<div .div_h><span>Тип:</span><select id=\"option_type\">";
    for (int i = 0; i < 7; ++i) html += std::string(i == 0 ? "<option selected>" : "<option>") + dhcpTypeNames[i] + "</option>";
    html += "</select></div></td></tr><tr><td id=\"editor_new\" style=\"height:75%\" valign=\"top\">";
  }
  // A new option passes code 0 so that the form follows the type alone. Its cell, td#editor_new,
  // is what onDHCPOptionTypeChanged later rewrites.
  html += dhcpOptionFormHtml(code == DHCP_OPTION_NO_CODE ? 0 : code, value.type, &value);
  if (dhcpOptionTableFlag(code))
    html += std::string("<br><br><button type=\"checkbox\" id=\"bAuto\"") + (value.autoValue ? " checked" : "") +
            ">Автоопределение сервером</button>";
  if (g_dhcpOptions.terminalMode && source != DHCP_SOURCE_NONE)
    html += std::string("<br><br><div class=\"editor_source\">Источник: <i id=\"resultSource\">") +
            esc(dhcpOptionSourceText(source)) + "</i></div>";
  html += "</td></tr></table></td></tr>";
  return html;
}

void showDHCPOptionEditor() {
  element table = editorTable();
  if (!table) return;
  const uint32_t code = g_dhcpOptions.currentCode;
  const std::string html = dhcpOptionEditorHtml(code);
  if (html.empty()) {
    table.clear();
    return;
  }
  table.set_html(html);
  dhcpOptionValue value;
  int source = 0;
  // Resolved a second time because dhcpOptionEditorHtml keeps its value to itself. An option that
  // is not set is shown disabled, while a new one can be edited from the start.
  const bool found = resolveDHCPOption(code, value, source, g_dhcpOptions.working);
  setDHCPOptionEditorEnabled(code == DHCP_OPTION_NO_CODE || (found && dhcpOptionIsSet(value)));
}

// Two switches combine: enabled covers the whole editor, and a checked bAuto turns off the other
// controls while staying clickable itself, or the user could not uncheck it. The disabled state
// also carries meaning for reading: readForm reports DHCP_EDITOR_NO_VALUE for a disabled field.
void setDHCPOptionEditorEnabled(bool enabled) {
  element table = editorTable();
  if (!table) return;
  element automatic = table.find_first("button#bAuto");
  bool inputsOn = enabled;
  if (enabled && automatic) {
    automatic.set_state(0, STATE_DISABLED);
    inputsOn = !automatic.get_state(STATE_CHECKED);
  }
  for (const element& e : table.find_all("span, input, widget, select, button, plaintext")) {
    if (automatic && e == automatic) {
      if (!enabled) e.set_state(STATE_DISABLED);
      continue;
    }
    if (inputsOn)
      e.set_state(0, STATE_DISABLED);
    else
      e.set_state(STATE_DISABLED);
  }
}

namespace {

// Reads a decimal number: false for a text the reader refuses (an empty one,
// a sign, anything after the digits).
bool readNumber(const element& field, uint32_t& number) {
  const std::string text = htmlayout::utf8(field.get_value());
  // Spaces pass this test and are left to the converter, which must report S2N_WHOLE. number is
  // written on success alone.
  if (text.empty() || text.find_first_not_of("0123456789 ") != std::string::npos) return false;
  unsigned v = 0;
  if (_s2n_R<char, unsigned>(text.c_str(), v) != S2N_WHOLE) return false;
  number = v;
  return true;
}

// The parser reports where it stopped, and that must be the end of the text, so an address with
// extra characters behind it is refused.
bool wholeAddress(const std::string& text, unsigned& address) {
  const char* end = nullptr;
  return ::ip(text.c_str(), &address, &end) && end && !*end;
}

// Takes the shown name from the caption's value, then from the caption's text, and last from an
// option marked current or checked. It is matched against dhcpTypeNames without regard to case;
// position i gives type i + 1, and an unknown name gives DHCP_TYPE_IP.
uint32_t typeFromSelect(const element& select) {
  std::u16string name;
  if (element caption = select.find_first("caption")) name = caption.get_value().empty() ? htmlayout::utf16(caption.text()) : caption.get_value();
  if (name.empty())
    for (const element& o : select.find_all("option"))
      if (o.get_state(STATE_CURRENT) || o.get_state(STATE_CHECKED)) name = htmlayout::utf16(o.text());
  for (int i = 0; i < 7; ++i) {
    const std::u16string candidate = htmlayout::utf16(dhcpTypeNames[i]);
    if (lstrcmpiW(reinterpret_cast<const wchar_t*>(name.c_str()), reinterpret_cast<const wchar_t*>(candidate.c_str())) == 0)
      return static_cast<uint32_t>(i + 1);
  }
  return DHCP_TYPE_IP;
}

// Fills value, which must come in with length 0, from the fields of one form. DHCP_EDITOR_VALUE
// can still mean length 0, as for an empty address field. After DHCP_EDITOR_WRONG the value may be
// partly filled, for example by a list whose third address is bad, so it must not be used.
dhcpEditorReading readForm(int form, dhcpOptionValue& value) {
  switch (form) {
    case DHCP_TYPE_IP: {
      element field = inEditor("input#ip_editValue");
      if (!field || disabled(field)) return DHCP_EDITOR_NO_VALUE;
      const std::string text = htmlayout::utf8(field.get_value());
      if (text.empty()) return DHCP_EDITOR_VALUE;
      unsigned address = 0;
      if (!wholeAddress(text, address)) return DHCP_EDITOR_WRONG;
      std::memcpy(value.value, &address, 4);
      value.length = 4;
      return DHCP_EDITOR_VALUE;
    }
    case DHCP_TYPE_IPLIST: {
      element list = inEditor("widget#ip_list");
      if (!list || disabled(list)) return DHCP_EDITOR_NO_VALUE;
      for (const element& o : list.find_all("option")) {
        const std::string text = o.text();
        if (text.empty()) continue;
        unsigned address = 0;
        // The limit is tested before the copy, so value.length stays within 4 *
        // DHCP_OPTION_IPLIST_MAX bytes.
        if (!wholeAddress(text, address) || value.length + 4 > 4 * DHCP_OPTION_IPLIST_MAX) return DHCP_EDITOR_WRONG;
        std::memcpy(value.value + value.length, &address, 4);
        value.length += 4;
      }
      return DHCP_EDITOR_VALUE;
    }
    case DHCP_TYPE_STRING:
    case FORM_HOST:
    case FORM_PASSWORD:
    case FORM_BOOTFILE: {
      element field = inEditor("input#str_editValue");
      if (!field || disabled(field)) return DHCP_EDITOR_NO_VALUE;
      const std::string text = to1251(field.get_value());
      // A text that leaves no room for its 0 in the value is refused, never
      // stored as an empty option.
      if (text.size() >= static_cast<size_t>(DHCP_OPTION_TEXT_MAX)) return DHCP_EDITOR_WRONG;
      std::memcpy(value.value, text.data(), text.size());
      value.value[text.size()] = 0;
      // The stored length counts the zero, so abc takes 4 bytes.
      value.length = static_cast<uint32_t>(text.size() + 1);
      return DHCP_EDITOR_VALUE;
    }
    case DHCP_TYPE_U8:
    case DHCP_TYPE_U16:
    case DHCP_TYPE_U32:
    case FORM_WORD26: {
      const char* selector = form == DHCP_TYPE_U8    ? "input#u8_editValue"
                             : form == DHCP_TYPE_U32 ? "input#u32_editValue"
                                                     : "input#u16_editValue";
      element field = inEditor(selector);
      if (!field || disabled(field)) return DHCP_EDITOR_NO_VALUE;
      uint32_t n = 0;
      if (!readNumber(field, n)) return DHCP_EDITOR_WRONG;
      // Zero counts as no value and is not stored; an empty field has already been refused by
      // readNumber.
      if (n == 0) return DHCP_EDITOR_NO_VALUE;
      const int bytes = form == DHCP_TYPE_U8 ? 1 : form == DHCP_TYPE_U32 ? 4 : 2;
      if ((bytes == 1 && n > 0xFF) || (bytes == 2 && n > 0xFFFF)) return DHCP_EDITOR_WRONG;
      // Most significant byte first, the order numberOf reads: 1500 in two bytes gives 1500 >> 8 =
      // 5 and then the low byte 220, that is 05 DC.
      for (int i = 0; i < bytes; ++i) value.value[i] = static_cast<uint8_t>(n >> (8 * (bytes - 1 - i)));
      value.length = static_cast<uint32_t>(bytes);
      return DHCP_EDITOR_VALUE;
    }
    case DHCP_TYPE_BINARY: {
      element field = inEditor("plaintext#bin_editValue");
      if (!field || disabled(field)) return DHCP_EDITOR_NO_VALUE;
      const std::string text = htmlayout::utf8(field.get_value());
      const char* p = text.c_str();
      uint32_t count = 0;
      for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        // Reads one group of hex digits. OR with 0x20 turns a capital letter into a small one, so
        // F counts as f, worth 15, and 1F gives 1 * 16 + 15 = 31.
        unsigned byte = 0;
        int digits = 0;
        for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
          byte = byte * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
        if (!digits || (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')) break;
        if (count >= static_cast<uint32_t>(DHCP_OPTION_VALUE_MAX - 1)) return DHCP_EDITOR_WRONG;
        value.value[count++] = static_cast<uint8_t>(byte);
      }
      value.length = count;
      return DHCP_EDITOR_VALUE;
    }
  }
  return DHCP_EDITOR_NO_VALUE;
}

}  // namespace

// value comes in holding the type to assume and is then rebuilt from the page, so its old bytes
// are gone even when reading fails.
dhcpEditorReading readDHCPOptionEditor(uint32_t code, dhcpOptionValue& value) {
  const uint32_t resolvedType = value.type;
  value = dhcpOptionValue{};
  value.code = code;
  value.type = resolvedType;
  if (code == 0) return DHCP_EDITOR_VALUE;
  if (!editorTable()) return DHCP_EDITOR_NO_VALUE;
  bool newOption = false;
  if (element number = inEditor("input#option_num")) {
    if (disabled(number)) return DHCP_EDITOR_NO_VALUE;
    uint32_t typed = 0;
    const std::string text = htmlayout::utf8(number.get_value());
    if (!text.empty() && !readNumber(number, typed)) return DHCP_EDITOR_WRONG;
    // onDHCPOptionsEditChanged leaves currentCode alone when it marks a number as wrong, so a
    // caller passing that code gets DHCP_EDITOR_WRONG here for a rejected number.
    if (typed != code) return DHCP_EDITOR_WRONG;
    newOption = true;
  }
  if (element select = inEditor("select#option_type")) {
    if (disabled(select)) return DHCP_EDITOR_NO_VALUE;
    value.type = typeFromSelect(select);
  }
  // A new option was drawn from its type alone and must be read the same way. With number 12 and
  // the byte type, formOf would look for a text field while the page holds u8_editValue.
  const int form = newOption ? static_cast<int>(value.type) : formOf(code, value.type);
  value.type = typeOfForm(form, value.type >= 1 && value.type <= 7 ? value.type : DHCP_TYPE_IP);
  dhcpEditorReading result = readForm(form, value);
  if (result == DHCP_EDITOR_WRONG) return result;
  if (dhcpOptionTableFlag(code)) {
    element automatic = inEditor("button#bAuto");
    if (!automatic) return DHCP_EDITOR_NO_VALUE;
    if (!disabled(automatic)) {
      value.autoValue = automatic.get_state(STATE_CHECKED) ? 1 : 0;
      // An automatic option needs no bytes, and an unchecked one without a value is accepted as
      // empty, so both become DHCP_EDITOR_VALUE.
      if (value.autoValue || result == DHCP_EDITOR_NO_VALUE) {
        clearOptionValue(value);
        result = DHCP_EDITOR_VALUE;
      }
    }
  }
  return result;
}

// ---- field reactions ------------------------------------------------------------------

void onDHCPOptionsEditChanged(HELEMENT he) {
  element field(he);
  const std::string id = field.attribute("id");
  if (strcasecmp(id.c_str(), "ip_editValue") == 0) {
    const std::u16string text = field.get_value();
    unsigned address = 0;
    const char* mark = "";
    if (!text.empty()) {
      if (!wholeAddress(htmlayout::utf8(text), address)) {
        mark = "error_ip";
      } else if (element list = inEditor("widget#ip_list")) {
        // In the list form an address that is already listed gets the error mark too, compared as
        // text.
        for (const element& o : list.find_all("option"))
          if (lstrcmpiW(reinterpret_cast<const wchar_t*>(text.c_str()),
                        reinterpret_cast<const wchar_t*>(htmlayout::utf16(o.text()).c_str())) == 0)
            mark = "error_ip";
      }
    }
    field.set_attribute("class", std::string_view(mark));
  } else if (strcasecmp(id.c_str(), "option_num") == 0) {
    uint32_t n = 0;
    const std::string text = htmlayout::utf8(field.get_value());
    // Unreadable text becomes 1000, which fails the 255 limit below and so shows as an error; an
    // empty field keeps n at 0.
    if (!text.empty() && !readNumber(field, n)) n = 1000;
    dhcpOptionValue existing;
    int source = 0;
    resolveDHCPOption(n, existing, source, g_dhcpOptions.working);
    // A number is free when no source resolves it. The row and currentCode then move to it
    // together, so the list and the editor keep naming the same option.
    if (n > 255 || source != DHCP_SOURCE_NONE) {
      field.set_attribute("class", std::string_view("error"));
      return;
    }
    field.set_attribute("class", std::string_view(""));
    renumberCurrentDHCPOptionRow(n);
    g_dhcpOptions.currentCode = n;
  } else if (strcasecmp(id.c_str(), "pass_editValue") == 0) {
    std::string password = htmlayout::utf8(field.get_value());
    if (password.size() > static_cast<size_t>(DHCP_OPTION_TEXT_MAX)) password.resize(DHCP_OPTION_TEXT_MAX);
    // The terminal checks the typed password against this very verifier:
    // one function serves both sides.
    char verifier[33];
    setupPasswordVerifier(password.c_str(), verifier);
    // The typed text is wiped from this string as soon as the verifier has been made from it.
    secureWipe(password.data(), password.size());
    if (element hash = inEditor("input#str_editValue")) hash.set_value(htmlayout::utf16(verifier));
  }
}

// The event may come from an element inside the select, so the code climbs to the select first.
// Replacing just the td#editor_new cell keeps the number and type fields, but whatever was entered
// in the old form is lost.
void onDHCPOptionTypeChanged(HELEMENT he) {
  element select(he);
  if (select.attribute("id") != "option_type") select = select.select_parent("select#option_type");
  if (!select) return;
  element cell = inEditor("td#editor_new");
  if (!cell) return;
  cell.set_html(dhcpOptionFormHtml(0, typeFromSelect(select), nullptr));
}

// ---- buttons -----------------------------------------------------------------------------

namespace {

element currentOption(const element& list) {
  for (const element& o : list.find_all("option"))
    if (o.get_state(STATE_CURRENT)) return o;
  return {};
}

// The new address goes to the end of the list and becomes current. The old option must lose that
// state first, because currentOption returns the first marked option it meets. Bad text leaves the
// list alone and marks the field.
void addAddress() {
  element field = inEditor("input#ip_editValue");
  element list = inEditor("widget#ip_list");
  if (!field || !list) return;
  const std::string text = htmlayout::utf8(field.get_value());
  unsigned address = 0;
  if (!wholeAddress(text, address)) {
    field.set_attribute("class", std::string_view("error"));
    return;
  }
  field.set_attribute("class", std::string_view(""));
  if (element old = currentOption(list)) old.set_state(0, STATE_CURRENT | STATE_ACTIVE);
  element option = element::create("option", text.c_str());
  list.append(option);
  option.set_state(STATE_CURRENT | STATE_ACTIVE);
  field.set_state(STATE_FOCUS);
  field.set_value(u"");
  list.update();
  g_dhcpOptions.modified = true;
}

// The removed address returns to the input, where it can be corrected and added again. The first
// remaining option becomes current, so a repeated click removes from the top.
void removeAddress() {
  element list = inEditor("widget#ip_list");
  element field = inEditor("input#ip_editValue");
  if (!list) return;
  element option = currentOption(list);
  if (!option) return;
  if (field) field.set_value(htmlayout::utf16(option.text()));
  option.destroy();
  if (element first = list.find_first("option")) first.set_state(STATE_CURRENT | STATE_ACTIVE);
  list.update();
  g_dhcpOptions.modified = true;
}

void moveAddress(bool up) {
  element list = inEditor("widget#ip_list");
  if (!list) return;
  // The options come in page order, which is also the order readForm stores them in, so a swap
  // changes the value.
  const std::vector<element> options = list.find_all("option");
  for (size_t i = 0; i < options.size(); ++i) {
    if (!options[i].get_state(STATE_CURRENT)) continue;
    // The first address cannot go up nor the last one down; returning here leaves modified
    // untouched.
    if (up ? i == 0 : i + 1 == options.size()) return;
    options[i].swap(up ? options[i - 1] : options[i + 1]);
    list.update();
    g_dhcpOptions.modified = true;
    return;
  }
}

// Only what a value can hold is read: a longer file is refused without
// being read whole.
void chooseBinaryFile() {
  element field = inEditor("plaintext#bin_editValue");
  if (!field) return;
  wideString path;
  if (!openFileDialog(g_dhcpOptions.window, path, wideString())) return;
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  uint8_t bytes[DHCP_OPTION_VALUE_MAX];
  // A read may deliver less than was asked for, so reading goes on until the buffer is full or a
  // read brings nothing.
  DWORD got = 0, total = 0;
  while (total < sizeof bytes && ReadFile(file, bytes + total, sizeof bytes - total, &got, nullptr) && got) total += got;
  CloseHandle(file);
  // A full buffer means the file has at least DHCP_OPTION_VALUE_MAX bytes, one more than readForm
  // accepts.
  if (total >= static_cast<DWORD>(DHCP_OPTION_VALUE_MAX)) {
    showWrongDHCPValueBox();
    return;
  }
  dhcpOptionValue bin{};
  bin.code = DHCP_OPTION_NO_CODE;
  bin.type = DHCP_TYPE_BINARY;
  std::memcpy(bin.value, bytes, total);
  bin.length = total;
  // The bytes are kept in the page as hex text, which readForm parses back when the option is
  // read.
  field.set_value(htmlayout::utf16(utf8Of(formatDHCPOptionValue(bin, " "))));
  g_dhcpOptions.modified = true;
}

}  // namespace

// Returns false for an id that is not one of the editor's buttons, so the caller can tell that
// nothing was done. Ids are compared without regard to case.
bool onDHCPOptionEditorButton(const std::string& id) {
  if (strcasecmp(id.c_str(), "add_ip") == 0)
    addAddress();
  else if (strcasecmp(id.c_str(), "remove_ip") == 0)
    removeAddress();
  else if (strncasecmp(id.c_str(), "up_", 3) == 0 && strcasecmp(id.c_str() + 3, "ip") == 0)
    moveAddress(true);
  else if (strncasecmp(id.c_str(), "down_", 5) == 0 && strcasecmp(id.c_str() + 5, "ip") == 0)
    moveAddress(false);
  else if (strcasecmp(id.c_str(), "binarySelect") == 0)
    chooseBinaryFile();
  else
    return false;
  return true;
}
