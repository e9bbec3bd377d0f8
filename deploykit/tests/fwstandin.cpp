// fwstandin.dll: stands in for the Windows Firewall's policy and rule
// objects (an in-process COM server for their two classes), because Wine's
// own firewall objects keep nothing.  Not shipped.
//
// The rules live in a text file named by the environment variable
// VK_FIREWALL_STORE, one rule a line: the rule's setters in the order they
// were called, each "Setter=value", separated by tabs (UTF-8).  A test may
// write lines of its own there (at least "Name=<name>") as rules that exist
// already.  A setter called on such an existing rule appends the line
// "changed <name> <Setter>=<value>".
//
// Knobs (environment): VK_FIREWALL_REFUSE names a rule whose Add fails
// with E_ACCESSDENIED; VK_FIREWALL_FORGET=1 makes Add succeed and keep
// nothing, as a stub firewall does.
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The two class ids are matched in standinGetClassObject and the interface ids in the
// QueryInterface methods. They must equal the ids a client passes, or it gets
// CLASS_E_CLASSNOTAVAILABLE or E_NOINTERFACE.
constexpr GUID kPolicyClass = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
constexpr GUID kPolicyInterface = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
constexpr GUID kRuleClass = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
constexpr GUID kRuleInterface = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};
constexpr GUID kRulesInterface = {0x9C4C6277, 0x5027, 0x441E, {0xAF, 0xAE, 0xCA, 0x1F, 0x54, 0x2D, 0xA0, 0x09}};
// Asks a rule for the stand-in object behind it.
constexpr GUID kStandinRule = {0x6B0E1F44, 0x2D6A, 0x4C3B, {0x9E, 0x51, 0x0A, 0x7D, 0x33, 0x12, 0x45, 0x90}};

// The variable is read anew on every call, so a change made in this process takes effect at the
// next COM call.
std::string env(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  // Unset, empty and too long all give an empty string. A value of 1023 characters returns 1023
  // and fits; one of 1024 returns the size needed, 1025, and is dropped rather than cut short.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// A null text, which is a valid empty BSTR, gives an empty string.
std::string utf8(const wchar_t* text) {
  if (!text) return {};
  // The length -1 makes the count include the terminator: "web" gives 4, so the string is made 3
  // long and the second call's closing zero falls on the string's own terminator.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of utf8, sized the same way. The caller owns the BSTR and frees it with
// SysFreeString.
BSTR bstrOf(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  return SysAllocString(wide.c_str());
}

// The whole file is read again on each call and nothing is cached, so lines a test writes between
// two calls are seen. A file that can't be opened gives an empty list. The "changed" lines are
// returned too; Item has to skip them itself.
std::vector<std::string> storeLines() {
  std::vector<std::string> lines;
  std::ifstream in(env("VK_FIREWALL_STORE"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The stream is closed on return, so the line is in the file before the next storeLines reads it.
// If the file can't be opened the line is dropped without an error.
void appendStoreLine(const std::string& line) {
  std::ofstream out(env("VK_FIREWALL_STORE"), std::ios::app);
  out << line << "\n";
}

// Gives the value of the first field that begins with the setter and "=", or an empty string. From
// "Name=web", a tab and "LocalPorts=80", the setter "LocalPorts" gives "80". The value runs to the
// next tab and may itself hold a "=".
std::string fieldOf(const std::string& line, const std::string& setter) {
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');)
    if (field.rfind(setter + "=", 0) == 0) return field.substr(setter.size() + 1);
  return {};
}

// The COM reference count and interface answer of the stand-ins.
#define STANDIN_UNKNOWN(Interface, iid)                                                  \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {          \
    if (!out) return E_POINTER;                                                           \
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, iid)) { \
      *out = static_cast<Interface*>(this);                                               \
      AddRef();                                                                           \
      return S_OK;                                                                        \
    }                                                                                     \
    *out = nullptr;                                                                       \
    return E_NOINTERFACE;                                                                 \
  }                                                                                       \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }                        \
  ULONG STDMETHODCALLTYPE Release() override {                                           \
    const ULONG left = --m_refs;                                                          \
    if (left == 0) delete this;                                                           \
    return left;                                                                          \
  }                                                                                       \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }      \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return E_NOTIMPL;                                                                     \
  }                                                                                       \
  std::atomic<ULONG> m_refs{1};

// A rule lives in one of two modes. A new one, made by the class factory, gathers its setter calls
// in memory until standinRules::Add writes them as one line. One made by Item from a store line
// writes each setter call to the store at once and needs no Add.
class standinRule final : public INetFwRule {
 public:
  standinRule() = default;
  // A rule of the store.
  explicit standinRule(const std::string& line) : m_existing(true), m_name(fieldOf(line, "Name")) {}

  // Written out instead of taken from STANDIN_UNKNOWN because this class answers one more id.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Add uses this private id to get from an INetFwRule to the class itself. The pointer given
    // out is a standinRule*, so the asker must cast it to that type and release it as usual.
    if (IsEqualGUID(riid, kStandinRule)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, kRuleInterface)) {
      *out = static_cast<INetFwRule*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after "delete this". The atomic
    // decrement lets exactly one thread see zero.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  // No type information or late binding is offered, so a client has to call through the
  // interface's own methods; IDispatch calls by name fail.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // The rule as a store line.
  std::string line() const {
    // Fields stand in call order and a setter called twice appears twice. put_Name("web") and then
    // put_Protocol(6) give "Name=web", a tab and "Protocol=6". With no calls kept the line is
    // empty.
    std::string out;
    for (const auto& [setter, value] : m_calls) out += (out.empty() ? "" : "\t") + setter + "=" + value;
    return out;
  }
  const std::string& name() const { return m_name; }

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = bstrOf(m_name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
    // An existing rule keeps its old name, so later "changed" lines still name the rule as the
    // store has it. Renaming "web" to "api" appends "changed web Name=api", and get_Name still
    // answers "web".
    record("Name", utf8(name));
    if (!m_existing) m_name = utf8(name);
    return S_OK;
  }

// The macro argument becomes both the method's suffix and, through #Setter, the field name in the
// store, so the two can't drift apart. A getter answers from the calls kept in memory, and gives
// an empty text if there is none.
#define STANDIN_TEXT(Setter)                                                          \
  HRESULT STDMETHODCALLTYPE get_##Setter(BSTR* value) override {                     \
    if (!value) return E_POINTER;                                                      \
    *value = bstrOf(valueOf(#Setter));                                                 \
    return S_OK;                                                                       \
  }                                                                                    \
  HRESULT STDMETHODCALLTYPE put_##Setter(BSTR value) override {                      \
    record(#Setter, utf8(value));                                                      \
    return S_OK;                                                                       \
  }
// Numbers are kept as decimal text. VARIANT_TRUE is -1, so enabling a rule writes "Enabled=-1",
// not 1. A property without a kept call reads as 0, since atol of an empty text is 0.
#define STANDIN_NUMBER(Setter, Type)                                                  \
  HRESULT STDMETHODCALLTYPE get_##Setter(Type* value) override {                     \
    if (!value) return E_POINTER;                                                      \
    *value = static_cast<Type>(std::atol(valueOf(#Setter).c_str()));                  \
    return S_OK;                                                                       \
  }                                                                                    \
  HRESULT STDMETHODCALLTYPE put_##Setter(Type value) override {                      \
    record(#Setter, std::to_string(static_cast<long>(value)));                         \
    return S_OK;                                                                       \
  }
  // Each name must be spelled as in INetFwRule, because the macros build the overriding methods
  // from it. Renaming one would also change the field that tests look for in the store.
  STANDIN_TEXT(Description)
  STANDIN_TEXT(ApplicationName)
  STANDIN_TEXT(ServiceName)
  STANDIN_NUMBER(Protocol, LONG)
  STANDIN_TEXT(LocalPorts)
  STANDIN_TEXT(RemotePorts)
  STANDIN_TEXT(LocalAddresses)
  STANDIN_TEXT(RemoteAddresses)
  STANDIN_TEXT(IcmpTypesAndCodes)
  STANDIN_NUMBER(Direction, NET_FW_RULE_DIRECTION)
  STANDIN_TEXT(InterfaceTypes)
  STANDIN_NUMBER(Enabled, VARIANT_BOOL)
  STANDIN_TEXT(Grouping)
  STANDIN_NUMBER(Profiles, LONG)
  STANDIN_NUMBER(EdgeTraversal, VARIANT_BOOL)
  STANDIN_NUMBER(Action, NET_FW_ACTION)
#undef STANDIN_TEXT
#undef STANDIN_NUMBER
  HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT*) override { return E_NOTIMPL; }
  // This property is a VARIANT, which neither macro handles; the call fails and leaves nothing in
  // the store.
  HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT) override { return E_NOTIMPL; }

 private:
  // Every setter ends here, and m_existing decides where the call goes.
  void record(const std::string& setter, const std::string& value) {
    if (m_existing) {
      // The leading "changed " and the spaces set these lines apart from rule lines, which use
      // tabs; Item relies on that prefix.
      appendStoreLine("changed " + m_name + " " + setter + "=" + value);
      return;
    }
    m_calls.emplace_back(setter, value);
  }
  std::string valueOf(const std::string& setter) const {
    for (const auto& [s, v] : m_calls)
      if (s == setter) return v;
    return {};
  }

  // The count starts at one, which belongs to whoever called new.
  std::atomic<ULONG> m_refs{1};
  bool m_existing = false;
  std::string m_name;
  // A vector of pairs, not a map, because line() has to give back the order of the calls and any
  // repeats.
  std::vector<std::pair<std::string, std::string>> m_calls;
};

// Holds no rules itself: the store file is the collection, so separate objects handed out by
// get_Rules see the same rules.
class standinRules final : public INetFwRules {
 public:
  STANDIN_UNKNOWN(INetFwRules, kRulesInterface)

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(storeLines().size());
    return S_OK;
  }
  // The rule is copied into the store as it stands now; setters called on the same object
  // afterwards don't reach the file unless it is added again. A second rule of the same name is
  // appended as well, not refused or merged.
  HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
    if (!rule) return E_POINTER;
    standinRule* own = nullptr;
    // A rule object of another implementation doesn't know the private id and ends here.
    if (FAILED(rule->QueryInterface(kStandinRule, reinterpret_cast<void**>(&own))) || !own) return E_INVALIDARG;
    // Both are copied, so nothing points into the rule once the reference from QueryInterface is
    // given back.
    const std::string name = own->name(), line = own->line();
    own->Release();
    // Without the test for an empty name, an unnamed rule would match the unset variable, which
    // env also gives as an empty string, and be refused.
    if (!name.empty() && name == env("VK_FIREWALL_REFUSE")) return E_ACCESSDENIED;
    // A rule without kept calls, such as one that came from Item, appends an empty line here,
    // which storeLines skips.
    if (env("VK_FIREWALL_FORGET") != "1") appendStoreLine(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Remove(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** rule) override {
    if (!rule) return E_POINTER;
    *rule = nullptr;
    // A null name becomes an empty string and so matches the first rule line that has no Name
    // field.
    const std::string wanted = utf8(name);
    // Lines are tried in file order, so of several rules with one name the oldest is returned.
    for (const std::string& line : storeLines())
      if (line.rfind("changed ", 0) != 0 && fieldOf(line, "Name") == wanted) {
        *rule = new standinRule(line);
        // The new object's first reference passes to the caller, so there is no AddRef.
        return S_OK;
      }
    // This is 0x80070002, by which a caller can tell a missing rule from other failures.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // Rules can't be enumerated; a client has to ask for each by name through Item.
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
};

// Has no state of its own. It answers the current profile and the rules, and the other policy
// calls return E_NOTIMPL.
class standinPolicy final : public INetFwPolicy2 {
 public:
  STANDIN_UNKNOWN(INetFwPolicy2, kPolicyInterface)

  HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG* profile) override {
    // The answer is the private profile whatever network the machine is on.
    if (!profile) return E_POINTER;
    *profile = NET_FW_PROFILE2_PRIVATE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override {
    // Each call makes a new collection object, which the caller must release.
    if (!rules) return E_POINTER;
    *rules = new standinRules;
    return S_OK;
  }
  // From here on the calls leave their out parameters untouched, so a caller must look at the
  // result before it reads them.
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE*) override { return E_NOTIMPL; }
};

// One factory class serves both COM classes; the flag given at construction picks what
// CreateInstance makes.
class standinFactory final : public IClassFactory {
 public:
  explicit standinFactory(bool policy) : m_policy(policy) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Both branches are cast to IUnknown* because the conditional operator needs one common type,
    // and the two interfaces are unrelated otherwise.
    IUnknown* object = m_policy ? static_cast<IUnknown*>(static_cast<INetFwPolicy2*>(new standinPolicy))
                                : static_cast<IUnknown*>(static_cast<INetFwRule*>(new standinRule));
    // The object starts with one reference. If the interface is known, QueryInterface makes it two
    // and the Release below leaves the caller's one; if not, that Release takes it to zero and
    // deletes the object.
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  // No lock is counted, since standinCanUnloadNow refuses to unload in any case.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> m_refs{1};
  bool m_policy;
};

}  // namespace

// Has the signature of DllGetClassObject and is where a client's request enters: class id to
// factory, then CreateInstance to policy or rule.
extern "C" HRESULT STDAPICALLTYPE standinGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const bool policy = IsEqualGUID(clsid, kPolicyClass);
  // Only the two firewall classes are served, and the out pointer is already null when another is
  // asked for.
  if (!policy && !IsEqualGUID(clsid, kRuleClass)) return CLASS_E_CLASSNOTAVAILABLE;
  standinFactory* factory = new standinFactory(policy);
  const HRESULT hr = factory->QueryInterface(riid, out);
  // Gives back the creation reference, as CreateInstance does, so a factory that lacks the wanted
  // interface is deleted here.
  factory->Release();
  return hr;
}

// The objects of a test run stay loaded.
extern "C" HRESULT STDAPICALLTYPE standinCanUnloadNow() { return S_FALSE; }

// Nothing needs setting up or tearing down on load: the objects are made on request and the
// environment is read at each use.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
