// Mailslots between the programs of one server: the single-instance slots of
// the configurator, the DHCP service query and the services' log triggers.
// Windows only.
//
// Names are 8-bit text ("\\.\mailslot\VKCInstance"); messages are bytes.
// A slot is read only by the process that created it and written by any
// local account: a second configurator of another logged-on user, or a
// service running as SYSTEM, LOCAL SERVICE or NETWORK SERVICE.  Nothing is
// granted to network logons.
//
// Every slot is created with a largest message of kMailslotMessageMax
// bytes.  The system does not always hold writers to that (Wine takes
// longer messages), so a reader never trusts it: a message longer than the
// reader's buffer is taken out of the slot whole and dropped, with a line
// in vkc.log, so it can never block the messages behind it.
#pragma once

#include <windows.h>

enum : unsigned {
  kMailslotMessageMax = 128,
  // A reader's buffer: the largest message and the terminating NUL.
  kMailslotBufferSize = kMailslotMessageMax + 1,
};

// Creates the slot `name` for reading, with the security described above.
// readTimeout is how long one read waits for a message (MAILSLOT_WAIT_FOREVER:
// until one arrives).  Result: 1 created, 0 the name exists already (another
// handle owns it), -1 any other error (also a null name).  The handle is
// stored in every case: INVALID_HANDLE_VALUE on failure.  The slot lives
// until its handle is closed (or the process ends).
int createMailslot(const char* name, HANDLE& handle, DWORD readTimeout = MAILSLOT_WAIT_FOREVER);

// Opens the existing slot `name` for writing (shared read and write), writes
// the count bytes in one message and closes it.  False when the slot does not
// exist, the write failed or wrote fewer bytes; each failure is an
// internal-error report.
bool writeMailslot(const char* name, const void* bytes, unsigned count);

// Whether a slot named `name` exists now: false only when the system says
// there is none (its reader closed it or ended); a slot that exists but
// cannot be opened counts as existing.  Nothing is written.  A name that is
// not a local slot's is false with an internal-error report.
bool mailslotExists(const char* name);

// The outcome of one read.
enum class mailslotRead {
  message,   // a message of at least one byte is in the buffer
  empty,     // a message of zero bytes, or the read time-out passed
  dropped,   // a message longer than the buffer allowed was taken and dropped
  failed,    // the read failed (bad handle, closed slot): waiting again will not help
};

// Reads one message (waiting as the slot's read time-out says) into buffer,
// which holds `capacity` bytes: at most capacity - 1 message bytes, always
// followed by a NUL.  count receives the message's length (0 unless
// `message`).  A capacity below 2 or a null buffer is `failed` with an
// internal-error report.
mailslotRead readMailslotMessage(HANDLE handle, char* buffer, unsigned capacity, unsigned& count);

// The same read as one bool: count gives the buffer's capacity (in) and the
// message's length (out); true when a message of at least one byte arrived.
bool readMailslot(HANDLE handle, char* buffer, unsigned& count);
