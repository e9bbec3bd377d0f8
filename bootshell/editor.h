// The full-screen editor of a configuration file on the boot medium.
#pragma once

// Edits the file at path; returns when the user leaves with F2 (saved) or
// F10 (not saved), or at once when the file cannot be read.
//
// The file is read in any of the encodings configuration files come in
// (UTF-16LE with or without its mark; 8-bit text as UTF-8 when it is valid
// UTF-8, else as Windows-1251) and written back as UTF-16LE with a mark, each
// line ended by LF.  The new text goes to a temporary file beside the old one
// and is renamed over it, so a failed save (a full or read-only medium)
// leaves the old file whole; the user is told.  A line that would grow past
// 4096 characters by typing or by joining lines rings the bell and stays as
// it was.  The caller makes the medium writable before and redraws after.
void editor(const char* path);
