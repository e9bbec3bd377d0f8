// What the administrator does to a running terminal from the log tab of its
// panel: reboot, power off or update (rsh-form commands on TCP 514), wake it
// with a Wake-on-LAN magic packet, start its live log; and the tab's HTML and
// button state.  Windows only; everything here runs on the window thread.
//
// Every command opens and closes its own connection; the only retry is one
// connect to the address the ARP table gives the terminal's MAC, for a
// terminal that moved.  The terminal's own reply is what confirms a command:
// each command has its confirmation, and a reply that confirms another
// command (a reboot answered to a shutdown) counts as a wrong answer.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

// The commands' numbers and what confirms each (portable).
#include "vkc/links/rshReply.h"

constexpr unsigned short kTerminalCommandPort = 514;
constexpr unsigned short kDefaultWOLPort = 7;
constexpr int kMagicPacketSize = 102;

// The port commands go to (kTerminalCommandPort); a host or test may aim it
// elsewhere.
extern unsigned short g_terminalCommandPort;

// The command's word ("restart", "shutdown", "update"); null for another
// number.
const char* terminalCommandWord(int number);
// The request bytes: "0", "vkc", "vkc" and the word, each followed by a NUL
// (the word's length + 11 bytes).  Empty for another number.
std::string rshRequestBytes(int number);

// Sends command number to the terminal at address (network order); the
// current terminal's MAC serves the ARP retry and the log line, which goes
// to window.  True when the terminal confirmed this command.  Every failure
// is a box ("Внимание", OK) owned by g_mainWindow and false.  The wait cursor
// shows meanwhile.
bool sendTerminalCommand(HWND window, int number, unsigned address);

// The 102-byte magic packet for mac.
void buildMagicPacket(const unsigned char* mac, unsigned char (&packet)[kMagicPacketSize]);

// Where the Wake-on-LAN datagrams go (network order): 255.255.255.255 unless
// a test aims them at a loopback address.
extern unsigned g_wolDestination;

// Wakes the current terminal (nothing without one): the port typed into
// "input#WOL_port" becomes the terminal's WOL port (0 and 7 store the
// default and delete the "WOLport" file, any other port is stored and
// written), then one packet goes out from a socket on each interface of
// g_sysiplist.  Failures go to vkc.log and the internal-error report.
// Returns the number of datagrams sent whole.
int sendWakeOnLan();

// The log start button's handler: with a current terminal, disables the
// button and starts its live log for window.
void startTerminalLog(HWND window);

// Refreshes the log tab's controls for the current terminal.
void updateTerminalLogButtons();

// The log tab's HTML ("panel-logs"), its Russian texts in Windows-1251.
std::string buildLogsPanel();
