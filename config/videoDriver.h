// Lookups in the video driver table by driver name and kind letter.
#pragma once

#include "keywordTables.h"

// The position of the first row of table whose kind letter is kind ('F' or
// 'X') and whose driver name equals name ignoring ASCII case; -1 when none.
// A row whose kind letter is neither 'F' nor 'X' is skipped with an internal
// error report.  Instantiated for char and unsigned short names.
template <class T>
int videoDriver_find_number(const struct_videoDriver* table, int count, const T* name, char kind);

// The same in g_videoDrivers.
template <class T>
int videoDriver_find_number(const T* name, char kind) {
  return videoDriver_find_number<T>(g_videoDrivers, g_videoDriversCount, name, kind);
}

// The row itself, or null.
template <class T>
const struct_videoDriver* videoDriver_find(const T* name, char kind) {
  int i = videoDriver_find_number<T>(name, kind);
  return i < 0 ? nullptr : &g_videoDrivers[i];
}
