#include "textEditor.h"

typedef unsigned short u16;

namespace {

// UTF-16 output into the caller's buffer that never writes past it and
// remembers whether everything fitted.
struct htmlOut {
  u16* out;
  uint32_t units;  // room, terminator included
  uint32_t n = 0;
  bool overflow = false;

  htmlOut(u16* buffer, uint32_t bytes) : out(buffer), units(buffer ? bytes / 2 : 0) {}

  void unit(u16 c) {
    if (n + 1 < units)
      out[n++] = c;
    else
      overflow = true;
  }
  void ascii(const char* s) {
    while (*s) unit(static_cast<unsigned char>(*s++));
  }
  void number(unsigned v) {
    char digits[12];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (k) unit(static_cast<unsigned char>(digits[--k]));
  }
  // The value inside a double-quoted attribute: markup characters and control
  // characters as references, so that the engine gives back exactly the
  // units written (a raw CR or TAB would be normalised by the parser).
  void attributeText(const u16* s) {
    for (; s && *s; ++s) {
      switch (*s) {
        case '&': ascii("&amp;"); break;
        case '<': ascii("&lt;"); break;
        case '>': ascii("&gt;"); break;
        case '"': ascii("&quot;"); break;
        case '\'': ascii("&#39;"); break;
        default:
          if (*s < 0x20 || *s == 0x7F) {
            ascii("&#");
            number(*s);
            unit(';');
          } else {
            unit(*s);
          }
      }
    }
  }
  // Terminates the text; on overflow leaves the empty text and no trace of
  // the partial one.
  bool finish() {
    if (units == 0) return false;
    if (overflow) {
      for (uint32_t i = 0; i < n; ++i) out[i] = 0;
      n = 0;
    }
    out[n] = 0;
    return !overflow;
  }
};

HL_BOOL HLCALL takeFirst(HELEMENT he, void* param) {
  *static_cast<HELEMENT*>(param) = he;
  return 1;
}

struct valueCopy {
  u16* out;
  uint32_t units;  // room, terminator included
  bool fits = false;
};

void HLCALL copyValue(const HL_WCHAR* text, uint32_t length, void* param) {
  valueCopy* copy = static_cast<valueCopy*>(param);
  if (length >= copy->units || (length && !text)) return;
  for (uint32_t i = 0; i < length; ++i) copy->out[i] = text[i];
  copy->out[length] = 0;
  copy->fits = true;
}

}  // namespace

bool textOptionEditor::renderEditor(u16* out, uint32_t bytes, const specValue* value, bool readOnly) {
  htmlOut html(out, bytes);
  html.ascii("<input type=\"text\" id=\"" SPEC_TEXT_EDITOR_ID "\" class=\"option_text\" maxlength=\"");
  html.number(SPEC_TEXT_EDITOR_MAX_UNITS);
  html.ascii("\" value=\"");
  html.attributeText(value ? value->text : nullptr);
  html.ascii(readOnly ? "\" readonly=\"readonly\">" : "\">");
  return html.finish();
}

bool textOptionEditor::readValue(u16* out, uint32_t bytes, HELEMENT editorElement) {
  const uint32_t units = out ? bytes / 2 : 0;
  if (units == 0) return false;
  out[0] = 0;
  if (!editorElement) return false;
  HELEMENT input = nullptr;
  if (HTMLayoutSelectElements(editorElement, "input#" SPEC_TEXT_EDITOR_ID, takeFirst, &input) != HLDOM_OK || !input)
    return false;
  valueCopy copy{out, units};
  return HTMLayoutControlGetValue(input, copyValue, &copy) == HLDOM_OK && copy.fits;
}

bool textOptionEditor::check(const specValue* value) {
  return value && specCheckValue(key_, accepts_, value->text);
}

bool textOptionEditor::handleEvent(HL_BEHAVIOR_EVENT_PARAMS*) { return false; }
