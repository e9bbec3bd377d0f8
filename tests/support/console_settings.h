// The settings a terminal's console has once the system start-up is done
// with it: cooked, as the kernel leaves a console (line editing, echo, the
// signal keys, CR to NL on input and NL to CR NL on output).  The start-up
// records them in /tmp/defconsole, and the boot shell gives them back to the
// console whenever a shell or a program's output takes it over.
#pragma once

#include <termios.h>

// Sets t's modes to a cooked console's; its speeds and control characters
// stay as they are.
inline void cookedConsoleSettings(termios& t) {
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}
