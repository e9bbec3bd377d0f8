// Text entry screen.
#include "textInput.h"

bool textInputScreen(const char*, char*, int, int) { return false; }
void intToText(char* buffer, int) { buffer[0] = 0; }
