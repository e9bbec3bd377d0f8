#include "vkc/links/singleInstance.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "crtThread.h"
#include "errorBox.h"
#include "internalError.h"
#include "mailslot.h"
#include "vkcLog.h"
#include "vkc/links/vkcMessages.h"

const char kInstanceSlotName[] = "\\\\.\\mailslot\\VKCInstance";
const char kReplySlotPrefix[] = "\\\\.\\mailslot\\VKC_";

HANDLE instanceSlot = INVALID_HANDLE_VALUE;
HANDLE replySlot = INVALID_HANDLE_VALUE;
instanceTiming g_instanceTiming;

namespace {

const wchar_t kAlreadyRunning[] =
    L"Конфигуратор уже запущен на этом сервере. \nЕсли вы продолжите, другой пользователь должен будет закрыть "
    L"приложение. \nПродолжить?";
const wchar_t kRefused[] = L"Другой пользователь отказался закрыть конфигуратор. Невозможно запустить приложение.";
const wchar_t kCannotStart[] = L"Невозможно запустить конфигуратор.";
const wchar_t kCloseQuestion[] =
    L"Получен запрос закрыть конфигуратор.\n Нажмите OK, чтобы закрыть конфигуратор, или Отмена, чтобы продолжить "
    L"работу.\n Иначе через 30 секунд приложение будет закрыто.";
const wchar_t kErrorTitle[] = L"Ошибка";

int box(HWND owner, const wchar_t* text, const wchar_t* title, UINT type) {
  return russianMessageBox(owner, text, title, type);
}

// How the waiting dialog ended.
enum : INT_PTR {
  kDialogOther = 0,       // refused, given up, or it could not start its exchange
  kDialogGotInstance = 1, // the running configurator ended; VKCInstance is ours
};

// The waiting side: the reply reader runs while the dialog does, and the
// dialog's end stops it before the reply slot is closed, so the reader never
// reads a handle that is gone.
std::atomic<bool> s_readerStop{false};
HANDLE s_readerDone = nullptr;

void stopTimers(HWND dialog) {
  KillTimer(dialog, 1);
  KillTimer(dialog, 2);
}

// The reply slot's number: its decimal text in out.
void makeReplyNumber(char (&out)[16]) {
  // Seeded with the process too, so that two configurators started in the
  // same second do not pick the same slot.
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ (static_cast<unsigned>(GetCurrentProcessId()) << 12));
  std::snprintf(out, sizeof out, "%d", std::rand() >> 4);
}

void __cdecl instanceReplyReaderThread(void* argument) {
  HWND dialog = static_cast<HWND>(argument);
  while (!s_readerStop.load()) {
    if (replySlot == INVALID_HANDLE_VALUE) {
      Sleep(g_instanceTiming.poll);
      continue;
    }
    char buffer[kMailslotBufferSize];
    unsigned count = 0;
    const mailslotRead read = readMailslotMessage(replySlot, buffer, sizeof buffer, count);
    if (read == mailslotRead::message) {
      SendMessageW(dialog, WM_INSTANCE_REFUSED, 0, 0);
      break;
    }
    if (read == mailslotRead::failed) break;
  }
  SetEvent(s_readerDone);
}

// Ends the dialog with the quit message posted: start-up does not go on.
void giveUp(HWND dialog) {
  stopTimers(dialog);
  PostQuitMessage(0);
  EndDialog(dialog, kDialogOther);
}

void startWaiting(HWND dialog) {
  char number[16];
  makeReplyNumber(number);
  char name[64];
  std::snprintf(name, sizeof name, "%s%s", kReplySlotPrefix, number);
  // The reply slot's reads end every poll interval, so that the reader sees
  // the dialog's end.
  if (createMailslot(name, replySlot, g_instanceTiming.poll) != 1) {
    logPrintf("Single instance: reply slot %s not created.", name);
    box(nullptr, kCannotStart, kErrorTitle, MB_OK);
    giveUp(dialog);
    return;
  }
  if (_beginthread(instanceReplyReaderThread, 0, dialog) == kThreadStartFailed) std::exit(1);
  if (!writeMailslot(kInstanceSlotName, number, static_cast<unsigned>(std::strlen(number)))) {
    logPrintf("Single instance: the request to the running configurator was not written; this one ends.");
    box(nullptr, kCannotStart, kErrorTitle, MB_OK);
    giveUp(dialog);
    return;
  }
  SetTimer(dialog, 1, g_instanceTiming.check, nullptr);
  SetTimer(dialog, 2, g_instanceTiming.wait, nullptr);
}

struct questionRequest {
  HWND owner;
  HANDLE ok;
  HANDLE cancel;
};

void __cdecl instanceQuestionThread(void* argument) {
  questionRequest* request = static_cast<questionRequest*>(argument);
  const int answer = box(request->owner, kCloseQuestion, L"Velkor", MB_OKCANCEL);
  SetEvent(answer == IDOK ? request->ok : request->cancel);
  CloseHandle(request->ok);
  CloseHandle(request->cancel);
  delete request;
}

HANDLE duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// Asks the user in another thread, so that an unanswered box does not keep
// the request from timing out.  1 OK or no answer in time, 0 Cancel, -1 the
// question could not be asked.
int askToClose(HWND owner) {
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // The question thread holds events of its own: it may answer after this
  // side has stopped waiting and closed its handles.
  questionRequest* request = new questionRequest{owner, nullptr, nullptr};
  if (events[0] && events[1]) {
    request->ok = duplicate(events[0]);
    request->cancel = duplicate(events[1]);
  }
  if (!request->ok || !request->cancel ||
      _beginthread(instanceQuestionThread, 0, request) == kThreadStartFailed) {
    reportInternalError(static_cast<int>(GetLastError()));
    if (request->ok) CloseHandle(request->ok);
    if (request->cancel) CloseHandle(request->cancel);
    delete request;
    for (HANDLE e : events)
      if (e) CloseHandle(e);
    return -1;
  }
  const DWORD answer = WaitForMultipleObjects(2, events, FALSE, g_instanceTiming.question);
  CloseHandle(events[0]);
  CloseHandle(events[1]);
  return answer == WAIT_OBJECT_0 + 1 ? 0 : 1;
}

// True, with a line in vkc.log, when the asker's reply slot is gone.
bool senderGone(const char* reply, const char* when) {
  if (mailslotExists(reply)) return false;
  logPrintf("Single instance: a close request dropped %s: its sender's reply slot %s is gone (the sender gave up or "
            "ended).",
            when, reply);
  return true;
}

void __cdecl instanceListenerThread(void* argument) {
  HWND* mainWindow = static_cast<HWND*>(argument);
  while (instanceSlot == INVALID_HANDLE_VALUE) Sleep(g_instanceTiming.poll);
  for (;;) {
    char request[kMailslotBufferSize];
    unsigned count = 0;
    const mailslotRead read = readMailslotMessage(instanceSlot, request, sizeof request, count);
    if (read == mailslotRead::failed) {
      // The slot is this process's for its whole life; a failing read is
      // retried, not spun on.
      Sleep(g_instanceTiming.poll);
      continue;
    }
    if (read != mailslotRead::message) continue;
    char reply[32];
    if (!parseInstanceRequest(request, count, reply)) {
      logPrintf("Single instance: request of %u bytes is not a reply slot number; dropped.", count);
      continue;
    }
    HWND window;
    while (!(window = __atomic_load_n(mainWindow, __ATOMIC_ACQUIRE))) Sleep(g_instanceTiming.poll);
    // The asker keeps its reply slot while it waits: without it, it has
    // given up (or ended), and nobody would take this configurator's place.
    if (senderGone(reply, "before the question")) continue;
    const int answer = askToClose(window);
    if (answer < 0) return;
    if (answer == 0) {
      if (!senderGone(reply, "at its refusal")) writeMailslot(reply, "kill", 4);
      continue;
    }
    // An OK, or the question's time run out, while the asker gave up.
    if (senderGone(reply, "before the close")) continue;
    // The main window closes as at its user's own close: it may keep
    // unsaved edits (no answer to its own question counts as Cancel), and
    // then the waiting side is told, as by a refusal, that it cannot go on.
    if (SendMessageW(window, WM_CLOSE_REQUEST, 0, 0)) return;
    logPrintf("Single instance: the close request was declined by the main window (unsaved changes kept).");
    writeMailslot(reply, "kill", 4);
  }
}

}  // namespace

bool parseInstanceRequest(const char* text, unsigned length, char (&replyName)[32]) {
  replyName[0] = 0;
  if (!text || length < 1 || length > 10) return false;
  for (unsigned i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  std::snprintf(replyName, sizeof replyName, "%s%.*s", kReplySlotPrefix, static_cast<int>(length), text);
  return true;
}

INT_PTR CALLBACK waitInstanceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      startWaiting(dialog);
      return TRUE;
    case WM_TIMER:
      if (wParam == 1 && createMailslot(kInstanceSlotName, instanceSlot) == 1) {
        stopTimers(dialog);
        logPrintf("Single instance: the running configurator has closed; this one goes on.");
        EndDialog(dialog, kDialogGotInstance);
      } else if (wParam == 2) {
        // The running configurator's own wait has run out, so it is closing
        // (its user said nothing) or keeping unsaved edits, which it then
        // says.  Neither is a refusal: the dialog waits on for its word or
        // its end, and its button still gives up.
        KillTimer(dialog, 2);
        logPrintf("Single instance: no answer within %lu ms; waiting for the running configurator to close.",
                  static_cast<unsigned long>(g_instanceTiming.wait));
      }
      return TRUE;
    case WM_COMMAND:
      logPrintf("Single instance: the wait was given up at the dialog's button; this one ends.");
      giveUp(dialog);
      return TRUE;
    case WM_INSTANCE_REFUSED:
      // No timer may end the dialog under the box.
      stopTimers(dialog);
      // Said before the box, which stays until its user answers.
      logPrintf("Single instance: the running configurator refused to close (its user said Cancel, or it keeps "
                "unsaved changes); this one ends.");
      box(dialog, kRefused, L"Velkor", MB_OK);
      giveUp(dialog);
      return TRUE;
  }
  return FALSE;
}

bool askRunningInstance() {
  if (box(nullptr, kAlreadyRunning, L"Velkor", MB_YESNO) != IDYES) return false;
  s_readerStop = false;
  if (!s_readerDone) s_readerDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(s_readerDone);
  const INT_PTR end = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_WAIT_INSTANCE), nullptr,
                                      waitInstanceDialogProc, 0);
  if (replySlot != INVALID_HANDLE_VALUE) {
    s_readerStop = true;
    // The reader's reads end every poll interval; it is gone well within a
    // second unless it was never started.
    WaitForSingleObject(s_readerDone, g_instanceTiming.poll * 5 + 1000);
    CloseHandle(replySlot);
    replySlot = INVALID_HANDLE_VALUE;
  }
  return end == kDialogGotInstance && instanceSlot != INVALID_HANDLE_VALUE;
}

void startInstanceListener(HWND* mainWindow) {
  if (!mainWindow) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    mainWindow = &g_mainWindow;
  }
  if (_beginthread(instanceListenerThread, 0, mainWindow) == kThreadStartFailed) std::exit(1);
}
