// The framed one-line text entry of the setup screens.
#pragma once

// Text entry modes.
constexpr int TEXT_INPUT_PLAIN = 0;
constexpr int TEXT_INPUT_DIGITS = 1;  // digits and '.' only
constexpr int TEXT_INPUT_MASKED = 3;  // shown as '*'
// Any other mode is plain text too (the MTU entry uses 2).

// Edits the text in buffer (size bytes, at most size - 1 characters) in a
// framed field on row 12 with prompt on its left.  True after Enter with the
// text copied back; false after Esc with buffer unchanged.
//
// The field is min(size, 40) columns and scrolls.  Printable characters
// (0x21-0x7E; never the blank) are inserted at the cursor while they fit;
// Home, End, Left, Right, Delete and BackSpace edit.  The prompt (at most 127
// characters, trailing blanks, tabs, CR and LF not shown) and the field
// together must leave room for the frame: prompt + width at most 73.  A
// console that gives no more input ends the entry as Esc does, with a report.
// The entry's own copies of what was typed (its work copy, each key read)
// are wiped before they are freed, in every mode: a masked text may be a
// password.
bool textInputScreen(const char* prompt, char* buffer, int size, int mode);

// The decimal text of value into buffer (at least 12 bytes).
void intToText(char* buffer, int value);
