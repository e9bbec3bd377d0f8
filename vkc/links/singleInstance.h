// One configurator per server.  Windows only.
//
// The running configurator owns the mailslot "\\.\mailslot\VKCInstance"
// until its process ends.  A second one asks its user whether to go on; if
// so it writes the decimal number of a reply slot "\\.\mailslot\VKC_<number>"
// of its own to VKCInstance and shows the waiting dialog (resource 105)
// while it polls for VKCInstance to become free.  The running one asks its
// user: OK, or no answer within the question time, closes it (it sends
// WM_CLOSE_REQUEST to its main window); Cancel writes "kill" to the reply
// slot, and the waiting one shows the refusal and gives up.  The main window
// may keep unsaved edits at the close request (WM_CLOSE_REQUEST answers 0);
// that is told as a refusal too.  Past its wait the dialog does not give up:
// the running one is closing or will say it does not.  The waiting side
// logs how its wait went: past its wait, then how it ended (the running one
// closed, it refused, the user gave up at the button, or the request could
// not be made).
//
// Start, as WinMain does it (the install's folders first, so a waiting
// second configurator's lines reach its vkc.log):
//
//   if (!g_velkorDirs.init()) return 1;
//   switch (createMailslot(kInstanceSlotName, instanceSlot)) {
//     case -1: return 0;
//     case 0: if (!askRunningInstance()) return 0;
//   }
//   startInstanceListener(&g_mainWindow);
//
// Every box goes through g_messageBoxA (errorBox.h), in code page 1251.
// The dialog's script (singleInstance.rc) is compiled into every program
// that links the library.
#pragma once

#include <windows.h>

// The waiting dialog: a text and one button, which gives up.
#define IDD_WAIT_INSTANCE 105

#ifndef RC_INVOKED

extern const char kInstanceSlotName[];  // "\\.\mailslot\VKCInstance"
extern const char kReplySlotPrefix[];   // "\\.\mailslot\VKC_"

// This process's VKCInstance, INVALID_HANDLE_VALUE until it created the slot.
// Never closed: the process's end is what frees the name.
extern HANDLE instanceSlot;
// The waiting side's own reply slot while the dialog runs.
extern HANDLE replySlot;

// The times of the exchange, in ms.  Tests and hosts may lower them before
// the first call; nothing changes them afterwards.
struct instanceTiming {
  DWORD question = 30000;  // the running side's wait for its user's answer
  DWORD wait = 31000;      // the waiting dialog's wait for a word (question + a timer tick), then logged
  DWORD check = 1000;      // the waiting dialog's poll of VKCInstance
  DWORD poll = 100;        // the threads' polls for a slot or the main window
};
extern instanceTiming g_instanceTiming;

// True when this process may go on as the single instance: the running
// configurator ended while the dialog waited, and instanceSlot is ours.
// False when the user declined, the other user refused (or kept unsaved
// edits), the user gave up, or the dialog could not start; the caller then
// ends with exit code 0.  Nobody answering is no refusal: the running
// configurator closes after its question time, and the dialog waits for it.
bool askRunningInstance();

// Starts the thread that serves close requests on instanceSlot.  Each
// request waits until *mainWindow is set (polled, so it may be set later by
// another thread's WM_CREATE), then asks the user in a box owned by that
// window, and on OK or time-out sends it WM_CLOSE_REQUEST: nonzero (closing)
// ends the thread, 0 (unsaved edits kept) answers "kill".  A request whose
// reply slot is gone (its sender gave up or ended) is dropped with a line
// in vkc.log: before the question, and again before the close or the
// refusal, so nobody's close is made for a sender that no longer waits.  A
// thread that cannot start ends the program with exit code 1.
void startInstanceListener(HWND* mainWindow);

// A close request is the reply slot's number: 1 to 10 decimal digits and
// nothing else (a request is a slot name's tail, so anything else could
// point the reply anywhere).  True when text/length is one; replyName then
// receives "\\.\mailslot\VKC_<digits>".
bool parseInstanceRequest(const char* text, unsigned length, char (&replyName)[32]);

// The waiting dialog's procedure (for DialogBoxParamW with resource 105).
INT_PTR CALLBACK waitInstanceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif  // RC_INVOKED
