// The TFTP client: one file from the boot server of the DHCP record (its
// tftp field), with 1200-byte blocks asked for, stored through a 64 KiB
// write cache or handed block by block to the package unpacker.
//
// Before the first transfer of a process it greets the server once with
//   00 01 "Velkor v.5.0.7 at <MAC>[<host>], dhcp=<server>." 00
// and logs whether the server answered as the system's own TFTP service.
// A transfer keeps to the boot server's address and to the port its first
// answer came from; datagrams from elsewhere get error 5 and are dropped.
#pragma once

// Waits of the client, so that tests can run its failure paths fast.
struct tftpTiming {
  int waitMs = 1000;    // one wait for an answer
  int waits = 5;        // waits before the last packet is sent again
  int retries = 5;      // sends of one packet before giving up
  int helloMs = 10000;  // the wait for the hello's answer
};
extern tftpTiming g_tftpTiming;

// Fetches prefix [folder slash] name (at most 255 characters) into localFile
// (deleted first), or, when localFile is null, into the package unpacker.
// True when the whole file arrived and was written or unpacked; after any
// failure the local file is gone.  False at once, with nothing sent, when
// the DHCP record names no TFTP server.  name and prefix must be given.
bool tftp_recvfile(const char* localFile, const char* name, const char* prefix, const char* folder);
