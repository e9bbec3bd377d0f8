// The internal-error report of the Windows programs.
//
// Every failed internal check (an index out of range, a null argument, a
// failed file, socket or registry call) calls reportInternalError with the
// error number it has at hand and then returns its own failure value.  The
// call comes back at once and has no effect of its own: it neither logs nor
// shows nor ends anything, so callers may use it on any thread, in any
// state, even while holding a lock.
//
// A program or a test that wants to see the reports installs a hook; the
// hook must keep to the same rules (return at once, no visible effect).
// Each report names its site: the same error number comes from many places.
// Portable: compiled in both build trees.
#pragma once

// file: the calling source's path as the compiler named it; line: the call's.
typedef void (*internalErrorHookFn)(int code, const char* file, int line);

// Null unless someone installs a hook.  Set it before threads start.
extern internalErrorHookFn g_internalErrorHook;

void reportInternalErrorAt(int code, const char* file, int line);
#define reportInternalError(code) reportInternalErrorAt((code), __FILE__, __LINE__)
