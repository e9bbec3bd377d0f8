// Mailslots and the single instance under Wine: the slot helpers, the
// waiting dialog against a running side played by the test, the listener
// against requests the test writes, and two configurators (nethost.exe
// processes of this prefix) negotiating through "\\.\mailslot\VKCInstance".
// The tests that use VKCInstance run one after the other in this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errorBox.h"
#include "mailslot.h"
#include "vkc/tests/support/message_window.h"
#include "report_count.h"
#include "vkc/links/singleInstance.h"
#include "test_time.h"
#include "vkc/links/vkcMessages.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

// A hang guard of ms on this machine, as the Windows calls take it.
DWORD guard(long long ms) { return static_cast<DWORD>(vktest::guardMs(ms)); }

const char kAlreadyRunning[] =
    "Конфигуратор уже запущен на этом сервере. \nЕсли вы продолжите, другой пользователь должен будет закрыть "
    "приложение. \nПродолжить?";
const char kRefused[] = "Другой пользователь отказался закрыть конфигуратор. Невозможно запустить приложение.";
const char kCannotStart[] = "Невозможно запустить конфигуратор.";
const char kCloseQuestion[] =
    "Получен запрос закрыть конфигуратор.\n Нажмите OK, чтобы закрыть конфигуратор, или Отмена, чтобы продолжить "
    "работу.\n Иначе через 30 секунд приложение будет закрыто.";

std::string utf8FromCp1251(const char* text) {
  const int n = MultiByteToWideChar(1251, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(1251, 0, text, -1, wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m > 0 ? m : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), m, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A slot name of this run only.
std::string uniqueSlot(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("\\\\.\\mailslot\\vkctest_") + what + "_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(counter++);
}

struct ownedSlot {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~ownedSlot() { close(); }
  void close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

// Reads one message, waiting as the slot was created.
std::string readOne(HANDLE slot, mailslotRead* outcome = nullptr) {
  char buffer[kMailslotBufferSize];
  unsigned count = 0;
  const mailslotRead r = readMailslotMessage(slot, buffer, sizeof buffer, count);
  if (outcome) *outcome = r;
  return std::string(buffer, count);
}

// ---- the box seam ----------------------------------------------------------

struct shownBox {
  std::string title, text;  // UTF-8
  UINT type;
  HWND owner;
  std::wstring ownerClass;  // taken while the box is up
};

// Records every box and answers from a queue (the default answer when it is
// empty).
class scriptedBoxes {
 public:
  explicit scriptedBoxes(std::deque<int> answers, int otherwise = IDOK) {
    std::lock_guard<std::mutex> lock(mutex());
    state().shown.clear();
    state().answers = std::move(answers);
    state().otherwise = otherwise;
    g_messageBoxA = &scriptedBoxes::box;
  }
  ~scriptedBoxes() {
    g_messageBoxA = MessageBoxA;
    whileShown(nullptr);
  }
  std::vector<shownBox> shown() const {
    std::lock_guard<std::mutex> lock(mutex());
    return state().shown;
  }
  // Runs while each box is up, before it is answered (its count given).
  void whileShown(std::function<void(size_t)> action) {
    std::lock_guard<std::mutex> lock(mutex());
    state().during = std::move(action);
  }

 private:
  struct data {
    std::vector<shownBox> shown;
    std::deque<int> answers;
    int otherwise = IDOK;
    std::function<void(size_t)> during;
  };
  static data& state() {
    static data d;
    return d;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int box(HWND owner, const char* text, const char* title, UINT type) {
    wchar_t className[64] = L"";
    if (owner) GetClassNameW(owner, className, 64);
    std::function<void(size_t)> during;
    size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex());
      state().shown.push_back({utf8FromCp1251(title), utf8FromCp1251(text), type, owner, className});
      during = state().during;
      count = state().shown.size();
    }
    if (during) during(count);
    std::lock_guard<std::mutex> lock(mutex());
    if (state().answers.empty()) return state().otherwise;
    const int answer = state().answers.front();
    state().answers.pop_front();
    return answer;
  }
};

// True (and the message removed) when a quit message waits in this thread's
// queue: the dialog posts one when start-up must not go on.
bool takeQuitMessage() {
  MSG msg;
  bool found = false;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) found = true;
  return found;
}

// ---- nethost processes -----------------------------------------------------

// One "nethost instance ..." with its output read line by line.
class hostProcess {
 public:
  explicit hostProcess(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"nethost.exe";
    std::wstring command = L"\"" + program + L"\" instance " + arguments;

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    const bool started =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
      CloseHandle(readEnd);
      return;
    }
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_reader = std::thread([this, readEnd] {
      std::string partial;
      char block[512];
      DWORD got = 0;
      while (ReadFile(readEnd, block, sizeof block, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        partial.append(block, got);
        for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
          std::string line = partial.substr(0, end);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          m_lines.push_back(line);
        }
        m_changed.notify_all();
      }
      CloseHandle(readEnd);
    });
  }
  ~hostProcess() {
    if (m_process) {
      if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
      WaitForSingleObject(m_process, guard(30000));
      CloseHandle(m_process);
    }
    if (m_reader.joinable()) m_reader.join();
  }
  hostProcess(const hostProcess&) = delete;
  hostProcess& operator=(const hostProcess&) = delete;

  bool started() const { return m_process != nullptr; }

  // True once `lines` lines holding part have come within the guard ms.
  bool waitFor(const std::string& part, DWORD ms, int lines = 1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(vktest::guardMs(ms)),
                              [&] { return countLocked(part) >= lines; });
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(part);
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const std::string& l : m_lines) all += l + "\n";
    return all;
  }
  // The exit code, or -1 when the process still runs after the guard ms
  // (0: now).  Once it has ended, every line it printed is in.
  int exitCode(DWORD ms) {
    if (!m_process || WaitForSingleObject(m_process, guard(ms)) != WAIT_OBJECT_0) return -1;
    // The whole output is in once the pipe's end has been read.
    if (m_reader.joinable()) m_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return static_cast<int>(code);
  }
  // Ends the process if it still runs; then every line it printed is in.
  void end() {
    if (m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
    exitCode(30000);
  }

 private:
  int countLocked(const std::string& part) const {
    int n = 0;
    for (const std::string& l : m_lines) n += l.find(part) != std::string::npos;
    return n;
  }

  HANDLE m_process = nullptr;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

const std::string kQuestionLine = std::string("box main Velkor: ") + "Получен запрос закрыть конфигуратор.";
const std::string kRefusalLine = std::string("Velkor: ") + kRefused;
const std::string kAlreadyRunningLine = "box none Velkor: Конфигуратор уже запущен на этом сервере.";

// A process start under Wine takes a second or two, several on a busy
// machine; these guards (scaled where they are waited on) are generous.
constexpr DWORD kStart = 30000;

// Reads from slot until a message comes, at most the guard ms.
std::string readWithin(HANDLE slot, long long ms) {
  std::string message;
  vktest::waitUntil([&] { return !(message = readOne(slot)).empty(); }, ms, 0);
  return message;
}

// The tests that use VKCInstance need it free.  CTest runs no other test
// that takes it beside this program (a resource lock), so a holder is a
// configurator of a test before that is still ending, or one left running
// in the prefix: the first is waited for, the second fails the test.
class VKCInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool free = vktest::waitUntil(
        [] {
          HANDLE probe = INVALID_HANDLE_VALUE;
          const int created = createMailslot(kInstanceSlotName, probe);
          if (created == 1) CloseHandle(probe);
          return created == 1;
        },
        30000, 100);
    ASSERT_TRUE(free) << "VKCInstance is held by another process: a configurator or nethost.exe left running in "
                         "this prefix?";
  }
};

}  // namespace

// ---- the slot helpers ------------------------------------------------------

TEST(Mailslot, CreateGivesOneZeroOrMinusOne) {
  ReportCount reports;
  const std::string name = uniqueSlot("create");
  ownedSlot first, second;
  EXPECT_EQ(createMailslot(name.c_str(), first.handle), 1);
  EXPECT_NE(first.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(createMailslot(name.c_str(), second.handle), 0) << "the name is taken";
  EXPECT_EQ(second.handle, INVALID_HANDLE_VALUE);
  first.close();
  EXPECT_EQ(createMailslot(name.c_str(), second.handle), 1) << "closing the handle frees the name";

  const char* refused[] = {
      nullptr,
      "",
      "\\\\.\\mailslot\\",
      "\\\\.\\pipe\\vkctest",
      "C:\\vkctest.txt",
      "\\\\.\\mailslot\\VKC_1\\..\\..\\C:\\vkctest.txt",
      "\\\\.\\mailslot\\a\\.\\b",
      "\\\\.\\mailslot\\a\\\\b",
      "\\\\.\\mailslot\\a/b",
      "\\\\.\\mailslot\\a:b",
      "\\\\server\\mailslot\\vkctest",
  };
  for (const char* name : refused) {
    HANDLE handle = nullptr;
    EXPECT_EQ(createMailslot(name, handle), -1) << (name ? name : "(null)");
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  }
}

TEST(Mailslot, MessagesArriveWholeAndTerminated) {
  ReportCount reports;
  const std::string name = uniqueSlot("rw");
  ownedSlot slot;
  ASSERT_EQ(createMailslot(name.c_str(), slot.handle, 200), 1);
  const struct {
    size_t size;
    mailslotRead outcome;
    const char* what;
  } cases[] = {
      {1, mailslotRead::message, "one byte"},
      {4, mailslotRead::message, "\"kill\" size"},
      {128, mailslotRead::message, "the largest message: its NUL goes after it"},
      {129, mailslotRead::dropped, "one byte over"},
      {200, mailslotRead::dropped, "Wine takes longer messages than the slot's largest"},
      {70000, mailslotRead::dropped, "longer than any read buffer"},
  };
  logFolder();
  for (const auto& c : cases) {
    clearLog();
    std::string message(c.size, 'm');
    message[0] = 'a';
    ASSERT_TRUE(writeMailslot(name.c_str(), message.data(), static_cast<unsigned>(message.size()))) << c.what;
    ASSERT_TRUE(writeMailslot(name.c_str(), "next", 4)) << c.what;
    char buffer[kMailslotBufferSize];
    std::memset(buffer, 0x7F, sizeof buffer);
    unsigned count = 77;
    EXPECT_EQ(readMailslotMessage(slot.handle, buffer, sizeof buffer, count), c.outcome) << c.what;
    if (c.outcome == mailslotRead::message) {
      EXPECT_EQ(std::string(buffer, count), message) << c.what;
      EXPECT_EQ(buffer[count], 0) << c.what;
      EXPECT_EQ(readLog(), "<missing>") << c.what;
    } else {
      EXPECT_EQ(count, 0u) << c.what;
      EXPECT_EQ(buffer[0], 0) << c.what;
      // Wine cuts a message at the reader's 64 KiB buffer.
      const std::string size = c.size < 65536 ? std::to_string(c.size) + " bytes" : "65536 bytes or more";
      EXPECT_EQ(readLog(), "Mailslot message of " + size + " dropped: more than 128 bytes.\r\n") << c.what;
    }
    EXPECT_EQ(readOne(slot.handle), "next") << c.what << ": the message behind it is not lost";
  }
  EXPECT_EQ(reports.count(), 0);

  // The bool form: capacity in, length out.
  ASSERT_TRUE(writeMailslot(name.c_str(), "12345", 5));
  char small[4];
  unsigned count = sizeof small;
  EXPECT_FALSE(readMailslot(slot.handle, small, count)) << "5 bytes do not fit 3 and a NUL";
  ASSERT_TRUE(writeMailslot(name.c_str(), "123", 3));
  count = sizeof small;
  EXPECT_TRUE(readMailslot(slot.handle, small, count));
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(small, "123");

  // Nothing, or an empty message: no message, and the read comes back.
  mailslotRead outcome;
  EXPECT_EQ(readOne(slot.handle, &outcome), "");
  EXPECT_EQ(outcome, mailslotRead::empty) << "time-out";
  ASSERT_TRUE(writeMailslot(name.c_str(), "", 0));
  ASSERT_TRUE(writeMailslot(name.c_str(), "x", 1));
  readOne(slot.handle, &outcome);
  EXPECT_EQ(outcome, mailslotRead::empty) << "zero bytes";
  EXPECT_EQ(readOne(slot.handle), "x");
}

TEST(Mailslot, BadWritesAndReadsAreReported) {
  TempFolder folder;
  const wideString target = folder / "target.txt";
  ASSERT_TRUE(writeBytes(target, "original"));
  const std::string path = wstringToString(target);
  const std::string traversal = "\\\\.\\mailslot\\VKC_1\\..\\..\\" + path;
  const struct {
    std::string name;
    const char* what;
  } cases[] = {
      {uniqueSlot("missing"), "no such slot"},
      {traversal, "a name that leaves the mailslots for a file"},
      {path, "a file"},
  };
  for (const auto& c : cases) {
    ReportCount reports;
    EXPECT_FALSE(writeMailslot(c.name.c_str(), "kill", 4)) << c.what;
    EXPECT_EQ(reports.count(), 1) << c.what;
  }
  EXPECT_EQ(readBytes(target), "original");

  ReportCount reports;
  char buffer[kMailslotBufferSize];
  unsigned count = 5;
  EXPECT_EQ(readMailslotMessage(INVALID_HANDLE_VALUE, buffer, sizeof buffer, count), mailslotRead::failed);
  EXPECT_EQ(count, 0u);
  ownedSlot slot;
  ASSERT_EQ(createMailslot(uniqueSlot("tiny").c_str(), slot.handle, 0), 1);
  EXPECT_EQ(readMailslotMessage(slot.handle, buffer, 1, count), mailslotRead::failed) << "no room for a byte";
  EXPECT_EQ(readMailslotMessage(slot.handle, nullptr, 10, count), mailslotRead::failed);
  EXPECT_EQ(reports.count(), 3);
}

// ---- the close request -----------------------------------------------------

TEST(InstanceRequest, OnlyOneToTenDigits) {
  const struct {
    std::string request;
    bool ok;
  } cases[] = {
      {"1", true},
      {"2047", true},
      {"0123456789", true},
      {"", false},
      {"12345678901", false},
      {"12a", false},
      {" 12", false},
      {"-1", false},
      {"+1", false},
      {std::string("12\0", 3), false},
      {"1\\..\\..\\C:\\victim.txt", false},
      {"1/../x", false},
  };
  for (const auto& c : cases) {
    char reply[32] = "junk";
    EXPECT_EQ(parseInstanceRequest(c.request.data(), static_cast<unsigned>(c.request.size()), reply), c.ok)
        << c.request;
    EXPECT_EQ(std::string(reply), c.ok ? "\\\\.\\mailslot\\VKC_" + c.request : "") << c.request;
  }
  char reply[32];
  EXPECT_FALSE(parseInstanceRequest(nullptr, 3, reply));
}

// The listener serves a slot of this test: requests that are not a reply
// slot's number are dropped without a question (a path after the number
// would make "kill" overwrite a file), an oversized one does not block the
// next, and the question waits for the main window.
TEST(InstanceListener, ServesOnlyReplyNumbersThenClosesOnOk) {
  logFolder();
  clearLog();
  TempFolder folder;
  const wideString target = folder / "target.txt";
  ASSERT_TRUE(writeBytes(target, "original"));

  const instanceTiming saved = g_instanceTiming;
  g_instanceTiming.poll = 20;
  const std::string slotName = uniqueSlot("instance");
  ASSERT_EQ(createMailslot(slotName.c_str(), instanceSlot), 1);
  scriptedBoxes boxes({IDCANCEL, IDOK, IDOK});
  // The main window keeps unsaved edits at the first close request it gets
  // and closes at the second.
  std::atomic<int> closeRequests{0};
  messageWindow window([&](UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
    handled = message == WM_CLOSE_REQUEST;
    if (!handled) return 0;
    return ++closeRequests > 1 ? 1 : 0;
  });
  static HWND mainWindow = nullptr;
  mainWindow = nullptr;
  startInstanceListener(&mainWindow);

  const std::string bad[] = {
      "1\\..\\..\\" + wstringToString(target),
      std::string(200, '7'),
      "12a",
      "12345678901",
      "",
  };
  for (const std::string& request : bad)
    ASSERT_TRUE(writeMailslot(slotName.c_str(), request.data(), static_cast<unsigned>(request.size())));
  const std::string number = std::to_string(GetCurrentProcessId());
  ownedSlot reply;
  ASSERT_EQ(createMailslot(("\\\\.\\mailslot\\VKC_" + number).c_str(), reply.handle, 300), 1);
  ASSERT_TRUE(writeMailslot(slotName.c_str(), number.data(), static_cast<unsigned>(number.size())));

  // The bad requests before it logged, the listener has the good one; that
  // it then waits for the window shows only as nothing in the reply slot's
  // read time-out.
  const auto refusedLines = [] {
    const std::string log = readLog();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("is not a reply slot number", at)) != std::string::npos; ++at) ++lines;
    return lines;
  };
  EXPECT_TRUE(vktest::waitUntil([&] { return refusedLines() == 3; }, 20000)) << readLog();
  EXPECT_EQ(readOne(reply.handle), "") << "no question before the main window exists";
  EXPECT_TRUE(boxes.shown().empty());
  __atomic_store_n(&mainWindow, window.handle(), __ATOMIC_RELEASE);
  const std::string answer = readWithin(reply.handle, 30000);
  EXPECT_EQ(answer, "kill") << "Cancel refuses";
  EXPECT_EQ(readBytes(target), "original");

  // OK, and the main window keeps its edits: refused all the same, and the
  // listener serves on.
  ASSERT_TRUE(writeMailslot(slotName.c_str(), number.data(), static_cast<unsigned>(number.size())));
  std::string kept;
  EXPECT_TRUE(window.pumpUntil([&] { return !(kept = readOne(reply.handle)).empty(); }, guard(30000)));
  EXPECT_EQ(kept, "kill") << "edits kept";
  EXPECT_EQ(closeRequests, 1);

  ASSERT_TRUE(writeMailslot(slotName.c_str(), number.data(), static_cast<unsigned>(number.size())));
  EXPECT_TRUE(window.pumpUntil([&] { return closeRequests > 1; }, guard(30000))) << "OK closes";
  EXPECT_EQ(readOne(reply.handle), "") << "no reply to a close";

  const std::vector<shownBox> shown = boxes.shown();
  ASSERT_EQ(shown.size(), 3u) << "one question per served request";
  for (const shownBox& b : shown) {
    EXPECT_EQ(b.title, "Velkor");
    EXPECT_EQ(b.text, kCloseQuestion);
    EXPECT_EQ(b.type & 0xF, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(b.owner, window.handle());
  }
  const std::string log = readLog();
  EXPECT_NE(log.find("Mailslot message of 200 bytes dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("declined by the main window"), std::string::npos) << log;
  EXPECT_EQ(refusedLines(), 3u) << log;

  // The listener has ended; its slot goes with the test.
  CloseHandle(instanceSlot);
  instanceSlot = INVALID_HANDLE_VALUE;
  g_instanceTiming = saved;
}

// A request whose sender gave up (its reply slot gone) closes nothing: one
// whose slot is gone when it is read gets no question, and one whose sender
// gives up while the question is up is dropped at the answer, OK or Cancel.
// Each says so in vkc.log.  A request whose sender still waits closes.
TEST(InstanceListener, ARequestWhoseSenderIsGoneIsDropped) {
  logFolder();
  clearLog();
  const instanceTiming saved = g_instanceTiming;
  g_instanceTiming.poll = 20;
  const std::string slotName = uniqueSlot("instance");
  ASSERT_EQ(createMailslot(slotName.c_str(), instanceSlot), 1);
  std::atomic<int> closeRequests{0};
  messageWindow window([&](UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
    handled = message == WM_CLOSE_REQUEST;
    if (handled) ++closeRequests;
    return handled ? 1 : 0;
  });
  static HWND mainWindow = nullptr;
  __atomic_store_n(&mainWindow, window.handle(), __ATOMIC_RELEASE);
  scriptedBoxes boxes({IDOK, IDCANCEL, IDOK});
  startInstanceListener(&mainWindow);

  const auto lines = [](const std::string& part) {
    const std::string log = readLog();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const struct {
    const char* when;  // the log line's words
    bool leavesDuringTheQuestion;  // else gone before it is read
  } cases[] = {
      {"dropped before the question", false},
      {"dropped before the close", true},  // answered OK
      {"dropped at its refusal", true},    // answered Cancel
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const std::string reply = std::to_string(GetCurrentProcessId()) + std::to_string(++number);
    ownedSlot sender;
    if (c.leavesDuringTheQuestion) {
      ASSERT_EQ(createMailslot(("\\\\.\\mailslot\\VKC_" + reply).c_str(), sender.handle, 50), 1);
      boxes.whileShown([&](size_t) { sender.close(); });
    }
    ASSERT_TRUE(writeMailslot(slotName.c_str(), reply.data(), static_cast<unsigned>(reply.size())));
    EXPECT_TRUE(window.pumpUntil([&] { return lines(c.when) == 1; }, guard(20000))) << readLog();
    boxes.whileShown(nullptr);
    EXPECT_EQ(closeRequests, 0) << "nobody waits for the close";
    EXPECT_NE(readLog().find("VKC_" + reply + " is gone"), std::string::npos) << readLog();
  }
  EXPECT_EQ(boxes.shown().size(), 2u) << "no question for a sender gone before it";

  // A sender that still waits is served.
  const std::string reply = std::to_string(GetCurrentProcessId());
  ownedSlot sender;
  ASSERT_EQ(createMailslot(("\\\\.\\mailslot\\VKC_" + reply).c_str(), sender.handle, 50), 1);
  ASSERT_TRUE(writeMailslot(slotName.c_str(), reply.data(), static_cast<unsigned>(reply.size())));
  EXPECT_TRUE(window.pumpUntil([&] { return closeRequests == 1; }, guard(20000))) << readLog();
  EXPECT_EQ(boxes.shown().size(), 3u);
  EXPECT_EQ(lines("a close request dropped"), 3u) << readLog();

  // The listener has ended; its slot goes with the test.
  CloseHandle(instanceSlot);
  instanceSlot = INVALID_HANDLE_VALUE;
  g_instanceTiming = saved;
}

// ---- the waiting dialog against a running side played by the test ---------

namespace {

enum class runningSide { absent, refuses, silent, ends, userGivesUp, declined };

// Finds this process's waiting dialog.
HWND findWaitingDialog() {
  struct search {
    static BOOL CALLBACK each(HWND window, LPARAM found) {
      wchar_t className[16] = L"";
      GetClassNameW(window, className, 16);
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      if (process == GetCurrentProcessId() && std::wcscmp(className, L"#32770") == 0) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
      }
      return TRUE;
    }
  };
  HWND found = nullptr;
  EnumWindows(&search::each, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

TEST_F(VKCInstanceTest, WaitingDialogEndsAsTheRunningSideActs) {
  logFolder();
  const instanceTiming saved = g_instanceTiming;
  // The dialog's wait for a word, which every case but the silent one ends
  // well before, even on a busy machine.
  g_instanceTiming.wait = guard(8000);
  g_instanceTiming.check = 100;
  g_instanceTiming.poll = 20;
  // What vkc.log says of the wait, a line each: how it ended tells a
  // refusal from a wait that still runs.
  const std::string waitedOn = "no answer within " + std::to_string(g_instanceTiming.wait) +
                               " ms; waiting for the running configurator to close.";
  const std::string closed = "the running configurator has closed; this one goes on.";
  const std::string refused =
      "the running configurator refused to close (its user said Cancel, or it keeps unsaved changes); this one ends.";
  const struct {
    runningSide side;
    bool goesOn;
    const char* secondBox;  // after the question; null: none
    bool ownedByDialog;
    bool quitPosted;
    std::vector<std::string> logged;  // the lines after "Single instance: "
    const char* what;
  } cases[] = {
      {runningSide::declined, false, nullptr, false, false, {}, "the user answers No"},
      {runningSide::refuses, false, kRefused, true, true, {refused}, "\"kill\" in the reply slot"},
      // No refusal came: the dialog waits on past its wait, and the running
      // one closes later.
      {runningSide::silent, true, nullptr, false, false, {waitedOn, closed},
       "nobody answers within the wait, then it closes"},
      {runningSide::ends, true, nullptr, false, false, {closed}, "the running configurator ends"},
      {runningSide::userGivesUp, false, nullptr, false, true,
       {"the wait was given up at the dialog's button; this one ends."}, "the dialog's button"},
      {runningSide::absent, false, kCannotStart, false, true,
       {"the request to the running configurator was not written; this one ends."}, "the request cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearLog();
    ReportCount reports;
    scriptedBoxes boxes({c.side == runningSide::declined ? IDNO : IDYES});
    ownedSlot running;
    if (c.side != runningSide::absent) {
      ASSERT_EQ(createMailslot(kInstanceSlotName, running.handle, 5000), 1);
    }
    std::string request;
    std::thread other([&] {
      if (c.side == runningSide::absent || c.side == runningSide::declined) return;
      request = readOne(running.handle);
      char reply[32];
      if (!parseInstanceRequest(request.data(), static_cast<unsigned>(request.size()), reply)) return;
      switch (c.side) {
        case runningSide::refuses:
          writeMailslot(reply, "kill", 4);
          break;
        case runningSide::ends:
          running.close();
          break;
        case runningSide::silent:
          // A running configurator slower than the wait: it closes once the
          // dialog has logged that it waits on.
          vktest::waitUntil([] { return readLog().find("waiting for the running configurator") != std::string::npos; },
                            g_instanceTiming.wait + guard(20000));
          running.close();
          break;
        case runningSide::userGivesUp: {
          HWND dialog = nullptr;
          vktest::waitUntil([&] { return (dialog = findWaitingDialog()) != nullptr; }, 20000);
          PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
          break;
        }
        default:
          break;
      }
    });
    const ULONGLONG start = GetTickCount64();
    const bool goesOn = askRunningInstance();
    const ULONGLONG took = GetTickCount64() - start;
    other.join();
    EXPECT_EQ(goesOn, c.goesOn);
    EXPECT_EQ(instanceSlot != INVALID_HANDLE_VALUE, c.goesOn);
    EXPECT_EQ(takeQuitMessage(), c.quitPosted);
    EXPECT_EQ(replySlot, INVALID_HANDLE_VALUE) << "the reply slot is closed";
    std::vector<std::string> logged;
    const std::string log = readLog();
    const std::string prefix = "Single instance: ";
    for (const std::string& line : crlfLines(log))
      if (line.rfind(prefix, 0) == 0) logged.push_back(line.substr(prefix.size()));
    EXPECT_EQ(logged, c.logged) << log;
    if (c.side == runningSide::silent) {
      EXPECT_GE(took, g_instanceTiming.wait - 100);
    } else {
      EXPECT_LT(took, g_instanceTiming.wait) << "ended before the wait ran out";
    }

    if (c.side != runningSide::absent && c.side != runningSide::declined) {
      char reply[32];
      EXPECT_TRUE(parseInstanceRequest(request.data(), static_cast<unsigned>(request.size()), reply))
          << "the request is the reply slot's number: \"" << request << "\"";
    }
    const std::vector<shownBox> shown = boxes.shown();
    ASSERT_EQ(shown.size(), c.secondBox ? 2u : 1u);
    EXPECT_EQ(shown[0].text, kAlreadyRunning);
    EXPECT_EQ(shown[0].title, "Velkor");
    EXPECT_EQ(shown[0].type & 0xF, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(shown[0].owner, nullptr);
    if (c.secondBox) {
      EXPECT_EQ(shown[1].text, c.secondBox);
      EXPECT_EQ(shown[1].title, c.side == runningSide::absent ? "Ошибка" : "Velkor");
      EXPECT_EQ(shown[1].type & 0xF, static_cast<UINT>(MB_OK));
      if (c.ownedByDialog) {
        EXPECT_EQ(shown[1].ownerClass, L"#32770");
      } else {
        EXPECT_EQ(shown[1].owner, nullptr);
      }
    }
    if (instanceSlot != INVALID_HANDLE_VALUE) CloseHandle(instanceSlot);
    instanceSlot = INVALID_HANDLE_VALUE;
  }
  g_instanceTiming = saved;
}

// ---- two configurators -----------------------------------------------------

TEST_F(VKCInstanceTest, DeclinedSecondEndsAndTheFirstHearsNothing) {
  hostProcess first(L"--question=cancel");
  ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();
  hostProcess second(L"--continue=no");
  EXPECT_EQ(second.exitCode(kStart), 0) << second.output();
  EXPECT_EQ(second.output(), std::string(kAlreadyRunningLine) +
                                 " \\nЕсли вы продолжите, другой пользователь должен будет закрыть приложение. "
                                 "\\nПродолжить? -> no\n");
  // A later request, refused: the first has served every request before it.
  hostProcess third(L"--continue=yes");
  EXPECT_EQ(third.exitCode(kStart), 0) << third.output();
  EXPECT_EQ(third.count("box window " + kRefusalLine + " -> ok"), 1) << third.output();
  EXPECT_EQ(first.exitCode(0), -1) << "still running";
  first.end();
  EXPECT_EQ(first.count("box"), 1) << "only the later request was asked about\n" << first.output();
  EXPECT_EQ(first.count(kQuestionLine), 1) << first.output();
}

TEST_F(VKCInstanceTest, RefusalIsShownOnceAndTheFirstKeepsServing) {
  hostProcess first(L"--question=cancel");
  ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();
  for (int round = 1; round <= 2; ++round) {
    hostProcess second(L"--continue=yes");
    EXPECT_EQ(second.exitCode(kStart), 0) << second.output();
    EXPECT_EQ(second.count(kAlreadyRunningLine), 1) << second.output();
    EXPECT_EQ(second.count("box window " + kRefusalLine + " -> ok"), 1) << "owned by the dialog\n" << second.output();
    EXPECT_EQ(second.count("box"), 2) << second.output();
    EXPECT_EQ(second.count("running"), 0);
    EXPECT_TRUE(first.waitFor(kQuestionLine, 20000, round));
    EXPECT_EQ(first.count(kQuestionLine), round) << first.output();
  }
  EXPECT_EQ(first.exitCode(0), -1) << "still running";
}

TEST_F(VKCInstanceTest, OkOrNoAnswerClosesTheFirstAndTheSecondGoesOn) {
  const struct {
    const wchar_t* answer;
    DWORD within;  // from the second's start
  } cases[] = {
      {L"ok", kStart},
      // The question waits 3 s; the second polls every second as in the product.
      {L"none", kStart + 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer, c.answer + std::wcslen(c.answer)));
    hostProcess first(std::wstring(L"--question=") + c.answer + L" --timing=3000,31000,1000,100");
    ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();
    hostProcess second(L"--continue=yes --serve=1000");
    EXPECT_TRUE(second.waitFor("running", c.within)) << second.output();
    EXPECT_EQ(first.exitCode(kStart), 0);
    EXPECT_EQ(first.count("close request"), 1) << first.output();
    EXPECT_EQ(first.count(kQuestionLine), 1) << first.output();
    EXPECT_EQ(second.exitCode(kStart), 0);
    EXPECT_EQ(second.count("box"), 1) << "only the first question\n" << second.output();
  }
}

// A first whose close takes longer than the second's wait (an open dialog
// ending, its threads) is waited for: nobody refused.  A first that keeps
// unsaved edits at the request does refuse, and serves on.
TEST_F(VKCInstanceTest, ASlowCloseIsWaitedForAndKeptEditsRefuse) {
  {
    hostProcess first(L"--question=ok --closing=3000");
    ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();
    hostProcess second(L"--continue=yes --serve=1000 --timing=30000,1000,100,20");
    EXPECT_TRUE(second.waitFor("running", kStart + 3000)) << second.output();
    EXPECT_EQ(first.exitCode(kStart), 0);
    EXPECT_EQ(first.count("close request"), 1) << first.output();
    EXPECT_EQ(second.exitCode(kStart), 0);
    EXPECT_EQ(second.count("box"), 1) << "only the first question\n" << second.output();
  }
  hostProcess first(L"--question=ok --keep");
  ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();
  hostProcess second(L"--continue=yes");
  EXPECT_EQ(second.exitCode(kStart), 0) << second.output();
  EXPECT_EQ(second.count("box window " + kRefusalLine + " -> ok"), 1) << second.output();
  EXPECT_EQ(second.count("running"), 0);
  EXPECT_EQ(first.count("close request"), 1) << first.output();
  EXPECT_EQ(first.exitCode(0), -1) << "still running";
}

// A second configurator finds its folders before it asks, as the program
// does: what it logs while it waits, and how the wait ended, reach the
// vkc.log of its install.
// The running side is the test's own slot, which it lets go only once the
// line is there.
TEST_F(VKCInstanceTest, AWaitingSecondLogsItsWaitInItsInstall) {
  TempFolder root;
  ASSERT_TRUE(CreateDirectoryW(wptr(root / "Logs"), nullptr));
  const wideString log = root / "Logs\\vkc.log";
  const std::wstring data = win(root.path.substr(0, root.path.size() - 1));
  ownedSlot running;
  ASSERT_EQ(createMailslot(kInstanceSlotName, running.handle, 5000), 1);
  hostProcess second(L"--continue=yes --serve=1000 --timing=30000,1000,100,20 \"--data=" + data + L"\"");
  ASSERT_TRUE(second.started());
  const std::string request = readWithin(running.handle, kStart);
  char reply[32];
  ASSERT_TRUE(parseInstanceRequest(request.data(), static_cast<unsigned>(request.size()), reply))
      << "\"" << request << "\"\n" << second.output();
  const std::string line =
      "Single instance: no answer within 1000 ms; waiting for the running configurator to close.\r\n";
  EXPECT_TRUE(vktest::waitUntil([&] { return readBytes(log).find(line) != std::string::npos; }, kStart))
      << readBytes(log) << second.output();
  running.close();
  EXPECT_TRUE(second.waitFor("running", kStart)) << second.output();
  EXPECT_EQ(second.exitCode(kStart), 0) << second.output();
  EXPECT_EQ(second.count("box"), 1) << "only the first question\n" << second.output();
  EXPECT_NE(readBytes(log).find(line + "Single instance: the running configurator has closed; this one goes on.\r\n"),
            std::string::npos)
      << readBytes(log);
}

TEST_F(VKCInstanceTest, TwoRequestsAreAnsweredOneAfterTheOther) {
  hostProcess first(L"--question=cancel,ok");
  ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();
  hostProcess second(L"--continue=yes --serve=1000");
  hostProcess third(L"--continue=yes --serve=1000");
  EXPECT_EQ(second.exitCode(kStart + 5000), 0) << second.output();
  EXPECT_EQ(third.exitCode(kStart + 5000), 0) << third.output();
  EXPECT_EQ(first.exitCode(kStart), 0) << first.output();
  EXPECT_EQ(first.count("-> cancel"), 1) << first.output();
  EXPECT_EQ(first.count("-> ok"), 1) << first.output();
  EXPECT_EQ(first.count("close request"), 1) << first.output();
  EXPECT_EQ(second.count(kRefusalLine) + third.count(kRefusalLine), 1) << second.output() << third.output();
  EXPECT_EQ(second.count("running") + third.count("running"), 1) << second.output() << third.output();
}

// What another local user could write to VKCInstance: a request with a path
// after the number (Cancel would then write "kill" into that file) and a
// message longer than the slot's largest.  Neither is asked about, and the
// request after them is served.
TEST_F(VKCInstanceTest, BadRequestsAreDroppedAndTheNextIsServed) {
  TempFolder folder;
  const wideString target = folder / "target.txt";
  ASSERT_TRUE(writeBytes(target, "original"));
  hostProcess first(L"--question=cancel");
  ASSERT_TRUE(first.waitFor("running", kStart)) << first.output();

  const std::string traversal = "1\\..\\..\\" + wstringToString(target);
  ASSERT_LE(traversal.size(), 128u);
  ownedSlot reply;
  ASSERT_EQ(createMailslot("\\\\.\\mailslot\\VKC_1", reply.handle, 500), 1);
  const std::string oversized(200, '1');
  const std::string number = std::to_string(GetCurrentProcessId());
  ownedSlot served;
  ASSERT_EQ(createMailslot(("\\\\.\\mailslot\\VKC_" + number).c_str(), served.handle, 500), 1);
  ASSERT_TRUE(writeMailslot(kInstanceSlotName, traversal.data(), static_cast<unsigned>(traversal.size())));
  ASSERT_TRUE(writeMailslot(kInstanceSlotName, oversized.data(), static_cast<unsigned>(oversized.size())));
  ASSERT_TRUE(writeMailslot(kInstanceSlotName, number.data(), static_cast<unsigned>(number.size())));

  EXPECT_EQ(readWithin(served.handle, 30000), "kill");
  EXPECT_EQ(readOne(reply.handle), "") << "nothing for the request with a path";
  EXPECT_EQ(readBytes(target), "original");
  EXPECT_TRUE(first.waitFor(kQuestionLine, 20000));
  EXPECT_EQ(first.count(kQuestionLine), 1) << first.output();
}
