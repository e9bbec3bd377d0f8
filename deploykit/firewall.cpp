// The Windows Firewall rules of the three services, made through the
// firewall's COM objects (INetFwPolicy2 and INetFwRule) in a single-threaded
// apartment.
#include <winsock2.h>
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <cstdio>

#include "deploykit.h"
#include "velkorDirs.h"
#include "win32text.h"

namespace {

// The firewall's classes and interfaces.
constexpr GUID kPolicyClass = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
constexpr GUID kPolicyInterface = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
constexpr GUID kRuleClass = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
constexpr GUID kRuleInterface = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};

constexpr long kProtocolUdp = 17;
constexpr long kProtocolTcp = 6;

// The installer reads what happens as it happens.
void say(const char* format, HRESULT hr) {
  std::printf(format, static_cast<unsigned long>(hr));
  std::fflush(stdout);
}

// A BSTR that frees itself.
class bstr {
 public:
  explicit bstr(const wideString& text) : m_text(SysAllocStringLen(wptr(text), static_cast<UINT>(text.size()))) {}
  ~bstr() { SysFreeString(m_text); }
  bstr(const bstr&) = delete;
  bstr& operator=(const bstr&) = delete;
  operator BSTR() const { return m_text; }

 private:
  BSTR m_text;
};

template <class T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

wideString wide(const char* text) { return stringToWString(text); }

void putText(INetFwRule* rule, HRESULT (STDMETHODCALLTYPE INetFwRule::*setter)(BSTR), const wideString& text) {
  if (text.empty()) return;
  bstr value(text);
  (rule->*setter)(value);
}

enum class ruleOutcome { added, existed, failed };

// Looks the rule up by name; true when the collection has it.
bool findRule(INetFwRules* rules, BSTR name, HRESULT* result) {
  INetFwRule* found = nullptr;
  const HRESULT hr = rules->Item(name, &found);
  if (result) *result = hr;
  const bool there = SUCCEEDED(hr) && found;
  release(found);
  return there;
}

ruleOutcome addFirewallRule(INetFwRules* rules, const firewallRuleRow& row) {
  INetFwRule* rule = nullptr;
  HRESULT hr = CoCreateInstance(kRuleClass, nullptr, CLSCTX_INPROC_SERVER, kRuleInterface, reinterpret_cast<void**>(&rule));
  if (FAILED(hr) || !rule) {
    say("CoCreateInstance for Firewall Rule failed: 0x%08lx\n", hr);
    return ruleOutcome::failed;
  }
  const bstr name(row.name);
  // An existing rule is the administrator's: never changed.
  if (findRule(rules, name, nullptr)) {
    release(rule);
    return ruleOutcome::existed;
  }
  // The setters' results are not looked at: Add judges the whole rule.
  rule->put_Name(name);
  putText(rule, &INetFwRule::put_Description, row.description);
  putText(rule, &INetFwRule::put_ApplicationName, row.program);
  putText(rule, &INetFwRule::put_ServiceName, row.service);
  rule->put_Protocol(row.protocol);
  putText(rule, &INetFwRule::put_LocalPorts, row.localPorts);
  putText(rule, &INetFwRule::put_RemotePorts, row.remotePorts);
  putText(rule, &INetFwRule::put_RemoteAddresses, row.remoteAddresses);
  rule->put_Direction(NET_FW_RULE_DIR_IN);
  putText(rule, &INetFwRule::put_Grouping, wide("Velkor Rules"));
  rule->put_Action(NET_FW_ACTION_ALLOW);
  rule->put_Enabled(VARIANT_TRUE);
  hr = rules->Add(rule);
  release(rule);
  if (FAILED(hr)) {
    say("Firewall Rule Add failed: 0x%08lx\n", hr);
    return ruleOutcome::failed;
  }
  // A collection that takes a rule without keeping it (a stub firewall)
  // has not made it.
  HRESULT lookup = S_OK;
  if (!findRule(rules, name, &lookup)) {
    say("Firewall Rule Add failed: 0x%08lx\n", FAILED(lookup) ? lookup : E_FAIL);
    return ruleOutcome::failed;
  }
  return ruleOutcome::added;
}

}  // namespace

std::vector<firewallRuleRow> firewallRuleRows(bool tftp, bool dhcp, bool usbip, const wideString& binFolder) {
  const wideString bin = binFolder.empty() ? wide("%ProgramFiles% (x86)\\Velkor\\Bin\\") : binFolder;
  std::vector<firewallRuleRow> rows;
  if (tftp)
    rows.push_back({wide("VKFTP Rule"), wide("Velkor TFTP Rule"), bin + wide("vkftp.exe"), wide(kTftpServiceName),
                    kProtocolUdp, {}, {}, {}});
  if (dhcp)
    rows.push_back({wide("VKDHCP Rule"), wide("Velkor DHCP Rule"), bin + wide("vkdhcp.exe"), wide(kDhcpServiceName),
                    kProtocolUdp, wide("67"), wide("68"), {}});
  // Only terminals of the server's own subnets may hand it USB devices.
  if (usbip)
    rows.push_back({wide("VKUSBIP Rule"), wide("Velkor USBIP Rule"), bin + wide("vkusbip.exe"), wide(kUsbipServiceName),
                    kProtocolTcp, wide("780"), {}, wide("LocalSubnet")});
  return rows;
}

bool isServerWindows6() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 6 &&
         version.wProductType != VER_NT_WORKSTATION;
}

bool createServiceFirewallRules(bool tftp, bool dhcp, bool usbip) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // An apartment of another model still lets in-process objects be made.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    say("CoInitializeEx failed: 0x%08lx\n", init);
    return false;
  }
  // S_FALSE (already initialised) is balanced by a leave as well.
  const bool leave = SUCCEEDED(init);

  // The program folder is the installation's when it is known already.
  g_velkorDirs.init();
  const std::vector<firewallRuleRow> rows = firewallRuleRows(tftp, dhcp, usbip, g_velkorDirs.bin());

  bool allThere = false;
  INetFwPolicy2* policy = nullptr;
  INetFwRules* rules = nullptr;
  HRESULT hr =
      CoCreateInstance(kPolicyClass, nullptr, CLSCTX_INPROC_SERVER, kPolicyInterface, reinterpret_cast<void**>(&policy));
  if (FAILED(hr) || !policy) {
    say("CoCreateInstance for INetFwPolicy2 failed: 0x%08lx\n", hr);
  } else if (hr = policy->get_Rules(&rules); FAILED(hr) || !rules) {
    say("get_Rules failed: 0x%08lx\n", hr);
  } else {
    long profiles = 0;
    hr = policy->get_CurrentProfileTypes(&profiles);
    // The rules keep the firewall's default profiles: the answer is only
    // reported.
    if (FAILED(hr)) say("get_CurrentProfileTypes failed: 0x%08lx\n", hr);
    allThere = true;
    for (const firewallRuleRow& row : rows)
      if (addFirewallRule(rules, row) == ruleOutcome::failed) allThere = false;
  }
  release(rules);
  release(policy);
  if (leave) CoUninitialize();
  return allThere;
}

int createFirewallRules(int tftp, int dhcp, int usbip) {
  if (!isServerWindows6()) return 0;
  return createServiceFirewallRules(tftp != 0, dhcp != 0, usbip != 0) ? 1 : 0;
}
