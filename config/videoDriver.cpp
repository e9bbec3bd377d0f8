#include "videoDriver.h"

#include "misc.h"

namespace {

// Whether row is of the kind asked for; a row of an unknown kind counts as
// no match and is reported.
bool compare(const struct_videoDriver& row, char kind) {
  char letter = row.kind ? row.kind->letter : 0;
  if (letter != 'F' && letter != 'X') {
    INTERNAL_ERROR_IN("compare");
    return false;
  }
  return letter == upper(kind);
}

}  // namespace

template <class T>
int videoDriver_find_number(const struct_videoDriver* table, int count, const T* name, char kind) {
  if (!table || !name) return -1;
  for (int i = 0; i < count; ++i)
    if (compare(table[i], kind) && strCASEcmp(name, table[i].driverName)) return i;
  return -1;
}

template int videoDriver_find_number<char>(const struct_videoDriver*, int, const char*, char);
template int videoDriver_find_number<unsigned short>(const struct_videoDriver*, int,
                                                     const unsigned short*, char);
