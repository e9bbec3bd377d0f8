// UTF-16 text handed to Win32 calls.  Windows only: there wchar_t is the
// 16-bit unit that the shared code holds as unsigned short.
#pragma once

#include "common/text.h"

static_assert(sizeof(wchar_t) == sizeof(unsigned short), "Win32 text is UTF-16");

inline const wchar_t* wptr(const wideString& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* wptr(const unsigned short* text) { return reinterpret_cast<const wchar_t*>(text); }
