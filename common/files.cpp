/*
 * Reads, writes, lists, deletes and maps files by UTF-16 path. The three writers meet in
 * replaceWith, which fills a temporary and commits it over the target only when every byte was
 * written. The text readers share one chunk loop that drops a leading FF FE, while readSmallFile
 * keeps the bytes as they are. Folder deletion checks for links at the root and again at each
 * entry before it descends. The mapping object holds its file, mapping and view until close().
 */
#include "common/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "internalError.h"
#include "replaceFile.h"
#include "vkcLog.h"
#include "win32text.h"

namespace {

int replaceWith(const unsigned short* path, const void* head, int headSize, const void* data, int size) {
  // Null data is accepted only with size 0, which writes an empty file, or just the head when
  // there is one.
  if (!path || !*path || (size > 0 && !data) || size < 0) return EINVAL;
  const wideString target = path;
  const wideString temp = replaceFile::tempPathFor(target);
  int fd = replaceFile::openTemp(temp, _O_BINARY);
  // An errno of 0 would read as success to the caller, so EIO stands in for it.
  if (fd < 0) return errno ? errno : EIO;
  int error = replaceFile::writeAll(fd, head, headSize);
  if (!error) error = replaceFile::writeAll(fd, data, size);
  // After a failed write only the temporary is given up; the target has not been touched yet.
  if (error) {
    replaceFile::discard(fd, temp);
    return error;
  }
  return replaceFile::commit(fd, temp, target);
}

// Reads the whole file in chunks, handing each to take; false when it does
// not open.
template <class Take>
bool readChunks(const unsigned short* path, Take take) {
  if (!path) return false;
  FILE* file = _wfopen(wptr(path), L"rb");
  if (!file) return false;
  static constexpr size_t kChunk = 16384;
  char* chunk = new char[kChunk];
  bool first = true;
  size_t n;
  while ((n = std::fread(chunk, 1, kChunk, file)) > 0) {
    const char* p = chunk;
    // Only the first chunk is tested, so the same two bytes further on stay data. A file of FF FE
    // 41 00 hands on 41 00; one holding just the mark hands on 0 bytes.
    if (first && n >= 2 && static_cast<unsigned char>(p[0]) == 0xFF && static_cast<unsigned char>(p[1]) == 0xFE) {
      p += 2;
      n -= 2;
    }
    first = false;
    take(p, n);
  }
  delete[] chunk;
  std::fclose(file);
  return true;
}

bool underWine() {
  // Wine's ntdll exports this function and the Windows one does not. The answer cannot change
  // while the process runs, so it is looked up once.
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// The error arrives by value, so the conversion and the logging here cannot change what is
// reported.
void reportPath(bool quiet, const char* what, const wideString& path, DWORD error) {
  if (quiet) return;
  char text[512];
  wideToUtf8Bounded(path.c_str(), text);
  logPrintf("deleteFolderTree: cannot %s %s, error %lu.", what, text, static_cast<unsigned long>(error));
  reportInternalError(static_cast<int>(error));
}

// Removes a link itself, never what it points to.
bool removeLink(const wideString& path, bool isFolder, bool quiet) {
  if (underWine()) {
    reportPath(quiet, "remove the link", path, ERROR_NOT_SUPPORTED);
    return false;
  }
  // A link to a folder is itself a directory entry and needs RemoveDirectoryW; DeleteFileW takes
  // only links to files.
  if (isFolder ? RemoveDirectoryW(wptr(path)) : DeleteFileW(wptr(path))) return true;
  reportPath(quiet, "remove the link", path, GetLastError());
  return false;
}

// The folder must end in a separator: the search mask and the child paths are made by plain
// appending, and self is the path less that last unit.
bool deleteTree(const wideString& folder, bool quiet) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(wptr(folder + stringToWString("*")), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const wchar_t* name = entry.cFileName;
      if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
      wideString path = folder;
      for (; *name; ++name) path.push_back(static_cast<unsigned short>(*name));
      const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      // Tested before isFolder, because a junction carries both attributes; descending into it
      // would delete the contents of its target.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        removeLink(path, isFolder, quiet);
      } else if (isFolder) {
        // The results for single entries are not collected. Whatever stays behind keeps the folder
        // from being empty, so RemoveDirectoryW below fails and the false travels up the same way.
        deleteTree(path + stringToWString("\\"), quiet);
      } else if (!DeleteFileW(wptr(path))) {
        reportPath(quiet, "delete", path, GetLastError());
      }
    } while (FindNextFileW(find, &entry));
    // Closed before the removal, since an open search handle can keep the folder from going away.
    FindClose(find);
  }
  wideString self = folder.substr(0, folder.size() - 1);
  if (RemoveDirectoryW(wptr(self))) return true;
  reportPath(quiet, "remove", self, GetLastError());
  return false;
}

}  // namespace

int writeTextFile(const unsigned short* path, const std::string& text) {
  return replaceWith(path, nullptr, 0, text.data(), static_cast<int>(text.size()));
}

int writeBinaryFile(const unsigned short* path, const void* data, int length) {
  return replaceWith(path, nullptr, 0, data, length);
}

int writeUnicodeFile(const unsigned short* path, const unsigned short* text, int length) {
  static const unsigned char mark[2] = {0xFF, 0xFE};
  // The bound keeps the doubled length inside an int: 0x3FFFFFFF units are 0x7FFFFFFE bytes.
  if (length < 0 || length > 0x3FFFFFFF) return EINVAL;
  return replaceWith(path, mark, 2, text, length * 2);
}

wideString readUnicodeFile(const unsigned short* path) { return unicodeText(readTextFile(path)); }

wideString unicodeText(const std::string& bytes) {
  wideString text;
  text.reserve(bytes.size() / 2);
  // Needs a whole pair each time, low byte first: the bytes 41 04 give 0x0441, and 5 bytes give 2
  // units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<unsigned short>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

std::string readTextFile(const unsigned short* path) {
  std::string text;
  readChunks(path, [&](const char* bytes, size_t n) { text.append(bytes, n); });
  return text;
}

bool fileExistW(const unsigned short* path) {
  return path && *path && GetFileAttributesW(wptr(path)) != INVALID_FILE_ATTRIBUTES;
}

bool readSmallFile(const unsigned short* path, int limit, std::string& out) {
  out.clear();
  if (!path || !*path || limit < 0) return false;
  // Write sharing lets the read succeed while another process holds the file open for writing.
  HANDLE h = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // One read past the limit tells a file that is too large from one that fits.
  char block[4096];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, block, sizeof block, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked before the append, so out never grows past limit. With limit 4096, a file of exactly
    // 4096 bytes fills one block, the next read gives 0, and the result is true.
    if (out.size() + n > static_cast<size_t>(limit)) {
      ok = false;
      break;
    }
    out.append(block, n);
    // A short read on a disk file is its end: no further trip for the 0.
    if (n < sizeof block) break;
  }
  CloseHandle(h);
  if (!ok) out.clear();
  return ok;
}

std::vector<folderListEntry> listFolderEntries(const wideString& folder) {
  std::vector<folderListEntry> entries;
  wideString mask = folder;
  if (mask.empty() || mask.back() != '\\') mask.push_back('\\');
  mask.push_back('*');
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wptr(mask), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    folderListEntry entry{{}, data.dwFileAttributes,
                          (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
    for (; *name; ++name) entry.name.push_back(static_cast<unsigned short>(*name));
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

const folderListEntry* findListedFile(const std::vector<folderListEntry>& entries, const char* name) {
  if (!name) return nullptr;
  // Folds A to Z only; other units must be equal. Each byte of name is compared as one unit, with
  // no code page conversion.
  auto lower = [](unsigned u) { return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u; };
  const folderListEntry* found = nullptr;
  for (const folderListEntry& e : entries) {
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    size_t i = 0;
    bool exact = true;
    for (; name[i] && i < e.name.size(); ++i) {
      const unsigned want = static_cast<unsigned char>(name[i]);
      if (e.name[i] != want) exact = false;
      if (lower(e.name[i]) != lower(want)) break;
    }
    // Both names must end together: "log" does not match "log.txt", nor the reverse.
    if (name[i] || i != e.name.size()) continue;
    if (exact) return &e;
    // Keeps the first match that differs in case, but goes on looking for an exact one.
    if (!found) found = &e;
  }
  return found;
}

bool deleteFolderTree(const unsigned short* folder, bool quiet) {
  if (!folder || !*folder) {
    if (!quiet) reportInternalError(EINVAL);
    return false;
  }
  wideString path = folder;
  if (path.back() != '\\' && path.back() != '/') path.push_back('\\');
  const wideString self = path.substr(0, path.size() - 1);
  const DWORD attributes = GetFileAttributesW(wptr(self));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reportPath(quiet, "find", self, GetLastError());
    return false;
  }
  // deleteTree tests the entries it finds, not the folder it is given, so a link at the root has
  // to be caught here.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return removeLink(self, attributes & FILE_ATTRIBUTE_DIRECTORY, quiet);
  return deleteTree(path, quiet);
}

// ---- mm_file ----------------------------------------------------------------------

bool mm_file::open(const unsigned short* path) {
  // Lets one object be reused: whatever an earlier open left is released first.
  close();
  if (!path) {
    reportInternalError(EINVAL);
    return false;
  }
  // Without write sharing, others cannot open the file for writing while it is held here.
  m_file = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  if (m_file == INVALID_HANDLE_VALUE) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(m_file, &length) || length.QuadPart > 0x7FFFFFFF) {
    reportInternalError(static_cast<int>(GetLastError()));
    close();
    return false;
  }
  // Windows refuses to map an empty file, so only the file handle is kept, until close().
  if (length.QuadPart == 0) return true;
  m_mapping = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view = m_mapping ? MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (!view) {
    reportInternalError(static_cast<int>(GetLastError()));
    close();
    return false;
  }
  data = static_cast<const char*>(view);
  size = static_cast<int>(length.QuadPart);
  return true;
}

// Each handle is tested and then reset, so this works on a half-opened object and when called
// twice.
void mm_file::close() {
  if (data) UnmapViewOfFile(data);
  if (m_mapping) CloseHandle(m_mapping);
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  data = nullptr;
  size = 0;
  m_mapping = nullptr;
  m_file = INVALID_HANDLE_VALUE;
}
