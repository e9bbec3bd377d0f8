// A terminal's reply to a command sent in rsh form (TCP 514): its status
// byte, then the text with which the terminal takes the command.  Portable:
// it reads bytes only, so that it is fuzzed natively as well as under Wine.
#pragma once

enum terminalCommand : int {
  kCommandRestart = 0,
  kCommandShutdown = 1,
  kCommandUpdate = 2,
};
constexpr int kTerminalCommandCount = 3;

// The text the terminal answers when it takes command number; null for
// another number.
const char* rshConfirmation(int number);
// Which command the reply (its status byte first, then the text) confirms:
// the command whose confirming text is the longest that begins the reply's
// text, ASCII case ignored; -1 when none does.
int rshReplyConfirms(const char* reply, int length);
