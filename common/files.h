// Whole-file readers and writers, the existence test, the recursive delete
// and the read-only file mapping of the Windows programs.  Paths are UTF-16.
// Windows only.
//
// The writers never truncate the file in place: the bytes go to a temporary
// beside it that is renamed over it (replaceFile.h), so a reader sees the
// old file or the whole new one and a failed write keeps the old one.  They
// give the runtime's error code, 0 on success.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/text.h"

// The bytes of text, as they are (LF stays LF).
int writeTextFile(const unsigned short* path, const std::string& text);
int writeBinaryFile(const unsigned short* path, const void* data, int length);
// FF FE, then length units of text as UTF-16LE (no terminator).
int writeUnicodeFile(const unsigned short* path, const unsigned short* text, int length);

// The whole file, read in 16384-byte chunks; a leading FF FE is dropped
// (only FF FE: a UTF-8 mark stays).  Empty when the file does not open.
// readUnicodeFile takes the bytes as UTF-16LE units (an odd last byte is
// dropped), readTextFile as bytes.
wideString readUnicodeFile(const unsigned short* path);
std::string readTextFile(const unsigned short* path);
// Bytes taken as UTF-16LE units, as readUnicodeFile takes a file's (a mark
// at their start stays).
wideString unicodeText(const std::string& bytes);

// The file or folder exists (false for null).
bool fileExistW(const unsigned short* path);

// The whole file with one open and plain reads, no mapping: the cheap way
// to take a small file (under Wine each open, mapping and view is a trip to
// the wine server).  False when it does not open, cannot be read or holds
// more than limit bytes (out then empty).  The bytes stay as they are.
bool readSmallFile(const unsigned short* path, int limit, std::string& out);

// One entry of a folder listing.
struct folderListEntry {
  wideString name;
  DWORD attributes;
  unsigned long long size;
};

// The entries of a folder ("." and ".." left out) in the file system's
// order, from one FindFirstFileW walk; empty when the folder cannot be
// listed.  The folder's path may end in a backslash.
std::vector<folderListEntry> listFolderEntries(const wideString& folder);
// The listed entry that is no folder called name, its ASCII
// letters matched in either case as the file system's own lookup does; an
// entry spelt exactly so wins.  Null when there is none.
const folderListEntry* findListedFile(const std::vector<folderListEntry>& entries, const char* name);

// Deletes a folder (its path ending in a backslash; one is added when it
// does not) with everything below it, and then the folder itself; true only
// when the folder is gone.  A failure on an entry is logged and reported
// (unless quiet) and the walk goes on.
//
// A link (an entry with the reparse-point attribute: a junction, a
// symbolic link) is never entered: it is removed as a link only.  Wine 8
// shows a Unix symbolic link to a folder with that attribute but removes
// its target rather than the link, so there the link is left in place (and
// reported), the folder holding it stays, and the result is false.  The
// same holds when the folder itself is a link.
bool deleteFolderTree(const unsigned short* folder, bool quiet);

// A whole file made readable in memory through a read-only mapping.
class mm_file {
 public:
  mm_file() = default;
  ~mm_file() { close(); }
  mm_file(const mm_file&) = delete;
  mm_file& operator=(const mm_file&) = delete;

  // Opens the file (sharing reads) and maps it.  An empty file is a success
  // with no view (data null, size 0).  A failure (a missing file included,
  // or one of 2 GiB or more) is an internal-error report and false, with
  // everything closed.
  bool open(const unsigned short* path);
  // Unmaps the view, closes the mapping and the file; every member empty.
  void close();

  const char* data = nullptr;
  int size = 0;

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
  HANDLE m_mapping = nullptr;
};
