// The id list that the failure screens show after their own text, so that a
// photo of the screen tells which hardware the terminal has.
#pragma once

// Appends to the text in text[0..size) "\nPCI IDs:\n\n", then "vvvv:dddd "
// (four lower-case hexadecimal digits each) for every PCI device of
// /sys/bus/pci/devices, then "\n\nUSB IDs:\n\n" and the same for every USB
// device of /sys/bus/usb/devices/.  The text is cut at size-1 characters and
// always terminated (a text without a 0 in the array is cut first); a null
// text or a size below 1 gives nothing.
void dumpIDs(char* text, int size);

template <int N>
void dumpIDs(char (&text)[N]) {
  dumpIDs(text, N);
}
