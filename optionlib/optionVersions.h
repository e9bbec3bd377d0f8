// The terminal versions that have an option library, each told as its
// differences from the key definition (configKeys.def): keys the version does
// not know, keys at another level, keys whose values it checks more strictly.
#pragma once

#include <cstdint>

#include "optionChecks.h"

enum specChangeKind : int {
  SPEC_KEY_UNKNOWN,  // the version does not know the key
  SPEC_KEY_LEVEL,    // the key stands at levelMask instead
  SPEC_KEY_CHECK,    // values are checked by accepts instead of the key's reader
};

struct specChange {
  specChangeKind kind;
  const char* key;  // as spelled in the definition
  uint32_t levelMask;
  valueAcceptor accepts;
};

struct specVersionDef {
  const char* name;  // equals the version's folder name
  const specChange* changes;
  int changeCount;
};

// 5.0.7: the configurator's own version; every key of the definition as it
// stands there.
inline constexpr specVersionDef specVersion_5_0_7 = {"5.0.7", nullptr, 0};

// 5.0.10: a later version that differs in one key of each kind, so that the
// configurator's compatibility checks meet real differences.
inline constexpr specChange specChanges_5_0_10[] = {
    {SPEC_KEY_UNKNOWN, "animation_speed", 0, nullptr},
    {SPEC_KEY_LEVEL, "clipboard", 1, nullptr},
    {SPEC_KEY_CHECK, "sound_buffer", 0, specAccepts_sound_buffer_from100},
};
inline constexpr specVersionDef specVersion_5_0_10 = {
    "5.0.10", specChanges_5_0_10, sizeof specChanges_5_0_10 / sizeof specChanges_5_0_10[0]};
