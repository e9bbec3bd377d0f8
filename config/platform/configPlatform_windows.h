// Windows programs: a connection entry also holds the connection file that its
// name resolves to (borrowed from the program's connection list; none for an
// unnamed entry).  Copies of an entry copy the pointer.
#pragma once

#include "stroka.h"

class GUIConnectionsFile;

struct connectionLink {
  GUIConnectionsFile* connectionFile = nullptr;
};

// True when the entry is resolved to a connection file.
inline bool connectionLinked(const connectionLink& link, const stroka_base<char>&) {
  return link.connectionFile != nullptr;
}
