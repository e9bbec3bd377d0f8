/*
 * Reads the two root folders from the registry and builds every other folder by appending fixed
 * names to them. init() opens the key, reads both values into local strings, closes the key and
 * only then fills the members, so a failed call changes nothing and a later one can try again.
 * m_done is set last and turns further calls into an immediate success.
 */
#include "velkorDirs.h"

#include "internalError.h"

velkor_dirs g_velkorDirs;

bool machineRegistry::open() {
  // Without this, opening twice would lose the first key handle.
  close();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  m_key = key;
  return true;
}

bool machineRegistry::query(const wchar_t* name, void* buffer, DWORD* bytes) {
  if (!m_key || !buffer || !bytes) return false;
  DWORD type = 0;
  if (RegQueryValueExW(m_key, name, nullptr, &type, static_cast<BYTE*>(buffer), bytes) != ERROR_SUCCESS) return false;
  // The type is known only after the read, so a refused value may already have changed buffer and
  // *bytes.
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

bool machineRegistry::close() {
  if (!m_key) return true;
  LONG result = RegCloseKey(m_key);
  m_key = nullptr;
  return result == ERROR_SUCCESS;
}

namespace {

constexpr int kValueUnits = 256;

// One string value as text.  The stored bytes need not end in a 0 unit (a
// value that fills the buffer exactly has none), so the buffer has one unit
// more than the read may fill and the text is ended where the read ended.
bool readValue(velkorRegistry& registry, const wchar_t* name, wideString& out) {
  unsigned short buffer[kValueUnits + 1] = {};
  DWORD bytes = kValueUnits * sizeof(unsigned short);
  if (!registry.query(name, buffer, &bytes)) return false;
  DWORD units = bytes / sizeof(unsigned short);
  // A value of 512 bytes is 256 units and is ended at buffer[256], the spare unit.
  buffer[units < kValueUnits ? units : kValueUnits] = 0;
  int length = 0;
  while (buffer[length]) ++length;
  if (length == 0) return false;
  out.assign(buffer, length);
  return true;
}

wideString operator+(const wideString& folder, const char* name) {
  wideString path = folder;
  // The cast keeps a byte of 0x80 or above from being sign-extended into a 0xFFxx unit.
  for (; *name; ++name) path.push_back(static_cast<unsigned char>(*name));
  return path;
}

}  // namespace

bool velkor_dirs::init() {
  if (m_done) return true;
  machineRegistry registry;
  return init(registry);
}

bool velkor_dirs::init(velkorRegistry& registry) {
  if (m_done) return true;
  if (!registry.open()) return false;
  wideString programs, data;
  // The default value is read only when Programs gives no text.
  bool ok = (readValue(registry, L"Programs", programs) || readValue(registry, nullptr, programs)) &&
            readValue(registry, L"Data", data);
  // The key is closed before ok is tested, so failed reads release it too.
  if (!registry.close()) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  if (!ok) return false;

  m_programs = programs + "\\";
  m_bin = m_programs + "Bin\\";
  m_skin = m_bin + "skin\\";
  m_programData = m_programs + "Data\\";
  m_docs = m_programs + "Docs\\";
  m_tftpRoot = m_programs + "TFTPDROOT\\";
  m_wizard = m_programData + "Wizard\\";

  m_data = data + "\\";
  m_connections = m_data + "Connections\\";
  m_everyone = m_data + "Everyone\\";
  m_logs = m_data + "Logs\\";
  m_templates = m_data + "Templates\\";
  m_terminals = m_data + "Terminals\\";
  m_dhcp = m_data + "DHCP\\";
  m_audit = m_data + "Audit\\";
  m_graphic = m_data + "Graphic\\";
  m_done = true;
  return true;
}
