// The catctl server: the terminal programs' log lines, log files and
// reports over the unix socket /tmp/catctl.
#pragma once

#include <sys/select.h>

// Opens the listener (a stale socket file replaced, mode 0600); failure is
// fatal for the supervisor.
void catctl_init();
void catctl_markUsedFD(fd_set& set, int& highest);
// Accepts a new client when the listener is readable, then runs one message
// of each readable client, in the order they connected.
void catctl_checkUsedFD(const fd_set& set);
// True when a client has received bytes not yet run: the loop then must not
// wait in select, as the socket itself may hold nothing more.
bool catctl_buffered();
// Closes the listener and every client (at exit).
void catctl_close();
