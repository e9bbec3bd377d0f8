// Install folders from registry fixtures, vkc.log and vkc_terminal.log, the
// internal-error box, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "errorBox.h"
#include "error.h"
#include "internalError.h"
#include "report_count.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

// The sixteen folders in the table's order.
std::vector<std::wstring> allFolders(const velkor_dirs& d) {
  // The order matters: the list is compared position by position with that of expectedFolders, so
  // a folder added to one must be added to the other at the same place.
  std::vector<std::wstring> out;
  for (const wideString* s : {&d.programs(), &d.data(), &d.bin(), &d.skin(), &d.programData(), &d.docs(),
                              &d.tftpRoot(), &d.wizard(), &d.connections(), &d.everyone(), &d.logs(),
                              &d.templates(), &d.terminals(), &d.dhcp(), &d.audit(), &d.graphic()})
    out.push_back(win(*s));
  return out;
}

// Two different roots are involved: the "Data" folder under Programs is separate from the folder
// named by the registry's Data value. A backslash is appended without looking at what is there, so
// a value that already ends in one gets two.
std::vector<std::wstring> expectedFolders(const std::wstring& programs, const std::wstring& data) {
  const std::wstring p = programs + L"\\", d = data + L"\\";
  return {p,
          d,
          p + L"Bin\\",
          p + L"Bin\\skin\\",
          p + L"Data\\",
          p + L"Docs\\",
          p + L"TFTPDROOT\\",
          p + L"Data\\Wizard\\",
          d + L"Connections\\",
          d + L"Everyone\\",
          d + L"Logs\\",
          d + L"Templates\\",
          d + L"Terminals\\",
          d + L"DHCP\\",
          d + L"Audit\\",
          d + L"Graphic\\"};
}

// A key of this test under HKLM, removed at the end.
class RegistryKey {
 public:
  // The process id in the path keeps two test runs apart. The key is deleted first in case an
  // earlier run with the same id ended without its destructor. No key exists until a value is set.
  RegistryKey() : path(L"Software\\VelkorCommonTest" + std::to_wstring(GetCurrentProcessId())) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  }
  ~RegistryKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }
  void setString(const wchar_t* name, const std::wstring& text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the ending 0, hence (length + 1) * 2. A null name sets the
    // key's default value.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);
  }
  // Stores a value of the wrong type, for the case that expects a number to be refused as a
  // folder.
  void setNumber(const wchar_t* name, DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  std::wstring path;
};

}  // namespace

TEST(InstallFolders, FromTheRegistry) {
  // A null pointer means that the value is not written, whereas L"" writes an empty one. Both make
  // a missing Data fail, but they reach the code by different ways.
  const struct {
    const char* what;
    const wchar_t *programs, *byDefault, *data;
    bool ok;
    const wchar_t *expectPrograms, *expectData;
  } cases[] = {
      {"both values", L"C:\\Velkor", nullptr, L"D:\\VData", true, L"C:\\Velkor", L"D:\\VData"},
      {"Programs from the default value", nullptr, L"C:\\ByDefault", L"D:\\VData", true, L"C:\\ByDefault",
       L"D:\\VData"},
      {"Programs before the default value", L"C:\\Named", L"C:\\ByDefault", L"D:\\VData", true, L"C:\\Named",
       L"D:\\VData"},
      {"a trailing backslash is doubled", L"C:\\Velkor\\", nullptr, L"D:\\VData\\", true, L"C:\\Velkor\\",
       L"D:\\VData\\"},
      {"Cyrillic kept", L"C:\\Велкор", nullptr, L"D:\\Данные", true, L"C:\\Велкор", L"D:\\Данные"},
      {"no Data", L"C:\\Velkor", nullptr, nullptr, false, nullptr, nullptr},
      {"no Programs and no default", nullptr, nullptr, L"D:\\VData", false, nullptr, nullptr},
      {"an empty Data", L"C:\\Velkor", nullptr, L"", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The key lives for one case only, so no value is carried over into the next.
    RegistryKey key;
    if (c.programs) key.setString(L"Programs", c.programs);
    if (c.byDefault) key.setString(nullptr, c.byDefault);
    if (c.data) key.setString(L"Data", c.data);
    if (!c.programs && !c.byDefault && !c.data) key.setString(L"Other", L"x");
    machineRegistry registry(key.path.c_str());
    velkor_dirs dirs;
    EXPECT_EQ(dirs.init(registry), c.ok) << c.what;
    EXPECT_EQ(dirs.done(), c.ok) << c.what;
    // A failure must leave all sixteen folders empty, including those under Programs when only
    // Data is missing, so no caller can pick up half a set.
    if (c.ok)
      EXPECT_EQ(allFolders(dirs), expectedFolders(c.expectPrograms, c.expectData)) << c.what;
    else
      EXPECT_EQ(allFolders(dirs), std::vector<std::wstring>(16)) << c.what;
  }
  // The Logs folder of a Data value with its own backslash.
  RegistryKey key;
  // The keys of the loop are gone by now, so this one, which has the same path, starts without
  // values.
  key.setString(L"Programs", L"P");
  key.setString(L"Data", L"D:\\VData\\");
  machineRegistry registry(key.path.c_str());
  velkor_dirs dirs;
  ASSERT_TRUE(dirs.init(registry));
  // The value's own backslash and the appended one both stay, which gives the double backslash
  // before Logs.
  EXPECT_EQ(win(dirs.logs()), L"D:\\VData\\\\Logs\\");
}

TEST(InstallFolders, RefusedKeysAndValues) {
  {
    velkor_dirs dirs;
    machineRegistry missing(L"Software\\VelkorCommonTestNoSuchKey");
    EXPECT_FALSE(dirs.init(missing));
  }
  {
    RegistryKey key;
    key.setString(L"Programs", L"C:\\Velkor");
    key.setNumber(L"Data", 7);
    machineRegistry registry(key.path.c_str());
    velkor_dirs dirs;
    EXPECT_FALSE(dirs.init(registry)) << "a number is no folder";
  }
  {
    FakeRegistry registry;
    registry.set(L"Programs", L"P");
    registry.set(L"Data", L"D");
    // Both values can be read here. The failed close alone makes init return false, with one
    // report, and leaves the folders not done.
    registry.closeSucceeds = false;
    ReportCount reports;
    velkor_dirs dirs;
    EXPECT_FALSE(dirs.init(registry));
    EXPECT_EQ(reports.count(), 1);
    EXPECT_FALSE(dirs.done());
  }
}

TEST(InstallFolders, SecondInitReadsNothing) {
  FakeRegistry registry;
  registry.set(L"Programs", L"C:\\P");
  registry.set(L"Data", L"D:\\D");
  velkor_dirs dirs;
  ASSERT_TRUE(dirs.init(registry));
  // The counters are noted after the first init, so any later access to the registry would show.
  const int opens = registry.opens, queries = registry.queries;
  // A second read would pick this value up, so the unchanged folder at the end confirms that the
  // first result is kept.
  registry.set(L"Data", L"E:\\Other");
  EXPECT_TRUE(dirs.init(registry));
  EXPECT_EQ(registry.opens, opens);
  EXPECT_EQ(registry.queries, queries);
  EXPECT_EQ(win(dirs.data()), L"D:\\D\\");
}

TEST(InstallFolders, ValueFillingTheBufferWithoutTerminator) {
  // Windows stores such a value as it is: 256 units and no 0 after them.
  FakeRegistry registry;
  // 512 bytes of 0x41 make 256 units of 0x4141, which fill the read buffer and leave no room for
  // an ending 0. The length must therefore come from the size returned, not from a search for the
  // 0.
  registry.values[L"Programs"] = std::vector<unsigned char>(512, 'A');  // U+4141 each
  registry.set(L"Data", L"D");
  velkor_dirs dirs;
  ASSERT_TRUE(dirs.init(registry));
  EXPECT_EQ(dirs.programs(), wideString(256, 0x4141) + wide("\\"));
  // One byte more does not fit the 512-byte read at all.
  registry.values[L"Programs"] = std::vector<unsigned char>(514, 'A');
  // A new object is needed, because one that has finished init does not read the registry again.
  velkor_dirs other;
  EXPECT_FALSE(other.init(registry));
}

// ---- vkc.log ------------------------------------------------------------------------

TEST(VkcLog, LinesAsWritten) {
  logFolder();
  // The buffer holds 10240 bytes including the ending 0. 10237 characters, CR, LF and the 0 fit
  // exactly; with 10238 only the CR still fits, and from 10239 on the line has no ending at all,
  // so the next one would follow on directly.
  const struct {
    size_t length;
    std::string ending;
  } cases[] = {
      {3, "\r\n"},
      {10237, "\r\n"},  // text, CR LF and the 0 fill the buffer exactly
      {10238, "\r"},    // no room for the LF
      {10239, ""},
      {20000, ""},  // cut to the buffer
  };
  for (const auto& c : cases) {
    clearLog();
    std::string text(c.length, 'x');
    EXPECT_TRUE(logPrintf("%s", text.c_str()));
    const size_t kept = c.length < 10239 ? c.length : 10239;
    EXPECT_EQ(readLog(), text.substr(0, kept) + c.ending) << c.length;
  }
  clearLog();
  logPrintf("a%db", 1);
  logPrintf("%s", "");
  // The second call had an empty text and still wrote its CR LF.
  EXPECT_EQ(readLog(), "a1b\r\n\r\n") << "appended, no prefix or time";
}

TEST(VkcLog, ConcurrentLinesAllArriveWhole) {
  logFolder();
  clearLog();
  // Each thread writes its own numbered lines, so every expected line is different and a lost or
  // mixed one can be named.
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) logPrintf("thread %d line %d of the concurrency test", t, i);
    });
  for (auto& t : threads) t.join();
  std::string log = readLog();
  size_t used = 0;
  const std::vector<std::string> lines = crlfLines(log, &used);
  // The set drops duplicates and the vector keeps them. With 8000 lines in the vector and 8000
  // different expected ones all found in the set, each was written exactly once.
  const std::set<std::string> seen(lines.begin(), lines.end());
  EXPECT_EQ(used, log.size()) << "the log ends with a whole line";
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) {
      std::ostringstream line;
      line << "thread " << t << " line " << i << " of the concurrency test";
      // ASSERT stops at the first missing line instead of reporting thousands.
      ASSERT_TRUE(seen.count(line.str())) << line.str();
    }
}

// Two configurators on one server (two administrators' sessions) append to
// the same vkc.log at once: each open leaves the file to the other, and each
// line lands whole after the other's.
TEST(VkcLog, TwoProcessesLoseNoLine) {
  TempFolder root;
  ASSERT_TRUE(CreateDirectoryW(wptr(root / "Logs"), nullptr));
  // The last character of the path is dropped so that no backslash stands before the closing quote
  // in the command below, where it would escape the quote.
  const std::wstring data = win(root.path.substr(0, root.path.size() - 1));
  const std::wstring event = L"vkclogtest_start_" + std::to_wstring(GetCurrentProcessId());
  // A manual-reset event, not yet set: one SetEvent releases both writers, and a writer that
  // starts waiting later still passes. The process id in its name keeps parallel runs apart.
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  ASSERT_NE(start, nullptr);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program = self;
  // The writer program is looked for in the folder of the running test, so the two must be built
  // side by side.
  program = program.substr(0, program.find_last_of(L'\\') + 1) + L"vkclogwriter.exe";
  constexpr int kLines = 2000;
  const wchar_t* tags[] = {L"first", L"second"};
  std::vector<HANDLE> writers;
  for (const wchar_t* tag : tags) {
    // CreateProcessW may change the command line it is given, so it gets the buffer of a local
    // string and not a constant.
    std::wstring command = L"\"" + program + L"\" \"" + data + L"\" " + tag + L" " + std::to_wstring(kLines) + L" " +
                           event;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    writers.push_back(pi.hProcess);
  }
  SetEvent(start);
  for (HANDLE writer : writers) {
    EXPECT_EQ(WaitForSingleObject(writer, static_cast<DWORD>(vktest::guardMs(120000))), WAIT_OBJECT_0);
    // The start value is not 0, so the check below cannot pass if the exit code was never read.
    DWORD code = 99;
    GetExitCodeProcess(writer, &code);
    EXPECT_EQ(code, 0u) << "1: a line was refused";
    CloseHandle(writer);
  }
  CloseHandle(start);

  const std::string log = readBytes(root / "Logs\\vkc.log");
  size_t used = 0;
  const std::vector<std::string> lines = crlfLines(log, &used);
  const std::set<std::string> seen(lines.begin(), lines.end());
  EXPECT_EQ(used, log.size()) << "the log ends with a whole line";
  // Together with the search below, the exact count shows that no line was lost, doubled or torn
  // by the other process.
  EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kLines));
  for (const wchar_t* tag : tags)
    for (int i = 0; i < kLines; ++i) {
      // This must match the text vkclogwriter writes, character for character.
      const std::string line = wstringToString(wide(tag)) + " line " + std::to_string(i) +
                               " of the two configurators' test, long enough to take a while to write";
      ASSERT_TRUE(seen.count(line)) << line;
    }
}

TEST(VkcLog, TerminalLogLinesEndInLf) {
  logFolder();
  clearLog("vkc_terminal.log");
  logTerminalLine("Terminal %s:%s version %s found. Source: %s", "00:1A:2B:3C:4D:5E", "10.0.0.5", "5.0.7", "log");
  // The text is cut to 1023 characters but keeps its LF, unlike a cut line in vkc.log, which can
  // lose its ending.
  logTerminalLine("%s", std::string(2000, 'y').c_str());
  EXPECT_EQ(readLog("vkc_terminal.log"),
            "Terminal 00:1A:2B:3C:4D:5E:10.0.0.5 version 5.0.7 found. Source: log\n" + std::string(1023, 'y') + "\n");
}

TEST(VkcLog, BaseLibraryReportsLandInVkcLog) {
  logFolder();
  clearLog();
  logBaseLibraryToVkcLog();
  amessage("from the %s", "model");
  // Sends the reports back to standard error, which also keeps later tests from writing into
  // vkc.log. The message after it must not appear in the file.
  loggerUseStderr();
  amessage("to standard error");
  EXPECT_EQ(readLog(), "from the model\r\n");
}

// ---- the internal-error box ------------------------------------------------------------

namespace {

struct BoxCall {
  HWND owner;
  std::string text, title;
  UINT type;
  int calls = 0;
};
BoxCall g_box;
// What the recorded box "answers". It keeps its value between tests, so each test sets it before
// use.
int g_answer = IDRETRY;

// Stands in for the message box so that no window opens. The texts are copied into strings,
// because the pointers need not outlive the call.
int recordBox(HWND owner, const char* text, const char* title, UINT type) {
  g_box.owner = owner;
  g_box.text = text;
  g_box.title = title;
  g_box.type = type;
  ++g_box.calls;
  return g_answer;
}

}  // namespace

// The same error number comes from many places: each report names its own.
TEST(InternalError, EachReportNamesItsSite) {
  // A lambda converts to a plain function pointer only if it captures nothing, so the list is
  // static. It is cleared because it would otherwise keep its contents when the test is repeated.
  static std::vector<std::string> seen;
  seen.clear();
  g_internalErrorHook = [](int code, const char* file, int line) {
    // How much of the path the file name carries depends on the build, so only the part after the
    // last '/' is compared.
    const char* name = std::strrchr(file, '/');
    seen.push_back(std::to_string(code) + " " + (name ? name + 1 : file) + ":" + std::to_string(line));
  };
  // The two reports must stay on the two lines directly below this one. A line inserted between
  // them shifts the numbers and fails the test.
  const int first = __LINE__ + 1;
  reportInternalError(ERROR_NOT_FOUND);
  reportInternalError(ERROR_NOT_FOUND);
  g_internalErrorHook = nullptr;
  reportInternalError(ERROR_NOT_FOUND);  // nobody listens: nothing happens
  EXPECT_EQ(seen, (std::vector<std::string>{"1168 dirs_log_test.cpp:" + std::to_string(first),
                                            "1168 dirs_log_test.cpp:" + std::to_string(first + 1)}));
}

TEST(InternalErrorBox, RetryReturnsToTheCaller) {
  g_messageBoxA = recordBox;
  g_answer = IDRETRY;
  g_box = {};
  // An invented handle that is only passed on and compared, never used as a window.
  g_mainWindow = reinterpret_cast<HWND>(0x1234);
  // The box text shows the thread's last error, 1410 here. It is set directly before the call,
  // since other system calls in between could replace it.
  SetLastError(ERROR_CLASS_ALREADY_EXISTS);
  internalErrorBox("dialogs.cpp", "createDialog", 77);
  g_mainWindow = nullptr;
  // Reaching this line is itself part of the test: after Retry the function returns instead of
  // ending the program.
  EXPECT_EQ(g_box.calls, 1);
  EXPECT_EQ(g_box.owner, reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(g_box.title, "INTERNAL ERROR");
  EXPECT_EQ(g_box.type, static_cast<UINT>(MB_RETRYCANCEL | MB_ICONERROR));
  EXPECT_EQ(g_box.text,
            "INTERNAL ERROR\nFile: dialogs.cpp\nLine: 77\nFunction: createDialog\nError: 1410\n"
            "We recommend you to press \"Cancel\" and restart application.");
}

TEST(InternalErrorBoxDeathTest, CancelEndsTheProgramWithZero) {
  // In this style the child process runs the test from its start, so the answer and the box
  // function are set inside each statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the box function returned, exit code 3 would tell that apart from the expected 0.
  EXPECT_EXIT(
      {
        g_messageBoxA = recordBox;
        g_answer = IDCANCEL;
        internalErrorBox("a.cpp", "f", 1);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  // Any answer that is not Retry must end the program, and 0 is what a message box returns when it
  // fails.
  EXPECT_EXIT(
      {
        g_messageBoxA = recordBox;
        g_answer = 0;  // the box could not be shown or was closed
        internalErrorBox("a.cpp", "f", 1);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}
