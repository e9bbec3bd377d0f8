// The interface between the configurator and a terminal version's option
// library.  Every installed version ships "spec.dll" in its folder of the
// programs' Bin folder; the library's data export "spec" is that version's
// versionSpec.  The configurator loads the library by full path, never
// unloads it, and reads the objects in place: it never copies or frees
// anything the library gives, and the library never frees anything the
// configurator hands in.
//
// Both sides are x86_64 code from the same compiler family (mingw-w64 g++,
// Itanium C++ ABI), so the layouts below and the editor's virtual table are
// fixed by this header alone; the static_asserts at the end pin every size
// and offset the other side relies on.  Texts: names are ASCII, values,
// defaults, descriptions and editor HTML are UTF-16 (unsigned short units),
// every one of them 0-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "htmlayout.h"
#include "stroka.h"

// A value as it crosses the boundary: the configurator's owned string, handed
// by address and only read on the library's side.
typedef stroka_base<unsigned short> specValue;

// Bytes of the buffers the configurator hands to the editor (UTF-16 text,
// terminator included).
constexpr uint32_t OPTION_EDITOR_HTML_BYTES = 81920;
constexpr uint32_t OPTION_EDITOR_VALUE_BYTES = 4096;

// The value editor and checker of one option.  The virtual table holds
// exactly these four operations in this order and nothing else: no virtual
// destructor (it would take two slots), and the destructor is protected so
// that no one deletes an editor through this interface.
class optionEditor {
 public:
  // Writes the editor's HTML for value into out (bytes long, zero-filled by
  // the caller), 0-terminated.  readOnly renders an editor that takes no
  // input.  False, with the empty text in out, when the HTML does not fit.
  virtual bool renderEditor(unsigned short* out, uint32_t bytes, const specValue* value, bool readOnly) = 0;

  // Writes the value that the editor's elements inside editorElement (the
  // element holding the HTML of renderEditor) show now into out (bytes long),
  // 0-terminated.  False, with the empty text in out, when the elements are
  // missing or the value does not fit: the caller then has no value to store.
  virtual bool readValue(unsigned short* out, uint32_t bytes, HELEMENT editorElement) = 0;

  // True when this version accepts value for the option: its reader on the
  // terminal takes it, and a configuration file can hold it unchanged.
  virtual bool check(const specValue* value) = 0;

  // A behavior event whose element carries the attribute "handleEvent";
  // true when the editor handled it.  The configurator ignores the result.
  virtual bool handleEvent(HL_BEHAVIOR_EVENT_PARAMS* params) = 0;

 protected:
  constexpr optionEditor() = default;
  ~optionEditor() = default;
};

// The level mask bits of an option: where it may stand.
constexpr uint32_t OPTION_LEVEL_GLOBAL = 1;      // global options, templates, the common file
constexpr uint32_t OPTION_LEVEL_CONNECTION = 2;  // a connection's options and connection files

// One option of a version.
struct optionSpec {
  const char* name;                   // as the version spells it
  const unsigned short* defaultValue; // in effect when nothing sets the option; never null
  const unsigned short* description;  // HTML for the options dialog; never null
  optionEditor* editor;               // never null
  uint32_t levelMask;                 // OPTION_LEVEL_* bits
  uint32_t reserved;                  // 0
};

// One version's option table: the data export "spec".
struct versionSpec {
  const char* name;                                // the version, such as "5.0.7"
  int32_t (*count)();                              // number of options
  const optionSpec* (*item)(int32_t index);        // option index in the version's order; null outside
  const optionSpec* (*lookup)(const char* name);   // by name ignoring ASCII case; null when unknown
};

// ---- fixed layouts -----------------------------------------------------------------

static_assert(sizeof(void*) == 8, "the option libraries are 64-bit code");
static_assert(sizeof(bool) == 1 && sizeof(unsigned short) == 2 && sizeof(int) == 4);

static_assert(std::is_standard_layout_v<specValue>);
static_assert(sizeof(specValue) == 16);
static_assert(offsetof(specValue, text) == 0);
static_assert(offsetof(specValue, inlineArea) == 8);
static_assert(offsetof(specValue, length) == 12);
static_assert(specValue::maxLength == 4096);

static_assert(std::is_polymorphic_v<optionEditor>);
static_assert(!std::has_virtual_destructor_v<optionEditor>);
static_assert(sizeof(optionEditor) == sizeof(void*), "an editor is its virtual table pointer");

static_assert(std::is_standard_layout_v<optionSpec>);
static_assert(sizeof(optionSpec) == 40);
static_assert(offsetof(optionSpec, name) == 0);
static_assert(offsetof(optionSpec, defaultValue) == 8);
static_assert(offsetof(optionSpec, description) == 16);
static_assert(offsetof(optionSpec, editor) == 24);
static_assert(offsetof(optionSpec, levelMask) == 32);

static_assert(std::is_standard_layout_v<versionSpec>);
static_assert(sizeof(versionSpec) == 32);
static_assert(offsetof(versionSpec, name) == 0);
static_assert(offsetof(versionSpec, count) == 8);
static_assert(offsetof(versionSpec, item) == 16);
static_assert(offsetof(versionSpec, lookup) == 24);
