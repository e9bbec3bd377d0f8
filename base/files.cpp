/*
 * Enumerates directories, loads whole files, copies them and removes trees with plain POSIX calls.
 * An enumerator holds one open handle and one current entry: seek() advances it, and the type
 * tests and path methods read that entry, so their answers change with the next seek() or close().
 * The three-level walk stacks further enumerators on its own, while the recursive removal opens a
 * new one for each directory it enters.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "fstream.h"
#include "misc.h"
#include "misc2.h"
#include "unicode.h"

namespace {

// Matches exactly "." and ".."; names such as ".profile" or "..." count as ordinary entries.
bool isDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The slash is added even when the directory already ends with one: "/a/" and "b" give "/a//b",
// which the system resolves as "/a/b".
stroka_base<char> joinPath(const char* directory, const char* name) {
  stroka_base<char> path(directory);
  path += "/";
  path += name;
  return path;
}

}  // namespace

// ---- dirEnum --------------------------------------------------------------------

dirEnum::dirEnum(const char* directory) : path(directory) {}

dirEnum::~dirEnum() { close(); }

void dirEnum::close() {
  if (dir) closedir(dir);
  dir = nullptr;
  entry = nullptr;
}

bool dirEnum::seek() {
  if (!dir) {
    entry = nullptr;
    if (path.empty()) return false;
    dir = opendir(path);
    if (!dir) return false;
  }
  // The entry must be stored before check() runs, because the overrides test the current entry.
  // readdir64 returns null at the end and on a read error alike, so both end the enumeration.
  while ((entry = readdir64(dir)) != nullptr)
    if (check()) return true;
  close();
  return false;
}

stroka_base<char> dirEnum::entryPath() const { return joinPath(path, name()); }

bool dirEnum::statEntry(struct stat& info, bool follow) const {
  stroka_base<char> full = entryPath();
  return (follow ? stat(full, &info) : lstat(full, &info)) == 0;
}

bool dirEnum::isDir() const {
  if (!entry || isDotEntry(entry->d_name)) return false;
  if (entry->d_type == DT_DIR) return true;
  // Any other reported type, such as a socket or a pipe, is settled here without a stat() call.
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat info;
  return statEntry(info, true) && S_ISDIR(info.st_mode);
}

bool dirEnum::isFile() const {
  if (!entry || isDotEntry(entry->d_name)) return false;
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat info;
  return statEntry(info, true) && S_ISREG(info.st_mode);
}

bool dirEnum::isLink() const {
  if (!entry) return false;
  if (entry->d_type == DT_LNK) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat info;
  // Needs lstat(): stat() would describe the link's target, and S_ISLNK would then be false for
  // every link.
  return statEntry(info, false) && S_ISLNK(info.st_mode);
}

// ---- deepFilesEnum ----------------------------------------------------------------

deepFilesEnum::~deepFilesEnum() {
  delete levelTwo;
  delete levelOne;
}

// Resumes at the deepest open level and climbs only when that level is used up. If the top holds
// directory a, a holds b and b holds file f, the first call opens levelOne on a and levelTwo on
// a/b, then returns with f current. Since isDir() rejects "." and "..", the walk cannot re-enter
// its own directory or climb to the parent.
bool deepFilesEnum::seek() {
  for (;;) {
    if (levelTwo) {
      if (levelTwo->seek()) return true;
      delete levelTwo;
      levelTwo = nullptr;
    }
    if (levelOne) {
      bool descended = false;
      while (!descended && levelOne->seek()) {
        if (levelOne->isFile()) return true;
        if (levelOne->isDir()) {
          // A filesEnum reports regular files only, which is what ends the descent at this depth.
          // levelOne stays on its entry meanwhile and later goes on with the one after it.
          levelTwo = new filesEnum(levelOne->entryPath());
          descended = true;
        }
      }
      if (descended) continue;
      delete levelOne;
      levelOne = nullptr;
    }
    for (;;) {
      // By now both lower levels are gone and the base handle is closed, so another seek() after
      // false starts the whole walk again.
      if (!dirEnum::seek()) return false;
      if (isFile()) return true;
      if (isDir()) {
        levelOne = new dirEnum(entryPath());
        break;
      }
    }
  }
}

// The deepest open level holds the current file; the levels above it still stand on the
// directories that lead there.
const char* deepFilesEnum::name() const {
  if (levelTwo) return levelTwo->name();
  if (levelOne) return levelOne->name();
  return dirEnum::name();
}

stroka_base<char> deepFilesEnum::file() const {
  if (levelTwo) return levelTwo->entryPath();
  if (levelOne) return levelOne->entryPath();
  return entryPath();
}

// ---- mm_file ----------------------------------------------------------------------

bool mm_file::open(const char* path) {
  // Releases any file held from an earlier open(), so one object can be reused.
  close();
  if (!path) {
    INTERNAL_ERROR();
    return false;
  }
  fd = retryEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "Failed to open file %s, errno %d.", path, errno);
    return false;
  }

  if (beginCASEcmp(path, "/proc/")) {
    // A /proc read gives about a page at a time: read to the end, at most
    // maxProcSize bytes, and tell when the file was longer.
    char* block = static_cast<char*>(std::malloc(maxProcSize));
    if (!block) {
      INTERNAL_ERROR();
      close();
      return false;
    }
    int got = 0;
    bool failed = false;
    while (got < maxProcSize) {
      ssize_t r = retryEINTR([&] { return read(fd, block + got, maxProcSize - got); });
      if (r < 0) failed = true;
      if (r <= 0) break;
      got += static_cast<int>(r);
    }
    if (failed) {
      // The block is not yet in data, so close() would not free it.
      std::free(block);
      INTERNAL_ERROR();
      close();
      return false;
    }
    if (got == maxProcSize) {
      char more;
      // One extra byte tells a file of exactly 16384 bytes, where this read gives 0, from a longer
      // one.
      if (retryEINTR([&] { return read(fd, &more, 1); }) != 0) INTERNAL_ERROR();  // cut (or unreadable) tail
    }
    if (got == 0) {
      std::free(block);
    } else {
      // If shrinking fails, realloc leaves the old block valid, so that one is kept.
      char* fitted = static_cast<char*>(std::realloc(block, got));
      data = fitted ? fitted : block;
      size = got;
      heap = true;
    }
    return true;
  }

  struct stat info;
  // The upper bound is there because size is an int.
  if (fstat(fd, &info) != 0 || info.st_size < 0 || info.st_size > INT_MAX) {
    INTERNAL_ERROR();
    close();
    return false;
  }
  // mmap refuses a length of zero, so an empty file returns before it, with its descriptor open.
  if (info.st_size == 0) return true;
  void* mapping = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    INTERNAL_ERROR();
    close();
    return false;
  }
  data = static_cast<const char*>(mapping);
  size = static_cast<int>(info.st_size);
  heap = false;
  return true;
}

// heap selects the matching release, and munmap needs the original size, so the fields are cleared
// only afterwards. Repeated calls do nothing more.
void mm_file::close() {
  if (data) {
    if (heap)
      std::free(const_cast<char*>(data));
    else
      munmap(const_cast<char*>(data), static_cast<size_t>(size));
  }
  data = nullptr;
  size = 0;
  heap = false;
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---- copies -------------------------------------------------------------------------

bool copyFileToFile(const char* source, const char* destination) {
  if (!source || !destination) return false;
  struct stat sourceInfo;
  if (stat(source, &sourceInfo) != 0) return false;
  FDHandler in, out;
  in.setFD(retryEINTR([&] { return ::open(source, O_RDONLY | O_CLOEXEC); }), false);
  if (!in.isOpen()) return false;

  // Opened without O_TRUNC, so that copying a file onto itself can be refused
  // before anything is lost; a symbolic link in place of the destination is
  // never followed.
  const mode_t mode = sourceInfo.st_mode & 0777;
  bool created = true;
  out.setFD(retryEINTR([&] {
    // O_EXCL shows whether this call made the file, and only then are its permission bits set; an
    // existing destination keeps its own. A symbolic link also gives EEXIST here, and O_NOFOLLOW
    // then makes the second open fail.
    return ::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  }), false);
  if (!out.isOpen() && errno == EEXIST) {
    created = false;
    out.setFD(retryEINTR([&] { return ::open(destination, O_WRONLY | O_CLOEXEC | O_NOFOLLOW); }), false);
  }
  if (!out.isOpen()) return false;
  // The umask must not take bits away from a new copy (an executable stays one).
  if (created && fchmod(out.getFD(), mode) != 0) return false;
  struct stat destinationInfo;
  if (fstat(out.getFD(), &destinationInfo) != 0) return false;
  // Device and inode together identify a file, so the same file is recognised through another path
  // or a hard link too. This has to come before ftruncate, which would empty the source.
  if (destinationInfo.st_dev == sourceInfo.st_dev && destinationInfo.st_ino == sourceInfo.st_ino) return false;
  // Pipes and devices cannot be truncated, so they are written as they are.
  if (S_ISREG(destinationInfo.st_mode) && ftruncate(out.getFD(), 0) != 0) return false;

  char block[1024];
  for (;;) {
    ssize_t got = retryEINTR([&] { return read(in.getFD(), block, sizeof block); });
    if (got < 0) return false;
    if (got == 0) break;
    ssize_t written = retryEINTR([&] { return write(out.getFD(), block, static_cast<size_t>(got)); });
    // A short write counts as failure; the part already copied stays in the destination.
    if (written != got) return false;
  }
  in.close();
  return out.close();  // a failed close may have lost written data
}

bool copyFileToDir(const char* sourceDir, const char* name, const char* destinationDir) {
  char from[1024], to[1024];
  int a = std::snprintf(from, sizeof from, "%s%s", sourceDir ? sourceDir : "", name ? name : "");
  int b = std::snprintf(to, sizeof to, "%s%s", destinationDir ? destinationDir : "", name ? name : "");
  // snprintf returns the length it wanted to write: 1023 still fits, 1024 means the path was cut.
  if (a < 0 || b < 0 || a >= static_cast<int>(sizeof from) || b >= static_cast<int>(sizeof to)) {
    INTERNAL_ERROR();  // a cut path would name another file
    return false;
  }
  return copyFileToFile(from, to);
}

// ---- removal ----------------------------------------------------------------------

namespace {

// The path for a log line: UTF-8 paths as they are, any other bytes read as
// console text (Windows-1251); at most about 500 bytes, then "...".
constexpr int shownSize = 506;  // 500 bytes of text, "..." and the 0

// The first pass only checks that the whole path is UTF-8; the second copies whole characters, so
// a cut never splits one. With 499 bytes stored, a two-byte character would make 501, so "..."
// goes in at 499 instead.
void showPath(char (&out)[shownSize], const char* path) {
  constexpr int limit = shownSize - 6;
  const char* p = path;
  bool utf8 = true;
  while (*p)
    if (!getUTF8Char(&p, nullptr)) {
      utf8 = false;
      break;
    }
  out[0] = 0;
  if (!utf8) {
    SCAT_CHAR2UTF8(out, path);
    return;
  }
  int length = 0;
  p = path;
  while (*p) {
    const char* next = p;
    getUTF8Char(&next, nullptr);
    int n = static_cast<int>(next - p);
    if (length + n > limit) {
      std::memcpy(out + length, "...", 4);
      return;
    }
    std::memcpy(out + length, p, n);
    length += n;
    p = next;
  }
  out[length] = 0;
}

void notDeleted(const char* path, bool quiet) {
  if (quiet) return;
  char shown[shownSize];
  showPath(shown, path);
  dmessage("ERROR", VK_SOURCE, "recRemove", __LINE__, "Not deleted: \"%s\".", shown);
}

}  // namespace

bool recRemove(const char* path, bool quiet) {
  if (!path || !path[0]) return false;
  {
    // Each recursion level keeps its handle open while it works below, so a tree needs one
    // descriptor per level of depth.
    dirEnum entries(path);
    while (entries.seek()) {
      stroka_base<char> full = entries.entryPath();
      // The link test comes first: a link to a directory is removed as a
      // link, its target is never entered (also where the directory does not
      // report entry types and isDir() would follow it).
      if (entries.isLink()) {
        if (remove(full) != 0) notDeleted(full, quiet);
      } else if (entries.isDir()) {
        stroka_base<char> inner(full);
        inner += "/";
        // Anything left inside makes the inner rmdir fail, so one undeletable file is logged and
        // then each directory above it as well. Failure of the outermost directory is only
        // returned, not logged.
        if (!recRemove(inner, quiet)) notDeleted(full, quiet);
      } else if (entries.isFile()) {
        if (remove(full) != 0) notDeleted(full, quiet);
      }
    }
  }
  return rmdir(path) == 0;
}
