// The MAC addresses that the system's DHCP service does not answer: the
// configurator's copy of the file "ignore_macs" in the DHCP folder.
//
// The file is 8-bit text, one MAC per line, written as six upper-case
// hexadecimal pairs separated by colons and a single LF ("\n"); the reader
// also takes dots as separators, comments ("#") and blank lines.  A line
// that holds no MAC is logged and kept: it is written back, after the MACs,
// by the next save, so a typo never costs the lines behind it.  The same
// holds for MACs beyond the table's 1024 entries, and for a line that holds a
// NUL byte outside a comment: it is no MAC, and is kept byte for byte as the
// file has it (comment and blanks included), since the reader's text of it
// ends at the NUL.
//
// The window thread loads, changes and saves the table; discovery's and the
// live logs' threads ask contains() meanwhile: every operation holds the
// table's lock.  Windows only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "misc.h"
#include "common/text.h"

class DHCPIgnoreMACs {
 public:
  static constexpr int MAX_ENTRIES = 1024;

  // Empties the table and reads the DHCP folder's "ignore_macs" (or the file
  // given).  A missing file is an empty list ("No ignore MACs listed." in
  // the log).  False when the file exists but cannot be read (an internal
  // error; the table stays empty).
  bool load();
  bool load(const wideString& path);
  // Writes the file anew through a temporary renamed over it: every entry
  // in table order, then the kept lines; an empty table and no kept lines
  // give an empty file.  False (and logged) when it could not be written;
  // the old file is then unchanged.
  bool save() const;
  bool save(const wideString& path) const;

  // A MAC is six bytes; all 00, all 44 and all FF are no MAC.
  bool contains(const unsigned char* mac) const;
  // False for no MAC, a MAC already listed, or a full table (an internal
  // error); otherwise appended.
  bool add(const unsigned char* mac);
  // False for no MAC or one not listed; otherwise its first entry is removed
  // and the later ones move down.
  bool remove(const unsigned char* mac);
  // Empties the table and forgets the kept lines.
  void clear();

  int count() const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return static_cast<int>(m_entries.size());
  }
  // Entry i (0 <= i < count()), or null.
  const unsigned char* at(int i) const;
  // The lines read that are not in the table, in file order.
  const std::vector<std::string>& keptLines() const { return m_kept; }
  // The file's text as save() writes it.
  std::string fileText() const;

 private:
  std::vector<MAC> m_entries;
  std::vector<std::string> m_kept;
  mutable std::recursive_mutex m_lock;
};

// The configurator's one list.
extern DHCPIgnoreMACs g_dhcpIgnoreMACs;

// "ignore_macs" in the DHCP folder.
wideString ignoreMacsPath();
