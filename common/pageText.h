// Texts read from the main window's page (the HTML engine's DOM).  Windows
// only; they use htmlayout.dll.
#pragma once

// The inner text (UTF-8) of the first element that selector matches below
// the main window's root, cut to the buffer at a character boundary.  False,
// with an internal-error report and the buffer empty, when there is no main
// window, root or such element.
bool getElementText64(char (&buffer)[64], const char* selector);
// The same for "input#tftpPrefix".
bool getElementText128(char (&buffer)[128]);
