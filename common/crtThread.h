// The C runtime's thread start as the Windows programs use it: a thread
// that cannot be started gives (uintptr_t)-1.  Declared here because the
// runtime's <process.h> is hidden on the include path by the terminal
// library's header of the same name.  Windows only.
#pragma once

#include <cstdint>

extern "C" uintptr_t __cdecl _beginthread(void(__cdecl* routine)(void*), unsigned stackSize, void* argument);

constexpr uintptr_t kThreadStartFailed = static_cast<uintptr_t>(-1);
