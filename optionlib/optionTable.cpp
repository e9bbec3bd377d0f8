/*
 * Builds a version's option rows by running the key definition through that version's list of
 * changes, then answers queries from them. The definition is expanded first into compile-time
 * texts and then into an array pointing at them; the constructor copies those pointers into rows,
 * each with its own editor. item and lookup return addresses inside the table, which are good only
 * as long as it lives.
 */
#include "optionTable.h"

#include <cstddef>
#include <cstring>

#include "misc.h"

namespace {

// A UTF-16 text of unsigned short units, built at compile time from a
// char16_t literal.
template <size_t N>
struct u16array {
  unsigned short s[N];
  // N counts the literal's terminator, so the copy is 0-terminated too.
  constexpr u16array(const char16_t (&a)[N]) : s{} {
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<unsigned short>(a[i]);
  }
};

struct definedOption {
  const char* name;
  const unsigned short* defaultValue;
  const unsigned short* description;
  uint32_t scope;
  valueAcceptor accepts;
};

#define VK_OPTION(key, defaultValue, scope, reader, description) \
  constexpr u16array s_default_##key{u"" defaultValue};          \
  constexpr u16array s_description_##key{description};
#include "configKeys.def"

#define VK_OPTION(key, defaultValue, scope, reader, description) \
  {#key, s_default_##key.s, s_description_##key.s, scope, specAccepts_##reader},
constexpr definedOption s_defined[] = {
#include "configKeys.def"
};
// rows_ and editors_ have this size, so count_ cannot run past them.
static_assert(sizeof s_defined / sizeof s_defined[0] == SPEC_DEFINED_OPTIONS);

bool sameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

versionTable::versionTable(const specVersionDef& version) : name_(version.name) {
  int applied = 0;
  for (const definedOption& option : s_defined) {
    uint32_t levelMask = option.scope;
    valueAcceptor accepts = option.accepts;
    bool known = true;
    for (int c = 0; c < version.changeCount; ++c) {
      const specChange& change = version.changes[c];
      if (!sameName(change.key, option.name)) continue;
      ++applied;
      switch (change.kind) {
        case SPEC_KEY_UNKNOWN: known = false; break;
        case SPEC_KEY_LEVEL: levelMask = change.levelMask; break;
        case SPEC_KEY_CHECK: accepts = change.accepts; break;
      }
    }
    // Tested after all changes, so that a dropped key's change is counted in applied too: 5.0.10
    // reaches 3 of 3.
    if (!known) continue;
    editors_[count_] = specOptionEditor(option.name, accepts);
    // The row points into editors_, which works because the table cannot be copied.
    rows_[count_] = {option.name, option.defaultValue, option.description, &editors_[count_], levelMask, 0};
    ++count_;
  }
  if (applied != version.changeCount) INTERNAL_ERROR();
}

const optionSpec* versionTable::item(int32_t index) const {
  return index >= 0 && index < count_ ? &rows_[index] : nullptr;
}

const optionSpec* versionTable::lookup(const char* name) const {
  if (!name) return nullptr;
  // strCASEcmp is true on a match, unlike strcmp.
  for (int32_t i = 0; i < count_; ++i)
    if (strCASEcmp(rows_[i].name, name)) return &rows_[i];
  return nullptr;
}
