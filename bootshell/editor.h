// The full-screen editor of a configuration file on the boot medium.
#pragma once

// Edits the file at path; returns when the user leaves with F2 (saved) or
// F10 (not saved), or at once when the file cannot be read.
void editor(const char* path);
