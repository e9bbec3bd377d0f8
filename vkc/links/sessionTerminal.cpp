/*
 * Asks the terminal at the far end of a virtual channel who it is, collects the settings text it
 * sends, and merges those settings into the stored configuration for its MAC. One
 * sessionTerminalReply carries the result from the exchange to storeWizardSettings, either
 * directly in importWizardSettings or through a posted message when a worker thread made the
 * exchange. The exchange touches neither the terminal store nor hostTerminalVersion, so both
 * change only after the reply has been handed over. An atomic flag spans the whole trip, from the
 * start of a poll to the end of its handling.
 */
#include <winsock2.h>
#include <windows.h>

#include "vkc/links/sessionTerminal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crtThread.h"
#include "errorBox.h"
#include "vkc/store/guiConfigFile.h"
#include "internalError.h"
#include "vkc/store/pageHooks.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "vkc/links/vkcMessages.h"
#include "win32text.h"

// The same size as sessionTerminalReply::version, so the whole array is copied, terminator
// included.
char hostTerminalVersion[16] = {};

confirmSaveTerminalConfigFn g_confirmSaveTerminalConfig = [] { return true; };

namespace {

const char kChannelName[] = "VKVC";
const unsigned char kRequest[4] = {9, 0, 0, 0};
constexpr unsigned char kIdentity = 10;
constexpr unsigned char kEndOfSettings = 11;
// Limits the whole wait for an identity, in ms, not a single read.
constexpr DWORD kIdentityWait = 3000;

// Set from the start of a poll until the window has handled its reply (or
// the worker found nothing to hand over).
std::atomic<bool> s_pollPending{false};

// Both characters are folded to lower case before comparing, so "2.1B" equals "2.1b". The end test
// follows the comparison, so a shorter text differs at its NUL and neither pointer runs past its
// end.
bool sameVersionText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The settings as "tmpconfig.vkc" reads them: FF FE, then each byte as one
// UTF-16LE unit, no terminator.
bool writeSettingsFile(const wideString& path, const std::string& settings) {
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + settings.size() * 2);
  // Each byte becomes the low half of a unit with no code page conversion: "A=1" is written as 41
  // 00 3D 00 31 00 after the mark.
  for (char c : settings) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  HANDLE file = CreateFileW(wptr(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  // A partly written file is removed, so that a cut-off settings text is not left behind.
  if (!ok) DeleteFileW(wptr(path));
  return ok;
}

// Words for the log only. The caller handles OPTION_FITS first, since here it would fall into the
// default.
const char* refusalText(int check) {
  switch (check) {
    case OPTION_UNKNOWN:
      return "unknown";
    case OPTION_WRONG_LEVEL:
      return "not a global option";
    default:
      return "bad value";
  }
}

// A successful post passes the reply to the window thread, which then deletes it and clears
// s_pollPending. On either failure both duties stay here, otherwise later polls would be skipped.
void __cdecl pollWorker(void* argument) {
  const HWND window = static_cast<HWND>(argument);
  auto* reply = new sessionTerminalReply;
  if (exchangeWithSessionTerminal(*reply) &&
      PostMessageW(window, WM_SESSION_TERMINAL_REPLY, 0, reinterpret_cast<LPARAM>(reply)))
    return;
  delete reply;
  s_pollPending = false;
}

}  // namespace

// ---- the session channel ---------------------------------------------------------

bool sessionChannelOpen(virtualChannel*& handle) { return virtualChannelOpen(handle, kChannelName); }

bool sessionChannelClose(virtualChannel*& handle) { return virtualChannelClose(handle); }

int sessionChannelWrite(virtualChannel* handle, const void* bytes, int count) {
  return virtualChannelWrite(handle, bytes, count);
}

int sessionChannelRead(virtualChannel* handle, void* buffer, int size) {
  return virtualChannelRead(handle, buffer, size, kVirtualChannelReadTimeout);
}

// ---- the exchange ----------------------------------------------------------------

bool readSessionTerminalReply(virtualChannel* handle, sessionTerminalReply& reply) {
  const ULONGLONG start = GetTickCount64();
  unsigned char message[kVirtualChannelMessageMax];
  for (;;) {
    const int n = sessionChannelRead(handle, message, sizeof message);
    // A read that gives nothing either waited its whole time-out or found
    // the channel failed: the identity will not come.
    if (n < 0) return false;
    // Seven bytes are the type and the MAC, so an identity with an empty version text still
    // counts.
    if (n >= 7 && message[0] == kIdentity) {
      if (validMAC(message + 1)) {
        reply.identified = true;
        std::memcpy(reply.mac, message + 1, 6);
        std::memset(reply.version, 0, sizeof reply.version);
        // Stops at 15 characters, so the last byte stays the NUL set by memset. With "2.1#" after
        // the MAC, n is 11 and i runs from 7 to 9, giving "2.1".
        for (int i = 7, k = 0; i < n && k < 15 && message[i] != '#' && message[i] != 0; ++i, ++k)
          reply.version[k] = static_cast<char>(message[i]);
        return true;
      }
      reportInternalError(0);
    }
    // Measured from the start, so a stream of other messages cannot prolong the wait. It is tested
    // between reads, so the last read may end somewhat past the limit.
    if (GetTickCount64() - start >= kIdentityWait) return false;
  }
}

bool exchangeWithSessionTerminal(sessionTerminalReply& reply) {
  virtualChannel* handle = nullptr;
  if (!sessionChannelOpen(handle)) return false;
  if (sessionChannelWrite(handle, kRequest, sizeof kRequest) <= 0 || !readSessionTerminalReply(handle, reply)) {
    sessionChannelClose(handle);
    return false;
  }
  char message[kVirtualChannelMessageMax];
  for (;;) {
    const int n = sessionChannelRead(handle, message, sizeof message);
    if (n <= 0) break;
    // Tested before the bytes are taken as text. A message of another length that begins with 11
    // is still appended as settings.
    if (n == 2 && static_cast<unsigned char>(message[0]) == kEndOfSettings) break;
    // Bounded by n because a message need not contain a NUL.
    const size_t length = strnlen(message, static_cast<size_t>(n));
    // Checked before appending: 65000 bytes held plus 536 are accepted, plus 537 drop everything.
    // The identity stays valid, so the function still returns true.
    if (reply.settings.size() + length > kSessionSettingsMax) {
      logPrintf("Session terminal settings dropped: more than %u bytes.", static_cast<unsigned>(kSessionSettingsMax));
      reply.settings.clear();
      break;
    }
    reply.settings.append(message, length);
  }
  sessionChannelClose(handle);
  return true;
}

// ---- the window thread -----------------------------------------------------------

bool storeWizardSettings(const sessionTerminalReply& reply) {
  if (!reply.identified || reply.settings.empty()) return false;

  char macText[18];
  macToText(reply.mac, ':', false, macText);
  const std::string question =
      toCodePage1251(L"Вы загрузили терминал с маком ") + macText +
      toCodePage1251(L" после работы мастера настройки терминала. Терминал загрузился с такими настройками:\n") +
      reply.settings + toCodePage1251(L"\nСохранить эти настройки в конфигурационный файл терминала?");
  if (g_messageBoxA(nullptr, question.c_str(), "Velkor", MB_OKCANCEL) != IDOK) return false;

  // Pending edits have to be settled before record->config is copied as the base of the merge
  // below.
  if (g_currentTerminal && sameMAC(g_currentTerminal->info.mac, reply.mac) && !g_confirmSaveTerminalConfig())
    return false;

  const wideString path = g_velkorDirs.terminals() + stringToWString("tmpconfig.vkc");
  if (!writeSettingsFile(path, reply.settings)) {
    logPrintf("Cannot write %s, error %lu.", wstringToUtf8(path).c_str(), GetLastError());
    return false;
  }

  // Stays null for an unknown MAC, which later decides whether a record is created.
  terminalRecord* record = nullptr;
  findTerminal(terminalInfo(0, reply.mac, nullptr, nullptr), &record);
  // The terminal's own version decides what it accepts: the one the store
  // knows, else the one it just reported.
  const versionSpec* spec = record && record->spec ? record->spec : findSpec(reply.version);

  GUIConfigFile loaded;
  // The file is written anew for each import: a quarantine of it tells of
  // this import alone.
  replaceEarlierQuarantine(true);
  const bool read = loaded.load(path.c_str(), spec);
  // Reset before the result is looked at, so a failed load does not leave the setting on for other
  // files.
  replaceEarlierQuarantine(false);
  DeleteFileW(wptr(path));
  if (!read) {
    logPrintf("Wizard settings of %s do not load.", macText);
    return false;
  }

  bool created = false;
  // Created only after the settings have loaded, so an unreadable text adds no empty terminal to
  // the list.
  if (!record) {
    record = terminalRecord::fromInfo(0, reply.mac, nullptr, nullptr, dhcpDefaultOptions);
    if (!insertTerminal(record)) {
      delete record;
      return false;
    }
    created = true;
  }

  // Only what the terminal can take is laid over its configuration: an
  // option its version refuses would stop it at start.
  GUIConfigFile merged(record->config);
  int taken = 0;
  for (int i = 0; i < loaded.options.size(); ++i) {
    const configFileItem* item = loaded.options[i];
    const int check = checkOptionAgainstSpec(item->name, item->value, loaded.options.scope, spec);
    if (check != OPTION_FITS) {
      logPrintf("Wizard option %s of %s left out: %s for version %s.", static_cast<const char*>(item->name), macText,
                refusalText(check), reply.version);
      continue;
    }
    if (!merged.options.setOption(item->name, item->value, spec)) {
      logPrintf("Wizard option %s of %s left out.", static_cast<const char*>(item->name), macText);
      continue;
    }
    ++taken;
  }

  // saveTerminalConfig takes the record itself, so the merged configuration must be in place
  // before the call. This copy restores the old one if saving fails.
  GUIConfigFile before(record->config);
  record->config = merged;
  if (!saveTerminalConfig(record)) {
    logPrintf("Wizard settings of %s not saved.", macText);
    record->config = before;
    if (created) {
      // The pointer must leave terminalList before the record is deleted, or the list would keep a
      // dangling entry. The loop ends at the erase because the iterator is no longer valid.
      for (auto it = terminalList.begin(); it != terminalList.end(); ++it)
        if (*it == record) {
          terminalList.erase(it);
          break;
        }
      delete record;
    }
    return false;
  }
  logPrintf("Wizard settings of %s saved: %d options.", macText, taken);
  return true;
}

bool importWizardSettings(unsigned char (&mac)[6]) {
  sessionTerminalReply reply;
  if (!exchangeWithSessionTerminal(reply)) return false;
  // Done before the settings are stored, so the version is kept even if the user declines them.
  // The caller's mac is written only on success.
  std::memcpy(hostTerminalVersion, reply.version, sizeof hostTerminalVersion);
  if (!storeWizardSettings(reply)) return false;
  std::memcpy(mac, reply.mac, 6);
  return true;
}

void pollSessionTerminal(HWND window) {
  // Test and set in one atomic step: of two simultaneous callers, only one sees false and goes on.
  if (s_pollPending.exchange(true)) return;
  if (!window) {
    unsigned char mac[6];
    importWizardSettings(mac);
    s_pollPending = false;
    return;
  }
  // After a successful start the flag stays set, and the worker or onSessionTerminalReply clears
  // it.
  if (_beginthread(&pollWorker, 0, window) == kThreadStartFailed) {
    logPrintf("Cannot start the session terminal poll.");
    s_pollPending = false;
  }
}

void onSessionTerminalReply(HWND window, LPARAM lParam) {
  auto* reply = reinterpret_cast<sessionTerminalReply*>(lParam);
  if (!reply) {
    reportInternalError(0);
    s_pollPending = false;
    return;
  }
  // Kept for the comparison at the end, because the global is overwritten next.
  char before[16];
  std::memcpy(before, hostTerminalVersion, sizeof before);
  if (reply->identified) std::memcpy(hostTerminalVersion, reply->version, sizeof hostTerminalVersion);

  if (storeWizardSettings(*reply) && window) {
    // Ownership of this copy goes with the message. It is freed here only when posting fails.
    auto* mac = static_cast<unsigned char*>(std::malloc(6));
    if (mac) {
      std::memcpy(mac, reply->mac, 6);
      if (!PostMessageW(window, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(mac))) std::free(mac);
    }
  }
  if (window && !sameVersionText(before, hostTerminalVersion)) {
    pageSetElementText("b#ver_caption", std::string("Velkor ") + hostTerminalVersion);
  }
  delete reply;
  // Cleared last: the question box runs a message loop, and a timer's poll during it must still
  // find the flag set.
  s_pollPending = false;
}

bool sessionTerminalPollPending() { return s_pollPending; }
