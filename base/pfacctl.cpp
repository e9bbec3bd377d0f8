// Client of the process-factory service: asks it to start a program (such as
// the printer daemon) on our behalf.  One request per connection, no answer.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "fstream.h"
#include "process.h"

namespace {

// Room for "<command> <n>" of pfacExecute (command, n).
constexpr int kNumberedCommandSize = 128;

}  // namespace

bool pfacExecuteI(const char* command, int flag) {
  size_t textLength = command ? std::strlen(command) : 0;
  if (textLength >= 0x7FFFFFFF) {  // the stream writes int counts
    INTERNAL_ERROR();
    return false;
  }
  // The length counts the terminating 0; no command is the length 0 alone.
  std::uint32_t length = textLength ? static_cast<std::uint32_t>(textLength + 1) : 0;
  unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                             static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  unsigned char flagByte = static_cast<unsigned char>(flag);

  streamIOFileUNUXDOMSock connection;
  if (!connection.openWait(PFAC_SOCKET, 3000)) {
    INTERNAL_ERROR();
    return false;
  }
  if (!connection.out.bin(header, sizeof header) ||
      (length && !connection.out.bin(command, static_cast<int>(length))) ||
      !connection.out.bin(&flagByte, 1)) {
    INTERNAL_ERROR();
    return false;
  }
  connection.close();
  return true;
}

bool pfacExecute(const char* command) { return pfacExecuteI(command, 0); }

bool pfacExecute(const char* command, int n) {
  char line[kNumberedCommandSize];
  int length = command ? std::snprintf(line, sizeof line, "%s %d", command, n) : -1;
  if (length < 0 || length >= kNumberedCommandSize) {
    INTERNAL_ERROR();
    return false;
  }
  return pfacExecuteI(line, 0);
}

bool pfacExecuteForeign(const char* command, int flag) { return pfacExecuteI(command, flag & 0xFF); }
