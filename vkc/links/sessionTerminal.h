// The terminal that shows the configurator's session: the configurator is
// often run inside a remote-desktop session opened from a terminal, whose
// remote-desktop client keeps the virtual channel "VKVC" open.  Over it the
// configurator asks which terminal it is shown on (MAC and version, for the
// main window's caption) and takes over the settings the terminal's setup
// wizard made, storing them in that terminal's configuration.
//
// Messages on the channel (sessionChannelMessage):
//   request          configurator -> terminal  9, 0, 0, 0
//   identity         terminal -> configurator  10, MAC (6 bytes), version text
//                                              ended by '#', a NUL or the end
//   settings text    terminal -> configurator  8-bit text up to its first NUL
//                                              or its end (any number)
//   end of settings  terminal -> configurator  exactly 2 bytes, the first 11
//
// Threads: the channel exchange (up to 3 s for the identity and 3 s for each
// settings message) runs on a worker, so a silent terminal end never holds
// the window thread.  The worker hands what it heard to the window in one
// heap record (WM_SESSION_TERMINAL_REPLY); the window thread asks the
// question, saves and sets the caption.  One poll at a time: a poll asked
// for while the last one is still out (worker running, or its question
// open) is skipped.  Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "vkc/links/virtualChannel.h"
#include "vkc/links/vkcMessages.h"

// The worker's result comes as WM_SESSION_TERMINAL_REPLY (vkcMessages.h):
// lParam a sessionTerminalReply allocated with new, deleted by the receiver
// (onSessionTerminalReply does).

// The version the hosting terminal reported last; empty until one did.
// Window thread only.
extern char hostTerminalVersion[16];

// ---- the session channel ---------------------------------------------------------

// The handle forms on channel "VKVC" (see virtualChannel.h): open closes an
// open handle first; reads wait kVirtualChannelReadTimeout.
bool sessionChannelOpen(virtualChannel*& handle);
bool sessionChannelClose(virtualChannel*& handle);
int sessionChannelWrite(virtualChannel* handle, const void* bytes, int count);
int sessionChannelRead(virtualChannel* handle, void* buffer, int size);

// ---- the exchange (any thread but the window's) -----------------------------------

// What one exchange with the terminal end gave.
struct sessionTerminalReply {
  bool identified = false;  // an identity message with a valid MAC came
  unsigned char mac[6] = {};
  char version[16] = {};  // up to the first '#' or NUL, at most 15 characters
  std::string settings;   // the settings messages' texts, in order
};

// The most settings text one exchange takes; a terminal end that sends more
// gives no settings.
constexpr size_t kSessionSettingsMax = 65536;

// Reads messages on an open channel until an identity with a valid MAC
// arrives (a no-MAC identity is an internal-error report and skipped); false
// when 3000 ms pass without one.  Fills identified, mac and version.
bool readSessionTerminalReply(virtualChannel* handle, sessionTerminalReply& reply);

// Opens the channel, sends the request, reads the identity, collects the
// settings (until the end-of-settings message, or a read that gives 0 or
// less) and closes the channel.  False when no identity came; an identity
// without settings is true with empty settings.
bool exchangeWithSessionTerminal(sessionTerminalReply& reply);

// ---- the window thread ---------------------------------------------------------------

// Whether the terminal with the MAC being the current one may take new
// settings: the panels settle their unsaved edits first (the save question
// of the main page); false when the user cancelled.  Until the main page
// binds it, nothing is unsaved: true.
typedef bool (*confirmSaveTerminalConfigFn)();
extern confirmSaveTerminalConfigFn g_confirmSaveTerminalConfig;

// Asks whether to store the wizard's settings (a box without owner, title
// "Velkor", OK and Cancel) and stores them: written as "tmpconfig.vkc" of
// the Terminals folder, loaded (a line the reader refuses puts the file
// into "tmpconfig.vkc.broken", which then holds this import alone), the
// file deleted, the loaded global options laid over the terminal's
// configuration (a terminal record is created for an unknown MAC), saved
// to its "config.vkc".  Options the terminal's
// version refuses (when its option table is known) are left out and
// logged; a configuration that cannot be saved faithfully changes nothing.
// True when the configuration was saved.  No settings: false, no question.
bool storeWizardSettings(const sessionTerminalReply& reply);

// The whole import on the calling thread: the exchange, hostTerminalVersion
// set from the identity, storeWizardSettings; mac receives the MAC when
// settings were stored.  Blocks for the exchange: for the start-up before
// the main window exists.
bool importWizardSettings(unsigned char (&mac)[6]);

// The poll (start-up and the main window's timer).  With a window, the
// exchange runs on a worker whose result arrives as WM_SESSION_TERMINAL_REPLY
// (onSessionTerminalReply handles it); a poll still out is not repeated.
// Without a window the poll runs here, blocking, and sets no caption.
void pollSessionTerminal(HWND window);
// The window's handler of WM_SESSION_TERMINAL_REPLY: takes the reply (and
// deletes it), stores the settings, posts WM_TERMINAL_SEEN with the MAC to
// window when they were stored, and when the reported version changed
// (ASCII case ignored) sets the page element "b#ver_caption" to "Velkor "
// and the version.  The next poll may start afterwards.
void onSessionTerminalReply(HWND window, LPARAM lParam);
// A poll is out (its worker runs or its reply is not handled yet).
bool sessionTerminalPollPending();
