// The configurator's own window messages.  Worker threads (the service-log
// listener, discovery, the live-log links, the single-instance listener)
// reach the window thread only through these; every sender takes the window
// to send to, so that a test can give a message-only window of its own.
//
// "send" below is SendMessageW (the sender waits for the window thread),
// "post" PostMessageW.  A heap block that a message carries belongs to the
// receiver from the moment it is sent.
#pragma once

#include <windows.h>

enum : UINT {
  // The service-log accept loop can no longer accept (send, no arguments).
  WM_LISTENER_DIED = WM_APP + 0,
  // A log record for dispatch (send; lParam: the heap record, freed by the
  // receiver): kind 1 from the service-log connections, kind 2 from a
  // terminal's live log.
  WM_LOG_RECORD = WM_APP + 1,
  WM_TEMPLATES_DROPPED = WM_APP + 2,
  WM_SCREENS_DROPPED = WM_APP + 3,
  // lParam: a record of the terminal list (not owned).
  WM_SELECT_TERMINAL = WM_APP + 4,
  WM_SCREENS_REFRESH = WM_APP + 5,
  // The session channel's worker has its exchange with the hosting terminal
  // done (post; lParam: the heap sessionTerminalReply, deleted by the
  // receiver).  The window thread never waits on the channel itself.
  WM_SESSION_TERMINAL_REPLY = WM_APP + 6,
  WM_SCREENS_REBUILD = WM_APP + 7,
  WM_DELETE_TEMPLATE = WM_APP + 8,
  WM_DELETE_CONNECTION = WM_APP + 9,
  // lParam: a heap block of the terminal's 6 MAC bytes, freed by the receiver.
  WM_TERMINAL_LOG_ENDED = WM_APP + 10,
  // lParam: a heap block of the 6 MAC bytes of a terminal just seen, freed
  // by the receiver.  wParam: from discovery, whether more of a burst follow
  // (discovery.h's kTerminalSeenMore, or kTerminalSeenLast when none does,
  // and the list is redrawn at once; lParam is then a block naming several
  // terminals, see terminalsSeenIn); 0 from everyone else.
  WM_TERMINAL_SEEN = WM_APP + 11,
  // Another configurator asked this one to close (send, no arguments).
  WM_CLOSE_REQUEST = WM_APP + 14,
  // To the waiting dialog of a second configurator: the running one refused.
  WM_INSTANCE_REFUSED = WM_APP + 15,
  // The main window's own: the terminals list drawn again once the messages
  // waiting now are handled (post, no arguments).
  WM_REFRESH_TERMINAL_LIST = WM_APP + 16,
  // The page's command behavior (send; lParam: the sender's command record).
  WM_COMMAND_BEHAVIOR = WM_USER + 100,
};

static_assert(WM_APP == 0x8000 && WM_COMMAND_BEHAVIOR == 0x464, "the message numbers are fixed");
