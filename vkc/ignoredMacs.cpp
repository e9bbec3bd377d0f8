/*
 * Keeps the MAC addresses DHCP is to ignore in memory and carries them to and from a text file.
 * Loading sorts the file's lines into parsed entries and lines kept as text; saving writes both
 * groups back, so a line that is no address survives the round trip. Changes made by add and
 * remove reach the disk only through save. One recursive mutex guards both groups, because locked
 * methods call each other.
 */
#include "ignoredMacs.h"

#include <cstring>

#include "files.h"
#include "internalError.h"
#include "textConfigFile.h"
#include "velkorDirs.h"
#include "vkcLog.h"

DHCPIgnoreMACs g_dhcpIgnoreMACs;

wideString ignoreMacsPath() { return g_velkorDirs.dhcp() + stringToWString("ignore_macs"); }

const unsigned char* DHCPIgnoreMACs::at(int i) const {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (i < 0 || i >= count()) {
    reportInternalError(i);
    return nullptr;
  }
  return m_entries[static_cast<size_t>(i)].b;
}

void DHCPIgnoreMACs::clear() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_entries.clear();
  m_kept.clear();
}

bool DHCPIgnoreMACs::contains(const unsigned char* mac) const {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!validMAC(mac)) return false;
  for (const MAC& m : m_entries)
    if (std::memcmp(m.b, mac, 6) == 0) return true;
  return false;
}

// False covers an invalid address, a full list and an address already present; only the full list
// is reported as an internal error.
bool DHCPIgnoreMACs::add(const unsigned char* mac) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!validMAC(mac)) return false;
  if (count() >= MAX_ENTRIES) {
    reportInternalError(count());
    return false;
  }
  if (contains(mac)) return false;
  MAC m;
  std::memcpy(m.b, mac, 6);
  m_entries.push_back(m);
  return true;
}

bool DHCPIgnoreMACs::remove(const unsigned char* mac) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!validMAC(mac)) return false;
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    if (std::memcmp(it->b, mac, 6) == 0) {
      // Erasing invalidates the iterator, so the loop must end here; only the first match goes.
      m_entries.erase(it);
      return true;
    }
  return false;
}

bool DHCPIgnoreMACs::load() { return load(ignoreMacsPath()); }

bool DHCPIgnoreMACs::load(const wideString& path) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Clearing first means a missing file gives an empty list and success, while a failed open gives
  // an empty list and false.
  clear();
  if (!fileExistW(path.c_str())) {
    logPrintf("No ignore MACs listed.");
    return true;
  }
  logPrintf("DHCPIgnoreMACs: Determining ignore MACs list...");
  textConfigFile_tmpl<char, char> reader;
  if (!reader.open(configPath(path.c_str()))) {
    reportInternalError(0);
    return false;
  }
  const unsigned char* data = reader.file.data();
  const int size = reader.file.size();
  int lineNumber = 0;
  for (;;) {
    bool complete = reader.read(true);
    if (!complete) {
      if (reader.position >= size) break;
      // A line the reader refuses (too long, text after a joining
      // backslash): keep what it gave and go on after the line's end.
      while (reader.position < size && data[reader.position] != '\r' && data[reader.position] != '\n')
        ++reader.position;
    }
    ++lineNumber;
    const char* text = reader.line.text ? reader.line.text : "";
    MAC mac;
    // A refused line is never parsed, since its partial text could pass for an address. Colons are
    // tried before dots.
    if (complete && (mac.load(text, ':', true) || mac.load(text, '.', true)) && validMAC(mac.b)) {
      char shown[18];
      macToText(mac.b, ':', false, shown);
      if (count() >= MAX_ENTRIES) {
        reportInternalError(count());
        logPrintf("DHCPIgnoreMACs: The list is full; MAC %s stays in the file only.", shown);
        // Kept as text, the address that did not fit is still written by the next save.
        m_kept.push_back(text);
        continue;
      }
      m_entries.push_back(mac);
      logPrintf("DHCPIgnoreMACs: DHCP will ignore MAC %s.", shown);
      continue;
    }
    logPrintf("DHCPIgnoreMACs: Line %d is no MAC address; it is kept as it is: %s", lineNumber, text);
    m_kept.push_back(text);
  }
  return true;
}

std::string DHCPIgnoreMACs::fileText() const {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  std::string text;
  for (const MAC& m : m_entries) {
    char shown[18];
    macToText(m.b, ':', false, shown);
    text += shown;
    text += '\n';
  }
  // Kept lines follow all the addresses, so a remark that stood above an address in the file ends
  // up below it after a save.
  for (const std::string& line : m_kept) text += line + '\n';
  return text;
}

bool DHCPIgnoreMACs::save() const { return save(ignoreMacsPath()); }

bool DHCPIgnoreMACs::save(const wideString& path) const {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  int error = writeTextFile(path.c_str(), fileText());
  if (error) logPrintf("DHCPIgnoreMACs: Failed to save the list (error %d).", error);
  return error == 0;
}
