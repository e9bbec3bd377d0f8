// Terminal: a connection entry names its connection file; the file itself is
// fetched when the configuration is compiled.
#pragma once

#include "stroka.h"

struct connectionLink {};

// True when the entry refers to a connection file.
inline bool connectionLinked(const connectionLink&, const stroka_base<char>& name) {
  return !name.empty();
}
