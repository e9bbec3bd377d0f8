#include "vkc/dhcp/ignoredMacs.h"

#include <cstring>

#include "common/files.h"
#include "internalError.h"
#include "textConfigFile.h"
#include "velkorDirs.h"
#include "vkcLog.h"

DHCPIgnoreMACs g_dhcpIgnoreMACs;

namespace {

bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// The physical text of the line the reader took from the bytes [from, to)
// (it stops before the line end): the empty and comment-only lines it
// skipped before it left out.
std::string rawLine(const unsigned char* data, int from, int to) {
  for (int p = from; p < to;) {
    int end = p;
    while (end < to && !isLineEnd(data[end])) ++end;
    for (int i = p; i < end && data[i] != '#'; ++i)
      if (data[i] != ' ' && data[i] != '\t') return std::string(reinterpret_cast<const char*>(data + p), to - p);
    p = end;
    while (p < to && isLineEnd(data[p])) ++p;
  }
  return std::string();
}

// A NUL where the reader takes text (not in a comment).
bool holdsNul(const std::string& line) {
  bool comment = false;
  for (char c : line) {
    if (isLineEnd(static_cast<unsigned char>(c))) comment = false;
    else if (c == '#') comment = true;
    else if (c == 0 && !comment) return true;
  }
  return false;
}

// The line for the log: each NUL as "\0".
std::string shownText(const std::string& line) {
  std::string shown;
  for (char c : line)
    if (c == 0)
      shown += "\\0";
    else
      shown += c;
  return shown;
}

}  // namespace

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
      m_entries.erase(it);
      return true;
    }
  return false;
}

bool DHCPIgnoreMACs::load() { return load(ignoreMacsPath()); }

bool DHCPIgnoreMACs::load(const wideString& path) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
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
    const int from = reader.position;
    bool complete = reader.read(true);
    if (!complete) {
      if (reader.position >= size) break;
      // A line the reader refuses (too long, text after a joining
      // backslash): keep what it gave and go on after the line's end.
      while (reader.position < size && data[reader.position] != '\r' && data[reader.position] != '\n')
        ++reader.position;
    }
    ++lineNumber;
    const std::string raw = rawLine(data, from, reader.position);
    if (holdsNul(raw)) {
      // The reader's text ends at the NUL: what follows it on the line
      // would be lost by the next save.  The line is no MAC either way.
      logPrintf("DHCPIgnoreMACs: Line %d holds a NUL byte; it is kept as it is: %s", lineNumber, shownText(raw).c_str());
      m_kept.push_back(raw);
      continue;
    }
    const char* text = reader.line.text ? reader.line.text : "";
    MAC mac;
    if (complete && (mac.load(text, ':', true) || mac.load(text, '.', true)) && validMAC(mac.b)) {
      char shown[18];
      macToText(mac.b, ':', false, shown);
      if (count() >= MAX_ENTRIES) {
        reportInternalError(count());
        logPrintf("DHCPIgnoreMACs: The list is full; MAC %s stays in the file only.", shown);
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
