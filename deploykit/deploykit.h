// deploykit.dll: what the system's installer asks of the server.  It makes
// the Windows Firewall rules of the three services, stops the services and
// tells which of their ports are held by someone else, lists the server's
// interfaces with their adapter names, tests private addresses and DHCP
// range lines, and searches for DHCP servers (the search is the
// configurator's, dhcpSearch.h).  Windows only.
//
// The exports are plain C functions exported by name, undecorated
// (deploykit.def).  Flags and results are int (0 or 1 for a yes or no), so
// that a caller that reads the whole register never sees stray bits.  Every
// text export has a UTF-16 twin whose name ends in W: it keeps the low byte
// of each unit of its text arguments (at most 4096 units) and widens its
// 8-bit results byte by byte.  No export keeps anything between calls or
// starts a thread; a null argument gives the empty or failure result.
//
// The library's log lines go nowhere of its own; the shared range code
// still writes vkc.log once the install folders are known.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"

extern "C" {

// 0 (nothing done) unless the system is a server edition of Windows NT 6.x;
// otherwise 1 when every chosen rule exists afterwards (one that existed
// already counts and is left as it is), 0 when one could not be added.
// Progress and failures are printed on the standard output.
int createFirewallRules(int tftp, int dhcp, int usbip);

// Stops the chosen services when they run, waits 500 ms, then binds their
// ports on the interfaces each would use (bindList as the BindIP setting;
// empty or null: the setting itself).  Returns how many ports are held;
// ports and names (128 bytes each) receive "69 UDP (code 10048)" and
// "Velkor TFTP" and the like, joined by ", " in the order TFTP, DHCP, USB/IP.
int checkServicesRunning(int tftp, int usbip, int dhcp, const char* bindList, char* ports, char* names);
int checkServicesRunningW(int tftp, int usbip, int dhcp, const unsigned short* bindList, unsigned short* ports,
                          unsigned short* names);

// 1 when the dotted address is in 10/8, 172.16/12 or 192.168/16, else 0.
int dll_isInnerIP(const char* address);
int dll_isInnerIPW(const unsigned short* address);

// The first five addresses of the server (64 bytes each) and the adapter
// name of each (128 bytes each), the name given only where it changes from
// the previous address's.
void getBindIPs(char* address0, char* name0, char* address1, char* name1, char* address2, char* name2, char* address3,
                char* name3, char* address4, char* name4);
void getBindIPsW(unsigned short* address0, unsigned short* name0, unsigned short* address1, unsigned short* name1,
                 unsigned short* address2, unsigned short* name2, unsigned short* address3, unsigned short* name3,
                 unsigned short* address4, unsigned short* name4);

// 1 a valid range that a DHCP interface holds, 2 valid but no interface
// holds it, 0 invalid or no DHCP interface at all.
int isRangeLine(const char* line, const char* bindList);
int isRangeLineW(const unsigned short* line, const unsigned short* bindList);
}

// ---- what the exports are made of -----------------------------------------------

constexpr int kBusyTextBytes = 128;
constexpr int kAddressOutBytes = 64;
constexpr int kNameOutBytes = 128;
constexpr int kAdapterNameKept = 49;

// The SCM key names of the services.
constexpr const char* kTftpServiceName = "Velkor TFTP";
constexpr const char* kDhcpServiceName = "Velkor DHCP";
constexpr const char* kUsbipServiceName = "Velkor USBIP Initiator";

// One firewall rule as it is made.  Empty port or address texts are not
// set: the rule then keeps the firewall's default (any).
struct firewallRuleRow {
  wideString name, description, program, service;
  long protocol;
  wideString localPorts, remotePorts, remoteAddresses;
};

// The rules chosen, in the order TFTP, DHCP, USB/IP.  Each program lies in
// binFolder (ending in a backslash), or in the default install folder
// "%ProgramFiles% (x86)\Velkor\Bin\" when binFolder is empty.  The service
// names are the SCM key names, as the firewall matches them.
std::vector<firewallRuleRow> firewallRuleRows(bool tftp, bool dhcp, bool usbip, const wideString& binFolder);

// Windows NT 6.x, not a workstation edition.
bool isServerWindows6();

// Makes the chosen rules (the COM work of createFirewallRules): true when
// each exists afterwards.
bool createServiceFirewallRules(bool tftp, bool dhcp, bool usbip);

// Stops the service of that SCM name when it is not stopped; true only when
// it was running and has stopped.  Every failure gives false, silently.
bool stopServiceIfRunning(const char* name);

// Appends "<portText> (code <code>)" to ports and name to names (both of
// kBusyTextBytes), after ", " when ports already holds a text; each stays
// within 127 characters.
void appendBusyPort(char* ports, char* names, const char* portText, int code, const char* name);

// The adapter name as getBindIPs gives it: cut to 49 characters with "..."
// appended when it is longer.
void adapterNameText(const std::string& description, char (&out)[kNameOutBytes]);
