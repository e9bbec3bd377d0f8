// Terminal: a connection entry names its connection file; the file itself is
// fetched when the configuration is compiled.
#pragma once

#include "stroka.h"

struct connectionLink {};
struct configFileItem;

// An option the entry takes from its connection file when it has none of its
// own: none on the terminal, where the file is merged in by compile.
inline configFileItem* linkedOption(const connectionLink&, const char*) { return nullptr; }

// True when the entry refers to a connection file.
inline bool connectionLinked(const connectionLink&, const stroka_base<char>& name) {
  return !name.empty();
}
