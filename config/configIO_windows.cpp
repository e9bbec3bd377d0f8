// The Windows bodies of the configuration file access: files are read whole
// with ReadFile and written beside their target, flushed and moved over it.
// Paths are UTF-16 (8-bit paths are taken as UTF-8).
//
// The rename is refused while a reader (the TFTP service, another thread)
// holds the target open; it is tried again every 30 ms, ten times more.
#include <windows.h>

#include "configIO.h"
#include "error.h"
#include "unicode.h"

namespace {

constexpr int PATH_UNITS = 4096;

// The path as UTF-16, 0-terminated, in out (PATH_UNITS units).
bool widePath(const configPath& path, unsigned short* out) {
  // Starts empty, so a path with neither pointer set ends up reported as false.
  out[0] = 0;
  if (path.wide) {
    int n = 0;
    // Stops at 4095 units, which leaves the last one for the terminator.
    for (; n < PATH_UNITS - 1 && path.wide[n]; ++n) out[n] = path.wide[n];
    out[n] = 0;
  } else if (path.narrow) {
    utf8ToWC(out, PATH_UNITS, path.narrow);
  }
  return out[0] != 0;
}

// wchar_t is 16 bits wide on Windows, so the cast changes only the type; the result points into
// text and lives no longer than it.
const wchar_t* win(const unsigned short* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

// ---- reading ----------------------------------------------------------------

configSource::openResult configSource::open(const configPath& path) {
  // Dropping the earlier contents first means that MISSING and FAILED leave the object empty.
  close();
  unsigned short name[PATH_UNITS];
  if (!widePath(path, name)) return MISSING;
  // Other readers may share the file, but a rename over it is refused while this handle is open,
  // which is the case commit() retries for.
  HANDLE h = CreateFileW(win(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return MISSING;
    INTERNAL_ERROR_N(e);
    return FAILED;
  }
  LARGE_INTEGER size;
  // Sizes are kept in an int, so a file above 0x7FFFFFFF bytes is refused before the narrowing
  // cast.
  if (!GetFileSizeEx(h, &size) || size.QuadPart > 0x7FFFFFFF) {
    INTERNAL_ERROR_N(GetLastError());
    CloseHandle(h);
    return FAILED;
  }
  unsigned char* data = nullptr;
  int total = static_cast<int>(size.QuadPart);
  if (total > 0) {
    data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
    int done = 0;
    // A read may deliver less than asked, so the loop goes on from done; zero bytes before total
    // means the file ended early and counts as a failure.
    while (data && done < total) {
      DWORD n = 0;
      if (!ReadFile(h, data + done, static_cast<DWORD>(total - done), &n, nullptr) || n == 0) break;
      done += static_cast<int>(n);
    }
    if (!data || done != total) {
      INTERNAL_ERROR_N(GetLastError());
      std::free(data);
      CloseHandle(h);
      return FAILED;
    }
  }
  CloseHandle(h);
  // Set only after the whole file is in memory. m_handle holds the same malloc block for close()
  // to free; for an empty file both pointers stay null and the result is still OPENED.
  m_data = data;
  m_size = total;
  m_handle = data;
  return OPENED;
}

void configSource::close() {
  std::free(m_handle);
  m_handle = nullptr;
  m_data = nullptr;
  m_size = 0;
}

// ---- writing ----------------------------------------------------------------

bool configOutFile::open(const configPath& target) {
  // Must come before the names are replaced, because discard() deletes the temporary by the name
  // in m_temp16.
  discard();
  m_error = 0;
  if (m_memory) return true;
  unsigned short name[PATH_UNITS];
  if (!widePath(target, name)) {
    m_error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  m_target16 = name;
  m_temp16 = name;
  static const unsigned short suffix[] = {'.', 't', 'm', 'p', 0};
  m_temp16 += suffix;
  HANDLE h = CreateFileW(win(m_temp16.text), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    m_error = static_cast<int>(GetLastError());
    return false;
  }
  // INVALID_HANDLE_VALUE is -1, the same value m_handle uses for "not open".
  m_handle = reinterpret_cast<long long>(h);
  return true;
}

bool configOutFile::write(const void* data, int size) {
  if (m_memory) {
    if (size > 0) m_memory->append(static_cast<const char*>(data), static_cast<size_t>(size));
    return true;
  }
  if (m_handle == -1) return false;
  HANDLE h = reinterpret_cast<HANDLE>(m_handle);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    // A successful call that wrote nothing is treated as an error too, otherwise the loop would
    // never end.
    if (!WriteFile(h, p, static_cast<DWORD>(size), &n, nullptr) || n == 0) {
      m_error = static_cast<int>(GetLastError());
      return false;
    }
    p += n;
    size -= static_cast<int>(n);
  }
  return true;
}

bool configOutFile::commit() {
  if (m_memory) return true;
  if (m_handle == -1) return false;
  HANDLE h = reinterpret_cast<HANDLE>(m_handle);
  // The contents have to reach the disk before the target's name refers to them.
  bool ok = FlushFileBuffers(h) != 0;
  if (!ok) m_error = static_cast<int>(GetLastError());
  // The temporary was opened without sharing, so it could not be renamed while this handle is
  // open.
  CloseHandle(h);
  m_handle = -1;
  // Skipped when the flush failed. Retry runs from 0 to 10: eleven attempts with ten pauses, about
  // 300 ms of waiting at most.
  for (int retry = 0; ok; ++retry) {
    if (MoveFileExW(win(m_temp16.text), win(m_target16.text), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    DWORD e = GetLastError();
    if (retry >= 10 || (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED && e != ERROR_LOCK_VIOLATION)) {
      ok = false;
      m_error = static_cast<int>(e);
      break;
    }
    Sleep(30);
  }
  if (!ok) DeleteFileW(win(m_temp16.text));
  return ok;
}

void configOutFile::discard() {
  if (m_handle != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
    DeleteFileW(win(m_temp16.text));
  }
}
