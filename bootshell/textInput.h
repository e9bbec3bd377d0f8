// The framed one-line text entry of the setup screens.
#pragma once

// Text entry modes.
constexpr int TEXT_INPUT_PLAIN = 0;
constexpr int TEXT_INPUT_DIGITS = 1;  // digits and '.' only
constexpr int TEXT_INPUT_MASKED = 3;  // shown as '*'

// Edits the text in buffer (size bytes, at most size - 1 characters) in a
// framed field on row 12 with prompt on its left.  True after Enter with the
// text copied back; false after Esc with buffer unchanged.
bool textInputScreen(const char* prompt, char* buffer, int size, int mode);

// The decimal text of value into buffer (at least 12 bytes).
void intToText(char* buffer, int value);
