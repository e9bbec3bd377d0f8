/*
 * Builds the HTML in which an option's value is edited and reads the value back out of the loaded
 * page. The address of the option's reader function picks a row of a constant rule table, and the
 * kind in that row decides both the markup written and the element looked for later. Rendering
 * goes through a bounded UTF-16 writer, and reading goes through engine callbacks that fill the
 * caller's buffer. The two halves share only the element id and the attributes written, so a
 * change to the markup of a kind has to be matched on the reading side.
 */
#include "editors.h"

#include <iterator>

#include "keywordTables.h"
#include "misc.h"

typedef unsigned short u16;

namespace {

// ---- the rules ------------------------------------------------------------------------

template <const auto& table>
const char* keywords(int index) {
  // The null past the end is what stops the loop in forEachChoice, so each choice function must
  // give one.
  return index >= 0 && index < static_cast<int>(std::size(table)) ? table[index].keyword : nullptr;
}

const char* const s_bpp[] = {"8", "16", "32"};
const char* bppChoice(int index) {
  return index >= 0 && index < static_cast<int>(std::size(s_bpp)) ? s_bpp[index] : nullptr;
}

const char* keyboardChoice(int index) {
  return index >= 0 && index < g_key_layouts_count ? g_key_layouts[index].name : nullptr;
}

// A reader is recognised by its function address alone, and the first matching row wins. The
// rule's min and max are null except for numbers, and choice is null except for choice lists.
struct ruleRow {
  valueAcceptor accepts;
  specEditorRule rule;
};

// The readers whose values are a range or a list of words; every other
// reader takes more than an editor of its own could offer.
const ruleRow s_rules[] = {
    {specAccepts_sound_level, {SPEC_EDITOR_NUMBER, "0", "100", false, nullptr}},
    {specAccepts_autoshutdown, {SPEC_EDITOR_NUMBER, "0", "100", false, nullptr}},
    {specAccepts_sound_buffer, {SPEC_EDITOR_NUMBER, "50", "500", false, nullptr}},
    {specAccepts_sound_buffer_from100, {SPEC_EDITOR_NUMBER, "100", "500", false, nullptr}},
    {specAccepts_redraw_delay, {SPEC_EDITOR_NUMBER, "50", "3000", false, nullptr}},
    // 1 to 4 lie inside the range but are refused by the check.
    {specAccepts_connect_timeout, {SPEC_EDITOR_NUMBER, "0", "180", false, nullptr}},
    {specAccepts_doubleclick, {SPEC_EDITOR_NUMBER, "100", "1000", false, nullptr}},
    {specAccepts_connector, {SPEC_EDITOR_NUMBER, "0", "1", false, nullptr}},
    {specAccepts_mouse_accel_mult, {SPEC_EDITOR_NUMBER, "0.01", "8", true, nullptr}},
    {specAccepts_numlock, {SPEC_EDITOR_YESNO, nullptr, nullptr, false, nullptr}},
    {specAccepts_scanner, {SPEC_EDITOR_YESNO, nullptr, nullptr, false, nullptr}},
    {specAccepts_smartcard, {SPEC_EDITOR_YESNO, nullptr, nullptr, false, nullptr}},
    {specAccepts_clipboard, {SPEC_EDITOR_YESNO, nullptr, nullptr, false, nullptr}},
    {specAccepts_rdpcompression, {SPEC_EDITOR_YESNO, nullptr, nullptr, false, nullptr}},
    {specAccepts_noddc, {SPEC_EDITOR_YESNO, nullptr, nullptr, false, nullptr}},
    {specAccepts_keyswitch, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<keyswitch_data>}},
    {specAccepts_sound, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<sound_data>}},
    {specAccepts_sound_control, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<sound_control_data>}},
    {specAccepts_sound_rate, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<sound_rate_data>}},
    {specAccepts_turnoffmenu, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<turnoffmenu_data>}},
    {specAccepts_infobox, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<infobox_data>}},
    {specAccepts_mouse, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<mouse_data>}},
    {specAccepts_mouse_wheel, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keywords<mouse_wheel_data>}},
    {specAccepts_bpp, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, bppChoice}},
    {specAccepts_keyboard, {SPEC_EDITOR_CHOICE, nullptr, nullptr, false, keyboardChoice}},
    {specAccepts_video, {SPEC_EDITOR_VIDEO, nullptr, nullptr, false, nullptr}},
};

// Used for a reader without a row and for an editor made without one. Editors keep a pointer to
// their rule, so rules must have static lifetime.
const specEditorRule s_textRule = {SPEC_EDITOR_TEXT, nullptr, nullptr, false, nullptr};

// ---- HTML ----------------------------------------------------------------------------------

// UTF-16 output into the caller's buffer that never writes past it and
// remembers whether everything fitted.
struct htmlOut {
  u16* out;
  uint32_t units;  // room, terminator included
  uint32_t n = 0;
  bool overflow = false;

  // An odd last byte is dropped. A null buffer counts as no room, so every unit then sets overflow
  // and nothing is written.
  htmlOut(u16* buffer, uint32_t bytes) : out(buffer), units(buffer ? bytes / 2 : 0) {}

  void unit(u16 c) {
    // One unit is kept back for the terminator: with room for 4, three units are stored and the
    // fourth sets overflow. From then on n stands still, so nothing later slips in after the gap.
    if (n + 1 < units)
      out[n++] = c;
    else
      overflow = true;
  }
  // The cast keeps bytes above 0x7F from being sign-extended into units such as 0xFFE9.
  void ascii(const char* s) {
    while (s && *s) unit(static_cast<unsigned char>(*s++));
  }
  void number(unsigned v) {
    char digits[12];
    int k = 0;
    // Digits come out lowest first and are written back in reverse. The do loop runs once even for
    // 0, which gives "0".
    do digits[k++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (k) unit(static_cast<unsigned char>(digits[--k]));
  }
  // Text inside a double-quoted attribute or an element: markup characters
  // and control characters as references, so that the engine gives back
  // exactly the units written (a raw CR or TAB would be normalised by the
  // parser).
  void escapedUnit(u16 c) {
    switch (c) {
      case '&': ascii("&amp;"); break;
      case '<': ascii("&lt;"); break;
      case '>': ascii("&gt;"); break;
      case '"': ascii("&quot;"); break;
      case '\'': ascii("&#39;"); break;
      default:
        // A TAB, for example, becomes "&#9;".
        if (c < 0x20 || c == 0x7F) {
          ascii("&#");
          number(c);
          unit(';');
        } else {
          unit(c);
        }
    }
  }
  void escaped(const u16* s) {
    for (; s && *s; ++s) escapedUnit(*s);
  }
  void escaped(const char* s) {
    for (; s && *s; ++s) escapedUnit(static_cast<unsigned char>(*s));
  }
  // Terminates the text; on overflow leaves the empty text and no trace of
  // the partial one.
  bool finish() {
    // Without room for even the terminator, nothing may be written.
    if (units == 0) return false;
    if (overflow) {
      for (uint32_t i = 0; i < n; ++i) out[i] = 0;
      n = 0;
    }
    out[n] = 0;
    return !overflow;
  }
};

const u16 s_empty[1] = {0};

// The choices of a rule without the repeats (the keyboard table names some
// layouts twice).
template <class F>
void forEachChoice(const specEditorRule& rule, F f) {
  // Each word is compared with all those before it, so the first spelling in the table is the one
  // offered. The result of strCASEcmp is used as true for equal texts, the reverse of strcmp.
  for (int i = 0; const char* c = rule.choice(i); ++i) {
    bool repeat = false;
    for (int j = 0; j < i && !repeat; ++j) repeat = strCASEcmp(rule.choice(j), c);
    if (!repeat) f(c);
  }
}

// "name(F)": a video mode as the option's value spells it.
struct videoMode {
  char text[48];
  explicit videoMode(const struct_videoDriver& d) {
    size_t n = 0;
    // The 4 keeps room for the bracket, the letter, the closing bracket and the terminator. The
    // name ends at 44 characters at most, and the last write then lands on text[47].
    for (const char* s = d.driverName; *s && n + 4 < sizeof text; ++s) text[n++] = *s;
    text[n++] = '(';
    text[n++] = d.kind->letter;
    text[n++] = ')';
    text[n] = 0;
  }
};

// An option whose text is its value.
template <class T>
void option(htmlOut& html, const T* value, bool selected) {
  html.ascii("<option value=\"");
  html.escaped(value);
  html.ascii(selected ? "\" selected=\"selected\">" : "\">");
  html.escaped(value);
  html.ascii("</option>");
}

// Two passes are needed because the extra option has to come first, before it is known from the
// list alone whether the value is in it. For s_bpp a value of "24" gives a selected "24" followed
// by 8, 16 and 32, none of them selected.
void choiceList(htmlOut& html, const specEditorRule& rule, const u16* value) {
  bool known = false;
  forEachChoice(rule, [&](const char* c) { known |= strCASEcmp(value, c); });
  if (!known) option(html, value, true);
  forEachChoice(rule, [&](const char* c) { option(html, c, strCASEcmp(value, c)); });
}

void videoList(htmlOut& html, const u16* value) {
  bool known = false;
  // The comparison is with the composed "name(letter)" text, since that is the form the option's
  // value takes.
  for (int i = 0; i < g_videoDriversCount; ++i) known |= strCASEcmp(value, videoMode(g_videoDrivers[i]).text);
  if (!known) option(html, value, true);
  for (int i = 0; i < g_videoDriversCount; ++i) {
    const videoMode mode(g_videoDrivers[i]);
    // The value attribute holds the bare mode, because the visible text goes on with the display
    // name and could not serve as the value.
    html.ascii("<option value=\"");
    html.escaped(mode.text);
    html.ascii(strCASEcmp(value, mode.text) ? "\" selected=\"selected\">" : "\">");
    html.escaped(mode.text);
    html.unit(' ');
    html.unit(0x2014);  // an em dash
    html.unit(' ');
    html.escaped(g_videoDrivers[i].displayName);
    html.ascii("</option>");
  }
}

// ---- reading the page ----------------------------------------------------------------------

HL_BOOL HLCALL takeFirst(HELEMENT he, void* param) {
  *static_cast<HELEMENT*>(param) = he;
  // A nonzero answer ends the engine's enumeration; if it went on, a later match would replace the
  // first.
  return 1;
}

// Null means either that nothing matched or that the engine refused the call; callers treat both
// alike.
HELEMENT first(HELEMENT scope, const char* selector) {
  HELEMENT found = nullptr;
  if (HTMLayoutSelectElements(scope, selector, takeFirst, &found) != HLDOM_OK) return nullptr;
  return found;
}

// The receiver has no return value, so fits carries the outcome. It stays false if the engine
// never calls copyValue.
struct valueCopy {
  u16* out;
  uint32_t units;  // room, terminator included
  bool fits = false;
};

void HLCALL copyValue(const HL_WCHAR* text, uint32_t length, void* param) {
  valueCopy* copy = static_cast<valueCopy*>(param);
  // The length leaves out the terminator, so a length equal to units is already too long. A
  // refused value leaves the buffer untouched rather than cut short, and a null text is accepted
  // only with length 0.
  if (length >= copy->units || (length && !text)) return;
  for (uint32_t i = 0; i < length; ++i) copy->out[i] = text[i];
  copy->out[length] = 0;
  copy->fits = true;
}

bool copyAscii(const char* s, u16* out, uint32_t units) {
  uint32_t n = 0;
  for (; s[n]; ++n)
    if (n + 1 >= units) return false;
  // Runs up to and including n so that the terminator is copied too: "off" needs 4 units.
  for (uint32_t i = 0; i <= n; ++i) out[i] = static_cast<unsigned char>(s[i]);
  return true;
}

// The check box reads "on" or "off" once it is changed; until then it gives
// the value it was rendered with (kept in its value attribute), so that a
// value of another spelling is not rewritten by merely being shown.
bool readYesNo(HELEMENT box, valueCopy& copy) {
  uint32_t state = 0;
  if (HTMLayoutGetElementState(box, &state) != HLDOM_OK) return false;
  const bool checked = (state & STATE_CHECKED) != 0;
  const bool renderedChecked = HTMLayoutGetAttributeByName(box, "checked", nullptr, nullptr) == HLDOM_OK;
  // A box rendered from "yes" starts unchecked and reads back "yes". Ticked it reads "on", and
  // unticked again it matches its rendered state and gives "yes" once more. A value too long for
  // the buffer fails here instead of falling back to "on" or "off".
  if (checked == renderedChecked && HTMLayoutGetAttributeByName(box, "value", copyValue, &copy) == HLDOM_OK)
    return copy.fits;
  copy.fits = copyAscii(checked ? "on" : "off", copy.out, copy.units);
  return copy.fits;
}

}  // namespace

// Always gives a usable rule, so the caller need not test for a reader that has no row.
const specEditorRule& specEditorRuleOf(valueAcceptor accepts) {
  for (const ruleRow& row : s_rules)
    if (row.accepts == accepts) return row.rule;
  return s_textRule;
}

// A missing value or a null text is shown as the empty text. False means that the markup did not
// fit, and a buffer with any room then holds the empty text.
bool specOptionEditor::renderEditor(u16* out, uint32_t bytes, const specValue* value, bool readOnly) {
  const specEditorRule& rule = rule_ ? *rule_ : s_textRule;
  const u16* v = value && value->text ? value->text : s_empty;
  htmlOut html(out, bytes);
  // A new kind needs a case here and, unless its element is an input, a selector of its own in
  // readValue.
  switch (rule.kind) {
    case SPEC_EDITOR_TEXT:
    case SPEC_EDITOR_NUMBER:
      if (rule.kind == SPEC_EDITOR_TEXT) {
        html.ascii("<input type=\"text\" id=\"" SPEC_EDITOR_ID "\" class=\"option_text\"");
      } else {
        html.ascii("<input type=\"number\" id=\"" SPEC_EDITOR_ID "\" class=\"option_number\" min=\"");
        html.ascii(rule.min);
        html.ascii("\" max=\"");
        html.ascii(rule.max);
        // The dot is let through only where the rule allows a fraction, as for the range 0.01 to
        // 8.
        html.ascii(rule.fraction ? "\" step=\"any\" filter=\"0~9.\"" : "\" step=\"1\" filter=\"0~9\"");
      }
      html.ascii(" maxlength=\"");
      html.number(SPEC_EDITOR_MAX_UNITS);
      html.ascii("\" value=\"");
      html.escaped(v);
      html.ascii(readOnly ? "\" readonly=\"readonly\">" : "\">");
      break;
    case SPEC_EDITOR_YESNO: {
      // The words in the reader's spelling; anything else as it stands.
      const bool on = strCASEcmp(v, "on");
      // A value such as "ON" is rendered as "on" and reads back that way.
      const bool off = strCASEcmp(v, "off");
      html.ascii("<input type=\"checkbox\" id=\"" SPEC_EDITOR_ID "\" class=\"option_yesno\" value=\"");
      if (on || off)
        html.ascii(on ? "on" : "off");
      else
        html.escaped(v);
      html.ascii("\"");
      // This attribute is also the record of the rendered state that readYesNo compares the live
      // state with.
      if (on) html.ascii(" checked=\"checked\"");
      if (readOnly) html.ascii(" disabled=\"disabled\"");
      html.ascii("><label id=\"" SPEC_EDITOR_CAPTION_ID "\" for=\"" SPEC_EDITOR_ID "\">on</label>");
      break;
    }
    case SPEC_EDITOR_CHOICE:
      html.ascii("<select id=\"" SPEC_EDITOR_ID "\" class=\"option_choice\"");
      html.ascii(readOnly ? " disabled=\"disabled\">" : ">");
      choiceList(html, rule, v);
      html.ascii("</select>");
      break;
    case SPEC_EDITOR_VIDEO:
      html.ascii("<widget type=\"select\" id=\"" SPEC_EDITOR_ID "\" class=\"option_video\"");
      html.ascii(readOnly ? " disabled=\"disabled\">" : ">");
      videoList(html, v);
      html.ascii("</widget>");
      break;
  }
  return html.finish();
}

bool specOptionEditor::readValue(u16* out, uint32_t bytes, HELEMENT editorElement) {
  const uint32_t units = out ? bytes / 2 : 0;
  if (units == 0) return false;
  // Emptied before the first lookup, so the early returns below leave an empty text and not the
  // buffer's old content.
  out[0] = 0;
  if (!editorElement) return false;
  const specEditorKind kind = rule_ ? rule_->kind : SPEC_EDITOR_TEXT;
  // The tag names must agree with those renderEditor writes; number, text and yes/no editors are
  // all input elements.
  const char* selector = kind == SPEC_EDITOR_CHOICE  ? "select#" SPEC_EDITOR_ID
                         : kind == SPEC_EDITOR_VIDEO ? "widget#" SPEC_EDITOR_ID
                                                     : "input#" SPEC_EDITOR_ID;
  HELEMENT element = first(editorElement, selector);
  if (!element) return false;
  valueCopy copy{out, units};
  bool ok;
  if (kind == SPEC_EDITOR_YESNO)
    ok = readYesNo(element, copy);
  else if ((kind == SPEC_EDITOR_CHOICE || kind == SPEC_EDITOR_VIDEO) && !first(element, "option:current"))
    ok = false;  // a list without a current option shows no value
  else
    ok = HTMLayoutControlGetValue(element, copyValue, &copy) == HLDOM_OK && copy.fits;
  // Clears a value that was copied before the engine reported an error.
  if (!ok) out[0] = 0;
  return ok;
}

bool specOptionEditor::check(const specValue* value) {
  // The rule's range is not consulted, so a number the editor allows may still be refused, such as
  // 3 for the connect timeout.
  return value && specCheckValue(key_, accepts_, value->text);
}

bool specOptionEditor::handleEvent(HL_BEHAVIOR_EVENT_PARAMS*) { return false; }
