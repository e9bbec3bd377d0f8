// The terminal's bodies of the configuration file access: files are read
// whole through mm_file and written beside their target, made durable with
// fsync and renamed over it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "configIO.h"
#include "base/files.h"
#include "misc.h"

namespace {

// The path as the system takes it (UTF-16 paths as UTF-8).
stroka_base<char> systemPath(const configPath& path) { return path.text(); }

}  // namespace

// ---- reading ----------------------------------------------------------------

configSource::openResult configSource::open(const configPath& path) {
  close();
  stroka_base<char> p = systemPath(path);
  struct stat st;
  if (p.empty() || (stat(p.text, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)))
    return MISSING;
  mm_file* file = new mm_file;
  if (!file->open(p.text)) {
    delete file;
    INTERNAL_ERROR();
    return FAILED;
  }
  m_handle = file;
  m_data = reinterpret_cast<const unsigned char*>(file->data);
  m_size = file->data ? file->size : 0;
  return OPENED;
}

void configSource::close() {
  if (m_handle) delete static_cast<mm_file*>(m_handle);  // closes it
  m_handle = nullptr;
  m_data = nullptr;
  m_size = 0;
}

// ---- writing ----------------------------------------------------------------

bool configOutFile::open(const configPath& target) {
  discard();
  m_error = 0;
  if (m_memory) return true;
  m_target8 = systemPath(target);
  if (m_target8.empty()) {
    m_error = ENOENT;
    return false;
  }
  m_temp8 = m_target8;
  m_temp8 += ".tmp";

  // The new file keeps the permission bits of the one it replaces.
  struct stat st;
  m_mode = (stat(m_target8.text, &st) == 0 && S_ISREG(st.st_mode)) ? int(st.st_mode & 07777) : 0644;

  unlink(m_temp8.text);  // a stale temporary of an interrupted save
  int fd = ::open(m_temp8.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_error = errno;
    return false;
  }
  fchmod(fd, static_cast<mode_t>(m_mode));
  m_handle = fd;
  return true;
}

bool configOutFile::write(const void* data, int size) {
  if (m_memory) {
    if (size > 0) m_memory->append(static_cast<const char*>(data), static_cast<size_t>(size));
    return true;
  }
  if (m_handle < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(m_handle), p, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_error = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<int>(n);
  }
  return true;
}

bool configOutFile::commit() {
  if (m_memory) return true;
  if (m_handle < 0) return false;
  int fd = static_cast<int>(m_handle);
  bool ok = fsync(fd) == 0;
  if (!ok) m_error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    m_error = errno;
  }
  m_handle = -1;
  if (ok && rename(m_temp8.text, m_target8.text) != 0) {
    ok = false;
    m_error = errno;
  }
  if (!ok) {
    unlink(m_temp8.text);
    return false;
  }
  // Make the rename itself durable: sync the directory that holds the file.
  char dir[PATH_MAX];
  const char* slash = strrchr(m_target8.text, '/');
  if (!slash) {
    SCOPY(dir, ".");
  } else {
    int n = slash == m_target8.text ? 1 : int(slash - m_target8.text);
    SCOPY(dir, n + 1 < PATH_MAX ? n + 1 : PATH_MAX, m_target8.text);
  }
  int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return true;
}

void configOutFile::discard() {
  if (m_handle >= 0) {
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
    unlink(m_temp8.text);
  }
}
