// Where the system is installed: the programs root and the data root, read
// once from the registry (HKLM "Software\Velkor", values "Programs" and
// "Data"), and the fourteen folders derived from them.  Shared by vkc,
// vkusbip and deploykit.  Windows only.
//
// Every path ends in a backslash, so a file name is formed by plain
// concatenation (logs() + "vkc.log").  Values are taken as stored: no
// environment variables are expanded and a value that already ends in a
// backslash gets a second one.
//
//   programs     Programs (else the key's default value) + "\"
//   bin          programs + "Bin\"         skin         bin + "skin\"
//   programData  programs + "Data\"        wizard       programData + "Wizard\"
//   docs         programs + "Docs\"        tftpRoot     programs + "TFTPDROOT\"
//   data         Data + "\"
//   connections, everyone, logs, templates, terminals, dhcp, audit, graphic:
//                data + "Connections\", "Everyone\", "Logs\", "Templates\",
//                "Terminals\", "DHCP\", "Audit\", "Graphic\"
//
// The program calls init() once on its first thread before any other
// thread starts; afterwards the object is only read, from every thread,
// without a lock.
#pragma once

#include <windows.h>

#include "common/text.h"
#include "win32text.h"

// The registry key as init() reads it.  The system's key is one instance;
// tests give their own.
class velkorRegistry {
 public:
  virtual ~velkorRegistry() = default;
  virtual bool open() = 0;
  // Reads a string value (name null: the key's default value) into buffer,
  // at most *bytes bytes; on success *bytes is the number of bytes stored.
  // The bytes need not end in a 0 unit.
  virtual bool query(const wchar_t* name, void* buffer, DWORD* bytes) = 0;
  virtual bool close() = 0;
};

// A key under HKEY_LOCAL_MACHINE, opened for reading values only.  Values
// other than strings (REG_SZ, or REG_EXPAND_SZ taken unexpanded) are
// refused.
class machineRegistry : public velkorRegistry {
 public:
  explicit machineRegistry(const wchar_t* keyPath = L"Software\\Velkor") : m_path(keyPath) {}
  ~machineRegistry() override { close(); }
  bool open() override;
  bool query(const wchar_t* name, void* buffer, DWORD* bytes) override;
  bool close() override;

 private:
  const wchar_t* m_path;
  HKEY m_key = nullptr;
};

class velkor_dirs {
 public:
  // Reads the system's key.  True at once, reading nothing, after a success.
  // False when the key cannot be opened, Programs and the default value are
  // both missing or empty, Data is missing or empty, or the key does not
  // close; the folders then stay empty.
  bool init();
  bool init(velkorRegistry& registry);

  bool done() const { return m_done; }

  const wideString& programs() const { return m_programs; }
  const wideString& data() const { return m_data; }
  const wideString& bin() const { return m_bin; }
  const wideString& skin() const { return m_skin; }
  const wideString& programData() const { return m_programData; }
  const wideString& docs() const { return m_docs; }
  const wideString& tftpRoot() const { return m_tftpRoot; }
  const wideString& wizard() const { return m_wizard; }
  const wideString& connections() const { return m_connections; }
  const wideString& everyone() const { return m_everyone; }
  const wideString& logs() const { return m_logs; }
  const wideString& templates() const { return m_templates; }
  const wideString& terminals() const { return m_terminals; }
  const wideString& dhcp() const { return m_dhcp; }
  const wideString& audit() const { return m_audit; }
  const wideString& graphic() const { return m_graphic; }

 private:
  bool m_done = false;
  wideString m_programs, m_data, m_bin, m_skin, m_programData, m_docs, m_tftpRoot, m_wizard;
  wideString m_connections, m_everyone, m_logs, m_templates, m_terminals, m_dhcp, m_audit, m_graphic;
};

// The program's one folder object.
extern velkor_dirs g_velkorDirs;
