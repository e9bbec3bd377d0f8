// File access of the configuration model: the path of a configuration file,
// a whole file read into memory, and a file written beside its target and
// renamed over it.  The bodies are per platform (configIO_linux.cpp for the
// terminal, configIO_windows.cpp for the Windows programs); everything above
// them is shared.
#pragma once

#include <string>

#include "stroka.h"

// The path of a configuration file: 8-bit (UTF-8) or UTF-16.  Holds the
// caller's pointer, which must outlive it.
struct configPath {
  const char* narrow;
  const unsigned short* wide;

  configPath(const char* path) : narrow(path), wide(nullptr) {}
  configPath(const unsigned short* path) : narrow(nullptr), wide(path) {}
  configPath(const stroka_base<char>& path) : narrow(path.text), wide(nullptr) {}
  configPath(const stroka_base<unsigned short>& path) : narrow(nullptr), wide(path.text) {}

  bool empty() const { return narrow ? !*narrow : (!wide || !*wide); }
  // The path as 8-bit text (a UTF-16 path converted to UTF-8), cut to size.
  void text(char* out, int size) const;
  // The same as an owned string.
  stroka_base<char> text() const;
};

// The bytes of one whole file, read or mapped once.
class configSource {
 public:
  enum openResult { OPENED, MISSING, FAILED };

  configSource() = default;
  ~configSource() { close(); }
  configSource(const configSource&) = delete;
  configSource& operator=(const configSource&) = delete;

  // MISSING without a report when there is no such file; FAILED, with an
  // internal-error report, when it exists but cannot be read.
  openResult open(const configPath& path);
  void close();

  const unsigned char* data() const { return m_data; }
  int size() const { return m_size; }

  void swap(configSource& other) noexcept {
    const unsigned char* d = m_data;
    m_data = other.m_data;
    other.m_data = d;
    int s = m_size;
    m_size = other.m_size;
    other.m_size = s;
    void* h = m_handle;
    m_handle = other.m_handle;
    other.m_handle = h;
  }

 private:
  const unsigned char* m_data = nullptr;  // null for an empty file
  int m_size = 0;
  void* m_handle = nullptr;  // the platform's reader
};

// A configuration file being written.  The bytes go to a temporary file
// beside the target ("<target>.tmp"); commit() makes them durable and renames
// the temporary over the target, so the target is either the old file or the
// whole new one.  A file that is not committed is removed by discard() or by
// the destructor.
class configOutFile {
 public:
  configOutFile() = default;
  ~configOutFile() { discard(); }
  configOutFile(const configOutFile&) = delete;
  configOutFile& operator=(const configOutFile&) = delete;

  // Creates the temporary (replacing a stale one); false when it cannot.
  bool open(const configPath& target);
  // Writes all of data; false on a short write (the file stays open so that
  // the caller can discard it).
  bool write(const void* data, int size);
  // Flushes, closes and renames over the target; false (and the temporary
  // removed) when any step fails.
  bool commit();
  // Closes and removes the temporary, if any.
  void discard();

  // The bytes go to *sink instead of a file (a text made to be shown, not
  // kept): open, commit and discard then touch no file.
  void toMemory(std::string* sink) { m_memory = sink; }

  bool isOpen() const { return m_handle != -1; }
  // The system's error number of the last failure (0 when none).
  int lastError() const { return m_error; }

 private:
  long long m_handle = -1;  // the platform's descriptor or handle
  std::string* m_memory = nullptr;
  int m_error = 0;
  int m_mode = -1;          // permission bits to give the new file, when known
  stroka_base<char> m_target8, m_temp8;
  stroka_base<unsigned short> m_target16, m_temp16;
};
