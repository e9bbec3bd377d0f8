// What a version accepts as an option's value: the terminal's reader of the
// key takes it, and the configuration writer can put it into a file so that
// the reader gives it back unchanged.
#pragma once

// Whether a key's reader takes a value (0-terminated UTF-16, never null).
typedef bool (*valueAcceptor)(const unsigned short* value);

// One acceptor per reader of the key definition (configKeys.def):
// specAccepts_<reader> calls COR_<reader> and tells whether it succeeded by
// that reader's own failure rule; specAccepts_none takes every text.
#define VK_OPTION(key, defaultValue, scope, reader, description) \
  bool specAccepts_##reader(const unsigned short* value);
#include "configKeys.def"

// What COR_sound_buffer takes, from 100 on: the stricter check of a later
// version.
bool specAccepts_sound_buffer_from100(const unsigned short* value);

// The check of an option editor: value is a 0-terminated UTF-16 text; null
// is refused.  key is the option's name, which the file line begins with.
bool specCheckValue(const char* key, valueAcceptor accepts, const unsigned short* value);
