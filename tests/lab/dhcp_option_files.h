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

// The lab's DHCP service from a configurator's data root: DHCP/ (option
// files, ip_range, ignore_macs) and Terminals/<mac>/ (option files, ip).
// The server's subnet (network and mask, host order) holds the ranges; a
// range outside it is left out, as the configurator leaves out a range no
// interface holds.
//
// dnsmasq takes it from its command line and three files of a folder: the
// ranges (read at its start only) and the tags of the terminals with
// options of their own (dhcp-tags, a configuration file, read at its start
// only) on one side; the reservations and ignored MACs (dhcp-hosts) and the
// options (dhcp-options), which it reads again on SIGHUP, on the other.  (A
// tag set in the hosts file, "MAC,set:TAG", would be read again too, but
// Debian's dnsmasq 2.90 crashes on SIGHUP once such a host holds a lease.)
//
// Terminal folders are read in the order the folder lists them, as the
// configurator's load reads them: of two terminals with the same address
// the one read second gets no reservation (the configurator logs
// "Non-unique IP: %s." and shows none), is served from the ranges and is
// named in a note with the one that keeps it.
struct dhcpLabService {
  std::vector<std::string> arguments;  // --dhcp-range
  std::vector<std::string> tags;       // dhcp-tags lines: "dhcp-mac=set:TAG,MAC"
  std::vector<std::string> hosts;      // dhcp-hosts lines: "MAC,ADDRESS", "MAC,ignore"
  std::vector<std::string> options;    // dhcp-options lines: "[tag:TAG,]CODE,VALUE"
  std::vector<std::string> notes;      // what was read, what was skipped and why
  std::vector<std::string> ranges;     // "first-last"
  std::vector<std::string> reservations;  // "MAC address"
  std::vector<std::string> ignored;    // MACs
};
dhcpLabService dhcpFromDataRoot(const std::string& dataRoot, uint32_t network, uint32_t mask);

// Lines as a file dnsmasq reads: each ended by a newline.
std::string dhcpLabFile(const std::vector<std::string>& lines);

// The service's three files written into folder (dhcp-tags, dhcp-hosts,
// dhcp-options); false when one could not be.
bool writeDhcpLabFiles(const dhcpLabService& s, const std::string& folder);
// dnsmasq's arguments for the service whose files are in folder: the
// ranges and the three files.
std::vector<std::string> dhcpLabArguments(const dhcpLabService& s, const std::string& folder);
