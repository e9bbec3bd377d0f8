// The terminals the configurator knows: the identity of a terminal, its
// record (DHCP option values, live log, configuration, version, hidden flag,
// comment, Wake-on-LAN port) and the one list of records, sorted by the MAC
// text, with its finders.
//
// Two pseudo terminals stand beside the real ones: the boot CD
// (CD.CD.CD.CD.CD.CD) and the boot USB disk (BB.BB.BB.BB.BB.BB); their
// configurations are the defaults written onto those media.
//
// The list and its records belong to the window thread.  The discovery and
// live-log threads work on terminalInfo copies of their own; only the window
// thread finds, inserts or changes records.  A record in the list is owned
// by the list until a caller takes it out (and deletes it).
#pragma once

#include <string>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/store/guiConfigFile.h"
#include "vkc/store/logBuffer.h"
#include "versionSpec.h"

// ---- identity ---------------------------------------------------------------

// A MAC counts as none when its six bytes are all 0x00, all 0x44 or all
// 0xFF; an address counts as valid when it is neither 0 nor
// 255.255.255.255.  The address is in network byte order (the first dotted
// part in the lowest byte).
struct terminalInfo {
  unsigned ip = 0;                // 0 when unknown
  unsigned char mac[6] = {};
  char host[32] = {};             // at most 31 characters, empty when unknown
  char version[16] = {};          // at most 15 characters ("5.0.7"), empty when unknown

  terminalInfo() = default;
  // The fields are zeroed, then copied; host and version are cut at 31 and
  // 15 characters; null texts leave them empty, a null MAC leaves it zero.
  terminalInfo(unsigned ip, const unsigned char* mac, const char* host, const char* version);

  bool hasMAC() const;
  bool hasValidIP() const;
};

// The MAC as the list and the store write it: six upper-case pairs joined by
// dots ("00.1A.2B.3C.4D.5E").
void terminalMACText(const unsigned char* mac, char (&out)[18]);

// ---- the record ---------------------------------------------------------------

class terminalRecord {
 public:
  // info from the three with an empty version; everything else empty, version table
  // the one of the empty version (none).
  terminalRecord(unsigned ip, const unsigned char* mac, const char* host);
  terminalRecord(const terminalRecord&) = delete;
  terminalRecord& operator=(const terminalRecord&) = delete;
  ~terminalRecord();

  // A new record with the version given: the table = findSpec(version), the DHCP
  // option values copied.
  static terminalRecord* fromInfo(unsigned ip, const unsigned char* mac, const char* host, const char* version,
                                  const std::vector<dhcpOptionValue>& options);
  // A new record holding info and a copy of config, everything else empty
  // (no version table).
  static terminalRecord* copy(const terminalInfo& info, const GUIConfigFile& config);

  // Stores the version table.  With one the version text becomes its name (cut at 15
  // characters) and the "version" file is written; without one the text is
  // emptied and the file deleted.  False when the file could not be written
  // or deleted (the table and the text are set all the same).
  bool setVersion(const versionSpec* spec);
  // Sets the flag and writes the "hidden" file, or deletes it; false when
  // that failed.
  bool setHidden(bool flag);

  terminalInfo info;
  std::vector<dhcpOptionValue> dhcpOptions;
  logBuffer log;
  GUIConfigFile config;
  const versionSpec* spec = nullptr;   // none when the version is unknown or not installed
  unsigned char hidden = 0;
  unsigned short comment[64] = {};     // zero-terminated
  unsigned short wolPort = 0;          // 0 stands for the default port 7
};

// ---- the list -------------------------------------------------------------------

extern std::vector<terminalRecord*> terminalList;
// The record the main window shows; none when no terminal is selected.
extern terminalRecord* g_currentTerminal;
// The record that findTerminalAny gave last; none after a miss.
extern terminalRecord* lastFoundTerminal;

// Inserts before the first record whose MAC text is greater.  False when a
// record with the same MAC text is listed (the caller keeps the record) or
// the record is null (an internal error).
bool insertTerminal(terminalRecord* record);
// Sorts the list by MAC text (the folder enumeration gives no order).
void sortTerminalList();
// Deletes every record and empties the list; the current and the last found
// terminal become none.
void clearTerminalList();
// Takes the record out of the list and deletes it; where it was the current
// or the last found terminal, that becomes none.
void eraseTerminal(terminalRecord* record);

// The key's MAC is usable when it is a MAC, its address when valid, its host
// when not empty.  For each record in order only the first rule that
// applies decides: both MACs, else both addresses, else both host names
// (ignoring ASCII case).  A record with a different valid MAC is never found
// by its address or host.  True and *out the record on a match; false and
// none at the end; false and *out untouched when nothing of the key is
// usable.
bool findTerminal(const terminalInfo& key, terminalRecord** out);
// Any of the three comparisons finds a record; the first goes to
// lastFoundTerminal.
bool findTerminalAny(const terminalInfo& key);
// A record other than except (which may be none) has this address.
bool isIPUsed(unsigned ip, const terminalRecord* except);

// Whether a subnet of the server's interfaces holds the address (the DHCP
// service can give it).  Replaceable; until the address ranges are built it
// accepts every address.
typedef bool (*terminalSubnetCheckFn)(unsigned ip);
extern terminalSubnetCheckFn g_terminalSubnetCheck;

// 1 when ip is not valid; 3 when no subnet of the server holds it; otherwise
// the record's address becomes ip and the result is 0.  A null record: 1.
int setTerminalIP(terminalRecord* record, unsigned ip);
// The address proposed for g_currentTerminal by the change-IP dialog: 0 for
// address 0 (nothing changes), 2 when another record has it, otherwise
// setTerminalIP's result.  Without a current terminal: 1.
int checkTerminalIP(unsigned proposed);

// The display name of the pseudo terminals ("Загрузочный CD", "Загрузочный
// USB"; the 8-bit form in Windows-1251) and true; for any other MAC its text
// with colons, upper case, and false.
bool terminalDisplayNameA(const unsigned char* mac, char (&out)[32]);
bool terminalDisplayName(const unsigned char* mac, unsigned short (&out)[32]);

extern const unsigned char bootCDMAC[6];   // CD.CD.CD.CD.CD.CD
extern const unsigned char bootUSBMAC[6];  // BB.BB.BB.BB.BB.BB
bool isPseudoTerminal(const unsigned char* mac);

// The record's comment as text; set from text, cut at 63 units.
std::u16string terminalComment(const terminalRecord* record);
void setTerminalComment(terminalRecord* record, const std::u16string& text);
