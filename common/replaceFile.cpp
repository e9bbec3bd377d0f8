#include "replaceFile.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "win32text.h"

namespace replaceFile {

wideString tempPathFor(const wideString& target) {
  static std::atomic<unsigned> s_counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                s_counter.fetch_add(1));
  return target + stringToWString(suffix);
}

int openTemp(const wideString& temp, int mode) {
  return _wsopen(wptr(temp), _O_WRONLY | _O_CREAT | _O_EXCL | mode, _SH_DENYRW, _S_IREAD | _S_IWRITE);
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
    default:
      return EIO;
  }
}

int commit(int fd, const wideString& temp, const wideString& target, int retries, Durability durability) {
  const bool durable = durability == Durability::Durable;
  int error = 0;
  if (durable && _commit(fd) != 0) error = errno ? errno : EIO;
  if (_close(fd) != 0 && !error) error = errno ? errno : EIO;
  if (error) {
    DeleteFileW(wptr(temp));
    return error;
  }
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wptr(temp), wptr(target), MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
      return 0;
    DWORD e = GetLastError();
    bool held = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
    if (!held || attempt >= retries) {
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
