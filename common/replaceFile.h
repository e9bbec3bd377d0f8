// Files written beside their target and renamed over it, so that a reader
// (a terminal over TFTP, the DHCP service, another thread) sees the old
// file or the whole new one, never a part, and a failed write leaves the
// old file as it was.  Windows only.
//
// The temporary is "<target>.<process>-<n>.tmp": a name of its own for
// every write, so concurrent writers of one target never share it.  The
// rename is refused while a reader holds the target open; it is tried again
// every 30 ms, up to the given number of further tries.
#pragma once

#include "common/text.h"

namespace replaceFile {

constexpr int kRetryMs = 30;
constexpr int kRetries = 10;

// A hook for tests: called, when set, each time a rename is refused because
// another holds the target (before the wait for the next try, or before
// giving up).  Null unless a test installs one; set it before a commit.
typedef void (*refusedTryHookFn)();
extern refusedTryHookFn g_refusedTryHook;

wideString tempPathFor(const wideString& target);

// Creates the temporary, shared with nobody and open with the right to
// rename it, for writing in the given runtime mode (_O_BINARY or _O_TEXT).
// A runtime descriptor, or -1 with errno set.
int openTemp(const wideString& temp, int mode);

// Writes all bytes; the runtime's error code (0 = success).
int writeAll(int fd, const void* data, int size);

// What a commit asks of the disk.  Durable: the bytes reach the disk before
// the rename, so a power cut leaves the old file or the whole new one.
// Cached: they stay in the system's cache, for files the program learns
// again anyway (what terminals report at each start): a power cut may leave
// the target empty or zeroed, which its readers take as no value.  Either
// way a running reader never sees a part, and a failed write leaves the old
// file.
enum class Durability { Durable, Cached };

// Renames the temporary over the target and closes fd: Durable makes the
// bytes reach the disk, closes, then renames by name with write-through;
// Cached renames the open file itself, then closes it.  0 on success;
// otherwise a runtime error code, the temporary removed and the target
// untouched.
int commit(int fd, const wideString& temp, const wideString& target, int retries = kRetries,
           Durability durability = Durability::Durable);

// Closes fd (when not -1) and removes the temporary.
void discard(int fd, const wideString& temp);

// The runtime error code of a Windows error.
int errnoOf(unsigned long windowsError);

}  // namespace replaceFile
