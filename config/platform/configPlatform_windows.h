// Windows programs: a connection entry also holds the connection file that its
// name resolves to (borrowed from the program's connection list; none for an
// unnamed entry).  Copies of an entry copy the pointer.
#pragma once

#include "stroka.h"

class GUIConnectionsFile;
struct configFileItem;

struct connectionLink {
  GUIConnectionsFile* connectionFile = nullptr;
};

// True when the entry is resolved to a connection file.
inline bool connectionLinked(const connectionLink& link, const stroka_base<char>&) {
  return link.connectionFile != nullptr;
}

// The option of that name in the entry's connection file, or none: an entry
// without an option of its own shows the file's.  Defined by the program
// that resolves connection files (the configurator).
configFileItem* linkedOption(const connectionLink& link, const char* name);
