// The plain value editor: one text input holding the value as it stands in
// the configuration file.
#pragma once

#include "optionChecks.h"
#include "versionSpec.h"

// The id of the editor's input inside the configurator's editor table.
#define SPEC_TEXT_EDITOR_ID "editValue"

// Longest value the input takes: what the configurator's value buffer
// (OPTION_EDITOR_VALUE_BYTES) can carry back, terminator excluded.
constexpr uint32_t SPEC_TEXT_EDITOR_MAX_UNITS = OPTION_EDITOR_VALUE_BYTES / 2 - 1;

class textOptionEditor final : public optionEditor {
 public:
  constexpr textOptionEditor() = default;
  constexpr textOptionEditor(const char* key, valueAcceptor accepts) : key_(key), accepts_(accepts) {}

  // <input type="text" id="editValue" maxlength="2047" value="..."> with the
  // value's markup characters (& < > " ') and control characters written as
  // character references, plus "readonly" when asked.
  bool renderEditor(unsigned short* out, uint32_t bytes, const specValue* value, bool readOnly) override;
  // The current text of input#editValue below editorElement, through the
  // engine's exported calls.
  bool readValue(unsigned short* out, uint32_t bytes, HELEMENT editorElement) override;
  // specCheckValue with the option's reader.
  bool check(const specValue* value) override;
  // A text input needs no reaction of its own: false.
  bool handleEvent(HL_BEHAVIOR_EVENT_PARAMS* params) override;

 private:
  const char* key_ = nullptr;
  valueAcceptor accepts_ = nullptr;
};
