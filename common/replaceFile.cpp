#include "replaceFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "win32text.h"

namespace replaceFile {

refusedTryHookFn g_refusedTryHook = nullptr;

wideString tempPathFor(const wideString& target) {
  static std::atomic<unsigned> s_counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                s_counter.fetch_add(1));
  return target + stringToWString(suffix);
}

namespace {

// The open temporary goes when its handle is closed.
void markForDeletion(HANDLE h) {
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

}  // namespace

int openTemp(const wideString& temp, int mode) {
  // Opened with the right to delete it, so that a cached commit can rename
  // the open file itself (renameOpen).
  HANDLE h = CreateFileW(wptr(temp), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | mode);
  if (fd < 0) {
    markForDeletion(h);
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int writeAll(int fd, const void* data, int size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int n = _write(fd, p, static_cast<unsigned>(size));
    if (n < 1) return errno ? errno : EIO;
    p += n;
    size -= n;
  }
  return 0;
}

int errnoOf(unsigned long windowsError) {
  switch (windowsError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

namespace {

bool heldByAnother(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Whether a refused rename may be tried again: the target is held by
// another (the test hook hears of each such refusal) and tries are left.
bool tryAgain(DWORD error, int attempt, int retries) {
  if (!heldByAnother(error)) return false;
  if (g_refusedTryHook) g_refusedTryHook();
  return attempt < retries;
}

// The cached commit: the open temporary is renamed over the target, then
// closed (or, failing, marked for deletion and closed).  One call to the
// file system fewer than a close and a rename by name, which opens the
// file again; under Wine each is a round trip to its server, and discovery
// writes three files for every terminal that answers.
int renameOpen(int fd, const wideString& target, int retries) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const size_t bytes = target.size() * sizeof(unsigned short);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(WCHAR), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, target.data(), bytes);
  for (int attempt = 0;; ++attempt) {
    if (SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) break;
    DWORD e = GetLastError();
    if (!tryAgain(e, attempt, retries)) {
      markForDeletion(h);
      _close(fd);
      return errnoOf(e);
    }
    Sleep(kRetryMs);
  }
  return _close(fd) == 0 ? 0 : (errno ? errno : EIO);
}

}  // namespace

int commit(int fd, const wideString& temp, const wideString& target, int retries, Durability durability) {
  if (durability == Durability::Cached) return renameOpen(fd, target, retries);
  int error = 0;
  if (_commit(fd) != 0) error = errno ? errno : EIO;
  if (_close(fd) != 0 && !error) error = errno ? errno : EIO;
  if (error) {
    DeleteFileW(wptr(temp));
    return error;
  }
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wptr(temp), wptr(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    DWORD e = GetLastError();
    if (!tryAgain(e, attempt, retries)) {
      DeleteFileW(wptr(temp));
      return errnoOf(e);
    }
    Sleep(kRetryMs);
  }
}

void discard(int fd, const wideString& temp) {
  if (fd != -1) _close(fd);
  DeleteFileW(wptr(temp));
}

}  // namespace replaceFile
