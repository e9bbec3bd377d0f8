// The value editors of the options: the HTML an option's value is edited in,
// chosen from the value rule of the option (its reader on the terminal), and
// read back from the page through the engine the configurator has loaded.
//
// Every editor kind puts the element that holds the value under the id
// "editValue", so that the options dialog finds and focuses it whatever the
// kind; the other elements an editor makes carry ids beginning with it.
//
//   text    input[type=text]#editValue.option_text
//   number  input[type=number]#editValue.option_number with min, max, step
//           and a filter of the characters a number of the range is made of
//   choice  select#editValue.option_choice holding option elements
//   yes/no  input[type=checkbox]#editValue.option_yesno and its caption
//           label#editValueCaption
//   video   widget[type=select]#editValue.option_video holding option
//           elements, one per video mode
//
// An option element's value attribute is the value text.  When the value
// shown is not one of the values a list offers (a value the check refuses,
// or a spelling the reader takes in another form), the list gets one option
// more, first, holding it as it stands; an editor left alone therefore reads
// back the value it was given (in the list's spelling where it has one).
#pragma once

#include "optionChecks.h"
#include "versionSpec.h"

#define SPEC_EDITOR_ID "editValue"
#define SPEC_EDITOR_CAPTION_ID "editValueCaption"

// Longest value an input takes: what the configurator's value buffer
// (OPTION_EDITOR_VALUE_BYTES) can carry back, terminator excluded.
constexpr uint32_t SPEC_EDITOR_MAX_UNITS = OPTION_EDITOR_VALUE_BYTES / 2 - 1;

enum specEditorKind : int {
  SPEC_EDITOR_TEXT,
  SPEC_EDITOR_NUMBER,
  SPEC_EDITOR_CHOICE,
  SPEC_EDITOR_YESNO,
  SPEC_EDITOR_VIDEO,
};

// What an editor offers: for a number its range (ASCII decimal texts, the
// fraction allowed or not), for a choice its values in the reader's order
// (choice(i) gives null past the last one; a value equal to an earlier one
// ignoring case is not offered twice).
struct specEditorRule {
  specEditorKind kind;
  const char* min;
  const char* max;
  bool fraction;
  const char* (*choice)(int index);
};

// The editor rule of a value reader; the text editor for a reader that
// takes more than a range or a list of words tells.
const specEditorRule& specEditorRuleOf(valueAcceptor accepts);

class specOptionEditor final : public optionEditor {
 public:
  constexpr specOptionEditor() = default;
  specOptionEditor(const char* key, valueAcceptor accepts)
      : key_(key), accepts_(accepts), rule_(&specEditorRuleOf(accepts)) {}

  specEditorKind kind() const { return rule_->kind; }

  // The editor of the rule with value shown (its markup characters and
  // control characters as character references); readOnly makes the inputs
  // readonly and the lists and the check box disabled.
  bool renderEditor(unsigned short* out, uint32_t bytes, const specValue* value, bool readOnly) override;
  // What #editValue below editorElement shows now: the input's text, the
  // value attribute of the list's current option, or for the check box
  // "on" or "off" (the value it was rendered with while it is not changed).
  bool readValue(unsigned short* out, uint32_t bytes, HELEMENT editorElement) override;
  // specCheckValue with the option's reader.
  bool check(const specValue* value) override;
  // The editors need no reaction of their own: false.
  bool handleEvent(HL_BEHAVIOR_EVENT_PARAMS* params) override;

 private:
  const char* key_ = nullptr;
  valueAcceptor accepts_ = nullptr;
  const specEditorRule* rule_ = nullptr;
};
