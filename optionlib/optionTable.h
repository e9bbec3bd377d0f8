// One version's option table, built from the key definition and the
// version's differences: the keys that may stand in a configuration file
// (scope 1, 2 or 3), in definition order, with the scope as the level mask.
// The keys of scope 8 (local boot settings) are never part of it.
#pragma once

#include "optionVersions.h"
#include "editors.h"
#include "versionSpec.h"

// The keys of the definition that may stand in a configuration file.
#define VK_OPTION(key, defaultValue, scope, reader, description) +1
constexpr int SPEC_DEFINED_OPTIONS = 0
#include "configKeys.def"
    ;

class versionTable {
 public:
  // A change that names no key of the definition is an internal error and
  // is left out.
  explicit versionTable(const specVersionDef& version);
  versionTable(const versionTable&) = delete;
  versionTable& operator=(const versionTable&) = delete;

  const char* name() const { return name_; }
  int32_t count() const { return count_; }
  // Option index in the version's order; null outside 0..count-1.
  const optionSpec* item(int32_t index) const;
  // The option whose name equals name ignoring ASCII case; null when the
  // version does not know it (a null name included).
  const optionSpec* lookup(const char* name) const;

 private:
  const char* name_;
  int32_t count_ = 0;
  optionSpec rows_[SPEC_DEFINED_OPTIONS] = {};
  specOptionEditor editors_[SPEC_DEFINED_OPTIONS];
};
