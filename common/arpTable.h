// Lookups in the system's neighbour (ARP) table, through g_ipHelper
// (ipHelper.h), for the links that must find a terminal whose address is
// unknown or has changed.  Windows only.
//
// Rows of the invalid type are skipped.  Both lookups keep no state and may
// be called from any thread; they fail quietly (false) when the table
// cannot be read.  Log lines go to vkc.log.
#pragma once

// The one address whose row carries mac.  False when no row or more than
// one row carries it (the MAC is not unique), or address is null (an
// internal-error report); *address is then 0.
bool arpFindIPByMAC(unsigned* address, const unsigned char* mac);

// The MAC of the first row with that address whose hardware address is a
// valid MAC (validMAC of text.h).  Address 0 or a null mac is an internal
// error; false then and when no row gives a MAC.
bool arpFindMACByIP(unsigned address, unsigned char* mac);
