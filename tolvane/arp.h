// The address-conflict watch: every ARP packet on the terminal's network is
// looked at, and another machine that sends from the terminal's IPv4 address
// is reported once, its MAC left in /tmp/ip_reused for a program outside the
// system.
#pragma once

#define IP_REUSED_PATH "/tmp/ip_reused"

// The watch's packet socket (datagram kind, ETH_P_ARP, every interface); -1
// while closed.  main marks and serves it.
extern int g_arpFD;

// Opens the packet socket; its descriptor, or -1 with a report.
int initARPMain();
// Reads one packet from fd and checks it.
void processARP(int fd);
// One address pair of a packet: another MAC on the terminal's address is a
// conflict, reported once (until /tmp/ip_reused is removed).
void compareIPnMAC(unsigned address, const unsigned char* mac);
