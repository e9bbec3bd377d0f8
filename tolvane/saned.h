// Scanner sharing: each connection on TCP 6566 is handed to a new process of
// the scanner daemon /usr/local/sbin/saned (outside the system), which serves
// it on its standard input and output.
#pragma once

#define SANED_PATH "/usr/local/sbin/saned"
constexpr int SANED_PORT = 6566;
// Daemons that may serve at once; a connection beyond them is closed.
constexpr int SANED_MAX_DAEMONS = 8;

// The listener; -1 while closed.  main marks and serves it.
extern int g_sanedFD;

// Opens the listener (once; a listener already open is kept) and logs
// "Saned listener active."; a port that cannot be had is logged and the
// service stays off, the supervisor goes on.  The listener's descriptor or -1.
int saned_init();
// Accepts one connection and starts a daemon for it.
void processSaned(int listener);
