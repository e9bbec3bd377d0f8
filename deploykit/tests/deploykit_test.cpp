// The installer library under Wine: its text helpers, the firewall rules
// through the loader and a stand-in firewall, and the service stop against
// a real service of the prefix.  (Ports and interfaces are tested in
// network namespaces: tests/winnet/deploykit_test.cpp.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deploykit.h"
#include "internalError.h"
#include "serviceControl.h"
#include "test_time.h"

namespace {

std::wstring ownFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// When the program could not be started, code stays 0xFFFFFFFF and failed holds the reason, so a
// test that expects exit code 0 fails and text() shows why. has() compares whole lines, not parts
// of them.
struct programResult {
  DWORD code = 0xFFFFFFFF;
  std::string failed;  // why the program could not be started
  std::vector<std::string> lines;
  bool has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::string text() const {
    std::string out = failed;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

// Runs a program beside the test to its end (a guard of 60 s), with its output.
programResult runBeside(const std::wstring& program, const std::wstring& arguments) {
  programResult r;
  // TRUE makes both pipe ends inheritable. The child needs that for the write end, which becomes
  // its standard output and error.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) {
    r.failed = "no pipe (error " + std::to_string(GetLastError()) + ")\n";
    return r;
  }
  // The read end belongs to the test alone, so it is taken out of the inheritance again before the
  // child starts.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = write;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::wstring path = ownFolder() + program;
  // CreateProcessW may write into its command line, so it gets a buffer of our own. The quotes
  // keep a folder with spaces together as the first argument.
  std::wstring command = L"\"" + path + L"\" " + arguments;
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // Read at once, because the CloseHandle calls that follow may overwrite the thread's last error.
  const DWORD startError = GetLastError();
  CloseHandle(write);
  if (!started) {
    CloseHandle(read);
    r.failed = "not started (error " + std::to_string(startError) + ")\n";
    return r;
  }
  // The output is what the program wrote until it ended: the pipe's end of
  // file does not tell, as a desktop process that Wine starts from the
  // program keeps a copy of its standard error.
  std::string all;
  // Peeks before it reads, since ReadFile on an empty pipe would block for as long as someone
  // holds the write end. Each read asks for no more than is there and at most 4096 bytes, and the
  // loop ends when nothing is left.
  auto drain = [&] {
    char block[4096];
    DWORD available = 0, n = 0;
    while (PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(read, block, available < sizeof block ? available : sizeof block, &n, nullptr) && n > 0)
      all.append(block, n);
  };
  // The pipe is emptied at every poll, not just at the end: a child that fills the pipe's buffer
  // blocks in its write and would never exit.
  vktest::waitUntil(
      [&] {
        drain();
        return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
      },
      60000);
  // Once more after the exit, for what the program wrote between the last drain and its end.
  drain();
  // A program still running when the guard runs out gives STILL_ACTIVE (259) here, which no test
  // takes for success.
  GetExitCodeProcess(pi.hProcess, &r.code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(read);
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    // Text-mode output ends its lines with CR LF and getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r.lines.push_back(line);
  }
  return r;
}

// ---- registry of the prefix, put back as it was ------------------------------

class savedValue {
 public:
  // A null name means the key's default value and is kept as an empty string. The first query
  // fetches type and size, the second the data. RRF_NOEXPAND leaves a REG_EXPAND_SZ text with its
  // %variables%, so that the same text is written back later.
  savedValue(HKEY root, const std::wstring& key, const wchar_t* name) : m_root(root), m_key(key), m_name(name ? name : L"") {
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, nullptr, &size) == ERROR_SUCCESS) {
      m_data.resize(size);
      m_had = RegGetValueW(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, m_data.data(), &size) ==
              ERROR_SUCCESS;
      // The first query may report more room than the data needs; the second one's size is what
      // gets restored.
      m_data.resize(size);
    }
  }
  // Puts back the old type and bytes, or deletes the value when there was none, whatever set() and
  // remove() did in between. It also runs when an ASSERT leaves the test early.
  ~savedValue() {
    if (m_had)
      RegSetKeyValueW(m_root, m_key.c_str(), name(), m_type, m_data.data(), static_cast<DWORD>(m_data.size()));
    else
      RegDeleteKeyValueW(m_root, m_key.c_str(), name());
  }
  // A copy would restore the value a second time, possibly while the test still relies on its own
  // setting.
  savedValue(const savedValue&) = delete;
  savedValue& operator=(const savedValue&) = delete;

  // The size is in bytes and includes the terminator: "WinNT" is (5 + 1) * 2 = 12.
  void set(const std::wstring& text) {
    RegSetKeyValueW(m_root, m_key.c_str(), name(), REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  }
  void remove() { RegDeleteKeyValueW(m_root, m_key.c_str(), name()); }

 private:
  // Turns the stored empty name back into the null that the registry calls take for the default
  // value.
  const wchar_t* name() const { return m_name.empty() ? nullptr : m_name.c_str(); }
  HKEY m_root;
  std::wstring m_key, m_name;
  DWORD m_type = 0;
  bool m_had = false;
  std::vector<BYTE> m_data;
};

// A key that a test may create: removed again when it was not there before.
class keyGuard {
 public:
  // Must be built before the first write under the key: RegSetKeyValueW creates a missing key, and
  // a guard built after that would take it for an old one and leave it behind.
  keyGuard(HKEY root, const wchar_t* key) : m_root(root), m_key(key) {
    HKEY open = nullptr;
    m_existed = RegOpenKeyExW(root, key, 0, KEY_READ, &open) == ERROR_SUCCESS;
    if (open) RegCloseKey(open);
  }
  ~keyGuard() {
    if (!m_existed) RegDeleteTreeW(m_root, m_key);
  }
  keyGuard(const keyGuard&) = delete;
  keyGuard& operator=(const keyGuard&) = delete;

 private:
  HKEY m_root;
  // Not a copy: the text passed in must outlive the guard, as a string literal does.
  const wchar_t* m_key;
  bool m_existed = false;
};

// The default value of an InprocServer32 key is the path of the DLL that COM loads for the class.
// By changing it for these two classes, the tests choose which firewall implementation answers.
const wchar_t* const kPolicyClassKey = L"Software\\Classes\\CLSID\\{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}\\InprocServer32";
const wchar_t* const kRuleClassKey = L"Software\\Classes\\CLSID\\{2C5BC43E-3369-4C33-AB0C-BE9469677AF4}\\InprocServer32";

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> readLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::ifstream in(path.c_str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- the helpers ----------------------------------------------------------------

TEST(DeploykitText, AdapterNameIsCutAfter49Characters) {
  // 49 is the longest name shown whole. One character more and the first 49 are followed by "...",
  // which makes 52.
  const std::string fortyNine(49, 'a');
  struct {
    std::string description, shown;
  } cases[] = {
      {"", ""},
      {"eth0", "eth0"},
      {fortyNine, fortyNine},
      {fortyNine + "b", fortyNine + "..."},
      {"Intel(R) Ethernet Connection I217-LM Gigabit Adapter #2 (60)", "Intel(R) Ethernet Connection I217-LM Gigabit Adap..."},
      {std::string(127, 'c'), std::string(49, 'c') + "..."},
  };
  for (const auto& c : cases) {
    char out[kNameOutBytes];
    // Filled with x so that a missing terminator, or an output left untouched for the empty
    // description, shows up in the comparison.
    std::memset(out, 'x', sizeof out);
    adapterNameText(c.description, out);
    EXPECT_EQ(std::string(out), c.shown) << c.description;
  }
}

TEST(DeploykitText, BusyPortsJoinInOrderAndStayBounded) {
  char ports[kBusyTextBytes] = {}, names[kBusyTextBytes] = {};
  appendBusyPort(ports, names, "69 UDP", 10048, "Velkor TFTP");
  EXPECT_STREQ(ports, "69 UDP (code 10048)");
  EXPECT_STREQ(names, "Velkor TFTP");
  appendBusyPort(ports, names, "780 TCP", 10013, "Velkor USBIP");
  EXPECT_STREQ(ports, "69 UDP (code 10048), 780 TCP (code 10013)");
  EXPECT_STREQ(names, "Velkor TFTP, Velkor USBIP");
  // However long the texts grow, they end within the outputs.
  const std::string longName(100, 'n');
  // names starts at 25 characters and each round adds ", " and 100 more, 331 in all if nothing
  // were cut; ports goes from 41 to at most 41 + 3 * 21 = 104. So names has to end exactly full,
  // while ports only has to stay within its bound.
  for (int i = 0; i < 3; ++i) appendBusyPort(ports, names, "67 UDP", 10048, longName.c_str());
  EXPECT_LE(std::strlen(ports), static_cast<size_t>(kBusyTextBytes - 1));
  EXPECT_EQ(std::strlen(names), static_cast<size_t>(kBusyTextBytes - 1));
  // Null outputs are refused, not written.
  appendBusyPort(nullptr, names, "67 UDP", 1, "x");
}

TEST(DeploykitText, PrivateAddressesAndTheLowByteNarrowing) {
  struct {
    const char* text;
    int inner;
  } cases[] = {{"10.0.0.1", 1},  {"172.20.1.1", 1},  {"192.168.5.5", 1},     {"172.15.255.255", 0}, {"172.32.0.1", 0},
               {"8.8.8.8", 0},   {"192.169.0.1", 0}, {"not an address", 0}, {"", 0},                {"255.255.255.255", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(dll_isInnerIP(c.text), c.inner) << c.text;
    std::u16string wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(dll_isInnerIPW(reinterpret_cast<const unsigned short*>(wide.c_str())), c.inner) << c.text;
  }
  // Each unit keeps only its low byte: U+0131 U+0130 read as "10".
  const unsigned short highUnits[] = {0x0131, 0x0130, '.', '1', '.', '1', '.', '1', 0};
  EXPECT_EQ(dll_isInnerIPW(highUnits), 1);
  EXPECT_EQ(dll_isInnerIP(nullptr), 0);
  EXPECT_EQ(dll_isInnerIPW(nullptr), 0);
}

// ---- the firewall rules -------------------------------------------------------

const std::string kTftpRule =
    "Name=VKFTP Rule\tDescription=Velkor TFTP Rule\tApplicationName=%ProgramFiles% (x86)\\Velkor\\Bin\\vkftp.exe\t"
    "ServiceName=Velkor TFTP\tProtocol=17\tDirection=1\tGrouping=Velkor Rules\tAction=1\tEnabled=-1";
// In these properties protocol 17 is UDP and 6 is TCP, direction 1 is inbound, action 1 is allow
// and -1 is the COM value for true.
const std::string kDhcpRule =
    "Name=VKDHCP Rule\tDescription=Velkor DHCP Rule\tApplicationName=%ProgramFiles% (x86)\\Velkor\\Bin\\vkdhcp.exe\t"
    "ServiceName=Velkor DHCP\tProtocol=17\tLocalPorts=67\tRemotePorts=68\tDirection=1\tGrouping=Velkor Rules\t"
    "Action=1\tEnabled=-1";
const std::string kUsbipRule =
    "Name=VKUSBIP Rule\tDescription=Velkor USBIP Rule\tApplicationName=%ProgramFiles% (x86)\\Velkor\\Bin\\vkusbip.exe\t"
    "ServiceName=Velkor USBIP Initiator\tProtocol=6\tLocalPorts=780\tRemoteAddresses=LocalSubnet\tDirection=1\t"
    "Grouping=Velkor Rules\tAction=1\tEnabled=-1";
// Has the name of the DHCP rule but another description and port, so a replaced or duplicated rule
// would show in the store.
const std::string kExistingDhcp = "Name=VKDHCP Rule\tDescription=kept by the administrator\tLocalPorts=1067";

// The loader calls createFirewallRules in a fresh process: the edition is
// read from the prefix's registry at each process start.
TEST(DeploykitFirewall, RulesAgainstTheStandIn) {
  const std::wstring store = ownFolder() + L"fwstore.txt";
  keyGuard installKey(HKEY_LOCAL_MACHINE, L"Software\\Velkor");
  savedValue edition(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\ProductOptions", L"ProductType");
  savedValue policyServer(HKEY_LOCAL_MACHINE, kPolicyClassKey, nullptr), ruleServer(HKEY_LOCAL_MACHINE, kRuleClassKey, nullptr);
  savedValue programs(HKEY_LOCAL_MACHINE, L"Software\\Velkor", L"Programs"), data(HKEY_LOCAL_MACHINE, L"Software\\Velkor", L"Data"),
      root(HKEY_LOCAL_MACHINE, L"Software\\Velkor", nullptr);
  policyServer.set(ownFolder() + L"fwstandin.dll");
  ruleServer.set(ownFolder() + L"fwstandin.dll");
  root.remove();
  // Creates the key when it is missing, which installKey has already noted by now.
  data.set(L"C:\\VelkorData");
  SetEnvironmentVariableW(L"VK_FIREWALL_STORE", store.c_str());

  auto bin = [](const std::string& rule, const std::string& folder) {
    std::string out = rule;
    const std::string from = "%ProgramFiles% (x86)\\Velkor\\Bin\\";
    out.replace(out.find(from), from.size(), folder);
    return out;
  };
  struct {
    const char* what;
    const wchar_t* edition;
    const wchar_t* flags;        // tftp dhcp usbip
    const wchar_t* programs;     // the Programs value; null: none
    std::vector<std::string> before;
    const wchar_t* refuse;       // a rule whose Add fails
    const wchar_t* forget;       // "1": Add keeps nothing
    // 1 only when each requested rule is there afterwards. One refused Add gives 0 although the
    // other two rules are still made, an existing rule counts as present, and an Add that succeeds
    // but keeps nothing gives 0 as well.
    int result;
    std::vector<std::string> after;
    std::vector<std::string> printed;
  } cases[] = {
      {"workstation", L"WinNT", L"1 1 1", nullptr, {}, L"", L"", 0, {}, {}},
      {"server, all three", L"ServerNT", L"1 1 1", nullptr, {}, L"", L"", 1, {kTftpRule, kDhcpRule, kUsbipRule}, {}},
      {"server, one", L"ServerNT", L"0 0 1", nullptr, {}, L"", L"", 1, {kUsbipRule}, {}},
      {"server, installed", L"ServerNT", L"1 1 0", L"D:\\Velkor", {}, L"", L"", 1,
       {bin(kTftpRule, "D:\\Velkor\\Bin\\"), bin(kDhcpRule, "D:\\Velkor\\Bin\\")}, {}},
      {"existing rule", L"ServerNT", L"1 1 1", nullptr, {kExistingDhcp}, L"", L"", 1,
       {kExistingDhcp, kTftpRule, kUsbipRule}, {}},
      {"refused", L"ServerNT", L"1 1 1", nullptr, {}, L"VKFTP Rule", L"", 0, {kDhcpRule, kUsbipRule},
       {"Firewall Rule Add failed: 0x80070005"}},
      {"kept nothing", L"ServerNT", L"0 1 0", nullptr, {}, L"", L"1", 0, {}, {"Firewall Rule Add failed: 0x80070002"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    edition.set(c.edition);
    if (c.programs)
      programs.set(c.programs);
    else
      programs.remove();
    SetEnvironmentVariableW(L"VK_FIREWALL_REFUSE", c.refuse);
    SetEnvironmentVariableW(L"VK_FIREWALL_FORGET", c.forget);
    {
      // Truncating drops the previous case's rules. The block closes the stream, so the lines are
      // on disk before the child opens the file.
      std::ofstream out(store.c_str(), std::ios::trunc);
      for (const std::string& line : c.before) out << line << "\n";
    }
    const programResult r = runBeside(L"dkhost.exe", std::wstring(L"createFirewallRules ") + c.flags);
    // dkhost exits with 0 once the export has been called, whatever it returned; the export's
    // answer is in the result line.
    EXPECT_EQ(r.code, 0u) << r.text();
    // The library prints during the call and dkhost prints the result after it, so the result line
    // comes last.
    std::vector<std::string> expectedOut = c.printed;
    expectedOut.push_back("result " + std::to_string(c.result));
    EXPECT_EQ(r.lines, expectedOut);
    EXPECT_EQ(readLines(store), c.after);
  }
  DeleteFileW(store.c_str());
}

// Wine's own firewall objects answer without keeping anything: the rules
// are not there afterwards, and the installer is told so.
TEST(DeploykitFirewall, AStubFirewallMakesNoRules) {
  savedValue edition(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\ProductOptions", L"ProductType");
  edition.set(L"ServerNT");
  savedValue policyServer(HKEY_LOCAL_MACHINE, kPolicyClassKey, nullptr), ruleServer(HKEY_LOCAL_MACHINE, kRuleClassKey, nullptr);
  policyServer.set(L"C:\\windows\\system32\\hnetcfg.dll");
  ruleServer.set(L"C:\\windows\\system32\\hnetcfg.dll");
  const programResult r = runBeside(L"dkhost.exe", L"createFirewallRules 0 0 1");
  // 0x80004001 is E_NOTIMPL, the answer of a method that is only a stub.
  EXPECT_TRUE(r.has("get_CurrentProfileTypes failed: 0x80004001")) << r.text();
  EXPECT_EQ(r.lines.back(), "result 0") << r.text();
}

// ---- the service stop -----------------------------------------------------------

std::vector<int> g_reports;
void keepReport(int code, const char*, int) { g_reports.push_back(code); }
std::vector<std::string> g_logLines;
// Stores a copy of the text, so the lines can be compared after the call that logged them has
// returned.
void keepLine(const char* line) { g_logLines.push_back(line); }

// The stand-in service registered under a name of its own, removed at the end.
class standinService {
 public:
  // The arguments are part of the registered command line, so the service process receives them at
  // each start. On failure the handle stays null, which the tests check before anything else.
  standinService(const std::wstring& name, const std::wstring& arguments) {
    m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring path = L"\"" + ownFolder() + L"dksvcstandin.exe\" " + arguments;
    if (m_manager)
      m_service = CreateServiceW(m_manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
  }
  // DeleteService only marks the service: its name is free again once it has stopped and its
  // handles are closed. Hence the wait and the close, without which the next case could not
  // register the same name.
  ~standinService() {
    if (m_service) {
      SERVICE_STATUS status;
      ControlService(m_service, SERVICE_CONTROL_STOP, &status);
      // The slow stand-in takes its --stop-ms; the guard is well above it.
      vktest::waitUntil([&] { return state() == SERVICE_STOPPED; }, 30000, 100);
      DeleteService(m_service);
      CloseServiceHandle(m_service);
    }
    if (m_manager) CloseServiceHandle(m_manager);
  }
  // StartServiceW returns while the service may still be starting, and a stop sent then could be
  // refused, so the running state is awaited.
  bool startAndWait() {
    if (!m_service || !StartServiceW(m_service, 0, nullptr)) return false;
    return vktest::waitUntil([&] { return state() == SERVICE_RUNNING; }, 30000, 100);
  }
  // 0 stands for a failed query; the real states begin at 1, so it matches none of them.
  DWORD state() {
    SERVICE_STATUS status{};
    return QueryServiceStatus(m_service, &status) ? status.dwCurrentState : 0;
  }
  SC_HANDLE handle() const { return m_service; }

 private:
  SC_HANDLE m_manager = nullptr, m_service = nullptr;
};

TEST(ServiceControl, StopAndWait) {
  struct {
    const char* what;
    const wchar_t* arguments;
    bool start;
    bool stopped;
    std::vector<std::string> log;
    std::vector<int> reports;
  } cases[] = {
      {"running", L"", true, true, {}, {}},
      // Stops long after the wait gives up, even when a loaded machine
      // stretches the wait's 30 queries.
      {"slow to stop", L"--stop-ms 8000", true, false, {"Failed to stop service, dwCurrentState = 3."}, {}},
      {"not running", L"", false, false, {}, {ERROR_SERVICE_NOT_ACTIVE}},
      // The stop's answer lost with the service's process: the stop is
      // still seen through.
      {"ends while answering", L"--end-on-stop 1", true, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The process id keeps test runs at the same time from sharing a service. Being local to the
    // loop, the service is removed before the next case registers its own.
    standinService service(L"vkd-standin-" + std::to_wstring(GetCurrentProcessId()), c.arguments);
    ASSERT_TRUE(service.handle());
    if (c.start) {
      ASSERT_TRUE(service.startAndWait());
    }
    g_reports.clear();
    g_logLines.clear();
    // The hook is global, so it is set just around the call under test; reports from elsewhere
    // would otherwise end up in g_reports.
    g_internalErrorHook = &keepReport;
    const long long began = vktest::steadyMs();
    EXPECT_EQ(stopServiceAndWait(service.handle(), &keepLine), c.stopped);
    const long long took = vktest::steadyMs() - began;
    g_internalErrorHook = nullptr;
    EXPECT_EQ(g_logLines, c.log);
    EXPECT_EQ(g_reports, c.reports);
    if (c.stopped) {
      EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
    }
    // The slow one is given up after the 30 queries, 100 ms apart (29
    // pauses; a little less for the clock's granularity).
    if (!c.log.empty()) {
      // With 30 queries 100 ms apart this is 29 * 100 = 2900 ms, so the lower bound is 2800 ms.
      const long long wait = (kServiceWaitQueries - 1) * static_cast<long long>(kServiceWaitStepMs);
      EXPECT_GE(took, wait - 100);
      EXPECT_LE(took, vktest::upperMs(wait));
    }
  }
}

TEST(ServiceControl, StopIfRunning) {
  const std::wstring name = L"vkd-standin-" + std::to_wstring(GetCurrentProcessId());
  // Copies unit by unit, which loses nothing because the name is plain ASCII.
  const std::string narrowName(name.begin(), name.end());
  standinService service(name, L"");
  ASSERT_TRUE(service.handle());
  ASSERT_TRUE(service.startAndWait());
  // Unlike stopServiceAndWait, this one finds the service by name and opens handles of its own.
  EXPECT_TRUE(stopServiceIfRunning(narrowName.c_str()));
  EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
  // Stopped already, missing, or no name: nothing stopped, nothing said.
  EXPECT_FALSE(stopServiceIfRunning(narrowName.c_str()));
  // Here the service cannot be opened; the null name below is turned away before the service
  // manager is even asked.
  EXPECT_FALSE(stopServiceIfRunning("vkd-no-such-service"));
  EXPECT_FALSE(stopServiceIfRunning(nullptr));
}

}  // namespace
