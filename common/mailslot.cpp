#include "mailslot.h"

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "internalError.h"
#include "vkcLog.h"

namespace {

// Only local slots: a name that leaves "\\.\mailslot\" through ".." or a
// drive would open a file instead (the system resolves such a name as a
// path), with the rights of whoever writes.
bool isLocalMailslotName(const char* name) {
  static const char kPrefix[] = "\\\\.\\mailslot\\";
  const size_t prefix = sizeof kPrefix - 1;
  if (!name || _strnicmp(name, kPrefix, prefix) != 0) return false;
  const char* rest = name + prefix;
  if (!*rest) return false;
  for (const char* p = rest; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == ':' || c == '/') return false;
  }
  // No empty, "." or ".." part.
  for (const char* part = rest;;) {
    const char* end = std::strchr(part, '\\');
    const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
    if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
      return false;
    if (!end) return true;
    part = end + 1;
  }
}

// Write for local users and the system and service accounts, read for the
// creating user, SYSTEM and the administrators; network logons are denied
// outright.  The creator must be able to read its own slot: the system checks
// the creator against the descriptor it passes.
bool makeSlotSecurity(PSECURITY_DESCRIPTOR& descriptor) {
  descriptor = nullptr;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE userBuffer[256];
  DWORD size = 0;
  const bool haveUser = GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size) != 0;
  CloseHandle(token);
  if (!haveUser) return false;
  char* user = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid, &user)) return false;
  char sddl[512];
  const int length = std::snprintf(sddl, sizeof sddl,
                                   "D:P(D;;GA;;;NU)"
                                   "(A;;GW;;;IU)(A;;GW;;;SY)(A;;GW;;;LS)(A;;GW;;;NS)"
                                   "(A;;GR;;;%s)(A;;GR;;;SY)(A;;GR;;;BA)",
                                   user);
  LocalFree(user);
  if (length <= 0 || length >= static_cast<int>(sizeof sddl)) return false;
  return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr) != 0;
}

// A read buffer larger than any message a writer should send, so that an
// oversized one shows as such instead of being cut to the caller's size.
constexpr DWORD kReadChunk = 64 * 1024;

}  // namespace

int createMailslot(const char* name, HANDLE& handle, DWORD readTimeout) {
  handle = INVALID_HANDLE_VALUE;
  if (!isLocalMailslotName(name)) {
    reportInternalError(ERROR_INVALID_NAME);
    return -1;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!makeSlotSecurity(descriptor)) {
    reportInternalError(static_cast<int>(GetLastError()));
    return -1;
  }
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  handle = CreateMailslotA(name, kMailslotMessageMax, readTimeout, &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (handle != INVALID_HANDLE_VALUE) return 1;
  if (error == ERROR_ALREADY_EXISTS) return 0;
  SetLastError(error);
  return -1;
}

bool writeMailslot(const char* name, const void* bytes, unsigned count) {
  if (!isLocalMailslotName(name) || (!bytes && count)) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HANDLE slot = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(slot, bytes, count, &written, nullptr) && written == count;
  if (!ok) reportInternalError(static_cast<int>(GetLastError()));
  CloseHandle(slot);
  return ok;
}

bool mailslotExists(const char* name) {
  if (!isLocalMailslotName(name)) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HANDLE slot = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot != INVALID_HANDLE_VALUE) {
    CloseHandle(slot);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

mailslotRead readMailslotMessage(HANDLE handle, char* buffer, unsigned capacity, unsigned& count) {
  count = 0;
  if (!buffer || capacity < 2) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return mailslotRead::failed;
  }
  std::memset(buffer, 0, capacity);
  if (handle == INVALID_HANDLE_VALUE || !handle) {
    reportInternalError(ERROR_INVALID_HANDLE);
    return mailslotRead::failed;
  }
  std::vector<char> chunk(kReadChunk);
  DWORD got = 0;
  bool resized = false;
  for (;;) {
    DWORD part = 0;
    if (ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &part, nullptr)) {
      got += part;
      break;
    }
    const DWORD error = GetLastError();
    // No message within the read time-out, or (Wine) a zero-byte message,
    // which it hands over as an end of stream.
    if ((error == ERROR_SEM_TIMEOUT || error == ERROR_BROKEN_PIPE) && got == 0) return mailslotRead::empty;
    if (error == ERROR_MORE_DATA) {
      // Part of a message: the rest follows in the next reads.
      got += part > 0 ? part : 1;
      continue;
    }
    if (error == ERROR_INSUFFICIENT_BUFFER && got == 0 && !resized) {
      // Larger even than the chunk: the system keeps it until a buffer of
      // its size takes it out.
      DWORD next = MAILSLOT_NO_MESSAGE;
      if (GetMailslotInfo(handle, nullptr, &next, nullptr, nullptr) && next != MAILSLOT_NO_MESSAGE && next > 0) {
        chunk.resize(next);
        resized = true;
        continue;
      }
    }
    reportInternalError(static_cast<int>(error));
    return mailslotRead::failed;
  }
  if (got == 0) return mailslotRead::empty;
  if (got > capacity - 1) {
    // A message that filled the whole chunk was cut by the system (Wine
    // does that); its size is known only to be at least the chunk's.
    logPrintf("Mailslot message of %lu bytes%s dropped: more than %u bytes.", static_cast<unsigned long>(got),
              got >= kReadChunk && !resized ? " or more" : "", capacity - 1);
    return mailslotRead::dropped;
  }
  std::memcpy(buffer, chunk.data(), got);
  buffer[got] = 0;
  count = got;
  return mailslotRead::message;
}

bool readMailslot(HANDLE handle, char* buffer, unsigned& count) {
  return readMailslotMessage(handle, buffer, count, count) == mailslotRead::message;
}
