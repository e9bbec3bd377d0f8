// The terminals store: one folder per terminal under the Terminals folder
// (velkorDirs.h), named by the MAC text ("00.1A.2B.3C.4D.5E"), holding one
// small file per fact and the terminal's configuration, which the TFTP
// service serves to the terminal.  Windows only.
//
//   ip          dotted address, 8-bit, no line end      only for an address != 0
//   host        the host name, 8-bit, no line end       only for a name
//   version     "d.d.d" or "d.d.dd", 8-bit, no line end only for a version
//   hidden      the one byte "1"                        only while hidden
//   comment     FF FE and UTF-16LE, no line end         only for a comment
//   WOLport     FF FE and UTF-16LE decimal, no line end only for a port other than 0 and 7
//   config.vkc  the configuration (GUIConfigFile::save)
//   ###.<type>  the terminal's DHCP option values (dhcpOptions.h)
//
// A file whose value is empty is deleted.  Every file is written beside its
// target and renamed over it, so the TFTP and DHCP services and the other
// threads see the old file or the whole new one, and a failed write leaves
// the old file.  "ip", "host" and "version" are also written by the
// discovery and live-log threads while the window thread may read or
// rewrite them: their writes are retried every 30 ms for 300 ms while
// another thread holds the file.  Readers take the first line of a file.
//
// Every function answers false on failure; the callers show their own
// messages.  A null record is an internal error and false.
#pragma once

#include <windows.h>

#include "replaceFile.h"
#include "vkc/store/terminalList.h"
#include "common/text.h"

// ---- folder enumerators ---------------------------------------------------------

// Walks folder + mask with the platform's find calls, skipping the entries
// that check() refuses.  The folder ends in a backslash.
class dirEnum {
 public:
  dirEnum(const wideString& folder, const wideString& mask) : m_folder(folder), m_mask(mask) {}
  virtual ~dirEnum() { close(); }
  dirEnum(const dirEnum&) = delete;
  dirEnum& operator=(const dirEnum&) = delete;

  // The first call finds the first entry, later calls the next; false at the
  // end (the enumeration is then closed).
  bool seek();
  void close();

  // The current entry.
  const WIN32_FIND_DATAW& entry() const { return m_entry; }
  const unsigned short* name() const { return reinterpret_cast<const unsigned short*>(m_entry.cFileName); }
  bool isFile() const;
  // A folder other than "." and "..".
  bool isDir() const;

 protected:
  virtual bool check() { return true; }

 private:
  wideString m_folder, m_mask;
  WIN32_FIND_DATAW m_entry{};
  HANDLE m_find = INVALID_HANDLE_VALUE;
};

class filesEnum : public dirEnum {
 public:
  using dirEnum::dirEnum;

 protected:
  bool check() override { return isFile(); }
};

class directoriesEnum : public dirEnum {
 public:
  using dirEnum::dirEnum;

 protected:
  bool check() override { return isDir(); }
};

// Folders whose name is a MAC text of 17 characters with dots.
class terminalsDirEnum : public dirEnum {
 public:
  using dirEnum::dirEnum;

 protected:
  bool check() override;
};

// ---- paths -------------------------------------------------------------------------

// Terminals folder + MAC text + "\"; the empty path (and an internal-error
// report) for a MAC that is none.
wideString terminalFolderPath(const unsigned char* mac);
wideString terminalFolderPathOf(const terminalInfo& info);

// ---- the small files -------------------------------------------------------------

// The address becomes 0, then the first lines of "ip", "version" (at most 15
// characters) and "host" (at most 31) replace the fields whose files can be
// read.  False (an internal error) when the folder is missing.
bool readTerminalInfoFiles(terminalInfo& info);
// readTerminalInfoFiles, then the table = findSpec(version).
bool reloadTerminalInfo(terminalRecord* record);

// Creates the folder when missing, writes "ip" (address != 0), "host" (name
// not empty) and "version" (text not empty); false at the first failure.
// The discovery and live-log threads call it with their own copies.
// Discovery's writes are Cached (replaceFile.h): they hold what the
// terminal reports at each start, so a burst waits on no disk flush, and
// what a power cut takes comes back with the terminal's next answer.
bool writeTerminalInfoFiles(const terminalInfo& info,
                            replaceFile::Durability durability = replaceFile::Durability::Durable);
// Each creates the folder when missing and writes its file; nothing to
// write is true.
bool writeTerminalIPFile(const terminalInfo& info);
bool writeTerminalHostFile(const terminalInfo& info);
bool writeTerminalVersionFile(const terminalInfo& info);
bool writeTerminalComment(const terminalRecord* record);
// Ports 0 and 7 (the default) are kept as no file: an existing one is
// deleted.
bool writeTerminalWOLPort(const terminalRecord* record);

// Each clears its field and deletes its file (a missing file is no error).
bool deleteTerminalIPFile(terminalRecord* record);
bool deleteTerminalVersionFile(terminalRecord* record);
bool deleteTerminalComment(terminalRecord* record);
bool deleteTerminalWOLPort(terminalRecord* record);
// For g_currentTerminal.
bool deleteTerminalHostFile();

// The first line of "comment", at most 63 units; empty when missing.
void readTerminalComment(terminalRecord* record);
// The first line of "WOLport" as a decimal number of 0..65535; the port
// stays as it was when the file is missing or holds no such number.
void readTerminalWOLPort(terminalRecord* record);

// ---- DHCP option values -------------------------------------------------------------

// applyHostNameOption, then the folder's option files rewritten from the
// record's values.
bool saveTerminalDHCPOptions(terminalRecord* record);
// The record's values from the folder's option files; on success
// applyHostNameOption.
bool loadTerminalDHCPOptions(terminalRecord* record);
// A set, not automatic option 12 becomes the host name (cut at 31
// characters) and the "host" file is written.
bool applyHostNameOption(terminalRecord* record);

// ---- whole terminals ------------------------------------------------------------------

// Start-up: makes the two pseudo terminals' folders when missing, then reads
// every terminal folder into terminalList, sorted by MAC text.
void loadTerminals();
// The small files and option files of one folder (name: the MAC text) into
// a new record in *out.  False, with the log line "Bad name: %s.", when the
// name is no MAC text.  An address that a listed terminal has is taken as 0
// (log "Non-unique IP: %s."; the file stays).
bool readTerminalFolder(const unsigned short* name, terminalRecord** out);
// The folder's config.vkc into *record's configuration (loaded with its
// version's spec); without a record (*record none) a new one holding only
// the MAC.  Nothing happens when the file is missing or does not load (the
// loader has moved the bad file aside).
void loadTerminalConfig(const unsigned short* name, terminalRecord** record);

// Writes everything of the record: the small files, the option files, the
// hidden flag, the comment, the port and config.vkc; false at the first
// failure.  An address of 0 writes no "ip" and keeps an existing one.
bool saveTerminal(terminalRecord* record);
// Creates the folder when missing and saves config.vkc.
bool saveTerminalConfig(terminalRecord* record);
// The folder beside the terminals' where a deleted terminal's folder is
// put aside (and stays, under a name the store never loads, when what it
// holds cannot all be deleted).
constexpr char kDeletedFolder[] = ".deleted";
// Deletes g_currentTerminal's folder with everything in it.  The folder is
// first renamed aside whole, so a failure half-way never leaves the
// terminal's folder partly deleted: either the rename fails and nothing is
// touched, or the folder is gone from the store and what could not be
// deleted stays under the aside name.  A failure shows "Ошибка удаления
// каталога \"<folder>\": <error>" titled "Ошибка" over the main window.
bool deleteTerminalFolder();

// The text parsed as a MAC with colons equals the record's MAC; no MAC text
// is an internal error and false.
bool terminalHasMAC(const terminalRecord* record, const char* text);
