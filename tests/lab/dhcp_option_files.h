// The configurator's DHCP option files as a DHCP server hands them out: each
// file ("003.ip", "006.iplist", "012.str", "026.u16", ...) read strictly
// into the value bytes that travel in the option, and the dnsmasq argument
// that sends exactly those bytes.  Written for the tests from the file
// format alone, so that a fault of the configurator's writer and of the
// client's reader cannot cancel out.
//
// The lab's DHCP service reads a whole data root the way the configurator's
// loader does (dhcpFromDataRoot below): what that loader skips is skipped
// here too, with a note, so the lab hands out what the configurator shows.
//
// Bytes of a file by suffix, and the value that travels:
//   .ip      one dotted address                  4 bytes, network order
//   .iplist  dotted addresses joined by CR LF    4 bytes each, 1 to 15
//   .str     1 to 63 printable characters        the characters (the record's
//                                                ending 0 may follow on the wire)
//   .u8 .u16 .u32  a decimal number from 1       1, 2, 4 bytes, network order
//   .bin     1 to 64 bytes                       the bytes
// "[auto]" (the DHCP service picks the value) has nothing to send and is
// refused like any other file that breaks the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct dhcpOptionFile {
  std::string name;             // "003.ip"
  int code = 0;
  std::string suffix;           // ".ip"
  std::vector<uint8_t> value;   // as it travels
  std::string dnsmasqArgument;  // "--dhcp-option=3,10.9.0.1"
};

// One file's name and bytes; false with a message naming the file and the
// fault.
bool dhcpOptionFromFile(const std::string& name, const std::string& bytes, dhcpOptionFile& out, std::string& error);

// Every regular file of folder, in name order; false with a message at the
// first file that is no option file or breaks the format (or when the
// folder cannot be read).
bool readDHCPOptionFolder(const std::string& folder, std::vector<dhcpOptionFile>& out, std::string& error);

// ---- the lab's DHCP service -------------------------------------------------------

// The lab's DHCP service as dnsmasq arguments, from a configurator's data
// root: DHCP/ (option files, ip_range, ignore_macs) and Terminals/<mac>/
// (option files, ip).  The server's subnet (network and mask, host order)
// holds the ranges; a range outside it is left out, as the configurator
// leaves out a range no interface holds.
struct dhcpLabService {
  std::vector<std::string> arguments;  // --dhcp-range, --dhcp-option, --dhcp-host
  std::vector<std::string> notes;      // what was read, what was skipped and why
  std::vector<std::string> ranges;     // "first-last"
  std::vector<std::string> reservations;  // "MAC address"
  std::vector<std::string> ignored;    // MACs
};
dhcpLabService dhcpFromDataRoot(const std::string& dataRoot, uint32_t network, uint32_t mask);
