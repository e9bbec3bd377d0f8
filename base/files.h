// Files and directories of the terminal library (Linux): directory
// enumerators, a three-level file walker, whole files in memory, file copies
// and the recursive removal of a directory tree.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "stroka.h"

// ---- directory enumeration ----------------------------------------------------

// Enumerator over the entries of one directory.  Nothing is opened until the
// first seek(); a directory that cannot be opened is simply empty (no report).
// Derived enumerators choose the reported entries by overriding check().
class dirEnum {
 public:
  // A null or empty path stores the empty text.
  explicit dirEnum(const char* path);
  virtual ~dirEnum();
  dirEnum(const dirEnum&) = delete;
  dirEnum& operator=(const dirEnum&) = delete;

  // True when the current entry is to be reported; this one takes every
  // entry, "." and ".." included.
  virtual bool check() const { return true; }

  // Opens the directory on first use and reads entries until check() takes
  // one: true with that entry current.  At the end of the directory the
  // handle is closed and the result is false; the next seek() starts over.
  bool seek();
  // Closes the handle (when open) and clears the current entry.
  void close();

  // Entry tests on the current entry (false when there is none).  "." and
  // ".." are neither directories nor regular files.  isDir and isFile take the
  // type the directory reports; for a symbolic link, or when the directory
  // does not report types, they follow the entry with stat(), so that a link
  // to a directory counts as a directory.
  bool isDir() const;
  bool isFile() const;
  // True when the entry is a symbolic link: the reported type, or lstat() on
  // file systems that do not report types.
  bool isLink() const;

  // The current entry's name ("" when there is none).
  const char* name() const { return entry ? entry->d_name : ""; }
  // path + "/" + the current entry's name.
  stroka_base<char> entryPath() const;

  stroka_base<char> path;        // the directory
  DIR* dir = nullptr;            // null until the first seek and after the end
  struct dirent64* entry = nullptr;  // the current entry, null when none

 private:
  // stat() (follow) or lstat() of the current entry; false when it fails.
  bool statEntry(struct stat& info, bool follow) const;
};

// Directories other than "." and "..".
class directoriesEnum : public dirEnum {
 public:
  using dirEnum::dirEnum;
  bool check() const override { return isDir(); }
};

// Regular files.
class filesEnum : public dirEnum {
 public:
  using dirEnum::dirEnum;
  bool check() const override { return isFile(); }
};

// Regular files of a directory and of two levels of subdirectories below it,
// depth first in directory order; directories further down are not entered.
class deepFilesEnum : public dirEnum {
 public:
  explicit deepFilesEnum(const char* path) : dirEnum(path) {}
  ~deepFilesEnum() override;

  // Moves to the next regular file of the tree; false when the walk is over.
  bool seek();
  // The current file's name.
  const char* name() const;
  // The current file's full path: path "/" base entry ["/" level-one entry
  // ["/" level-two entry]].
  stroka_base<char> file() const;

 private:
  dirEnum* levelOne = nullptr;
  filesEnum* levelTwo = nullptr;
};

// ---- whole files ------------------------------------------------------------------

// A whole file in memory: a read-only shared mapping, or for files under
// /proc/ (which cannot be mapped and do not know their size) a heap copy of
// at most maxProcSize bytes.  The descriptor stays open until close().
class mm_file {
 public:
  static constexpr int maxProcSize = 16384;

  mm_file() = default;
  ~mm_file() { close(); }
  mm_file(const mm_file&) = delete;
  mm_file& operator=(const mm_file&) = delete;

  // Reads or maps the file.  An empty file gives data null, size 0 and true.
  // A file that cannot be opened logs "Failed to open file %s, errno %d.";
  // other failures give an internal-error report; both give false.  A /proc
  // file longer than maxProcSize keeps its first maxProcSize bytes, with an
  // internal-error report, and gives true.
  bool open(const char* path);
  // Frees or unmaps the contents and closes the descriptor.
  void close();

  const char* data = nullptr;  // the contents, null when empty or failed
  int size = 0;                // bytes

 private:
  int fd = -1;
  bool heap = false;  // data is a malloc() block, not a mapping
};

// ---- copies and removal ---------------------------------------------------------

// Copies source to destination in 1024-byte blocks.  The destination is
// created (with the source's permission bits) or truncated; a symbolic link
// in its place is refused.  True when the whole source was written; false
// when the source cannot be examined or opened, the destination cannot be
// opened or is the source itself, or on a read or write error.
bool copyFileToFile(const char* source, const char* destination);
// Copies sourceDir + name to destinationDir + name; the directories are
// joined as they are, so they end with "/".  Each joined path must stay under
// 1024 characters (else an internal-error report and false).
bool copyFileToDir(const char* sourceDir, const char* name, const char* destinationDir);

// Removes the directory tree at path: symbolic links are removed as links
// (never followed), directories recursively, regular files with remove().
// Each failure is logged as "Not deleted: "<path>"." unless quiet, and the
// walk goes on.  True when the final rmdir(path) succeeded.
bool recRemove(const char* path, bool quiet = false);
