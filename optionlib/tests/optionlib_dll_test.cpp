// The built spec.dll of each version as the configurator meets it: loaded by
// full path, "spec" found as data, the table read in place and the editors
// called through versionSpec.h, their check against what the terminal's
// readers (compiled into this program) make of the same values, and their
// HTML put into the engine's DLL and read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "option_cases.h"
#include "versionSpec.h"

using namespace speccases;

namespace {

// Each byte becomes one wide character of the same number, so a multi-byte UTF-8 character would
// not be decoded. The cast through unsigned char keeps bytes from 0x80 up from being
// sign-extended.
std::wstring windowsPath(const char* path) {
  std::wstring w;
  for (const char* p = path; *p; ++p) w.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return w;
}

// The folder a library lies in, which names its version.
std::string folderOf(const char* path) {
  // Takes what stands between the last two slashes: "Bin/5.0.7/spec.dll" gives "5.0.7". It looks
  // for '/', so it needs the path as the build gives it, not the result of windowsPath.
  std::string p(path);
  const size_t file = p.find_last_of('/');
  const size_t folder = p.find_last_of('/', file - 1);
  return p.substr(folder + 1, file - folder - 1);
}

struct library {
  const char* path;
  HMODULE module = nullptr;
  const versionSpec* spec = nullptr;
};

// Globals, because gtest makes a new fixture object for each test while the libraries stay loaded
// across tests and across both fixtures.
library g_5_0_7{VK_SPEC_DLL_5_0_7}, g_5_0_10{VK_SPEC_DLL_5_0_10};

// Null and the empty text come out equal, so a test that cares about null has to check the pointer
// itself.
u16string text(const unsigned short* s) { return s ? u16string(s) : u16string(); }

// The member function's hidden this is passed like an ordinary first argument, so it is spelled
// out as the editor here.
typedef bool (*checkSlot)(optionEditor*, const specValue*);

// Slot 2 of the editor's virtual table, called as a plain function.
bool checkThroughSlot(optionEditor* editor, const u16string& value) {
  // An editor begins with the address of its virtual table. Counted from 0 the slots are
  // renderEditor, readValue, check and handleEvent, so a new operation before check would make
  // index 2 call the wrong one.
  void* const* table;
  std::memcpy(&table, editor, sizeof table);
  checkSlot f;
  std::memcpy(&f, &table[2], sizeof f);
  specValue v(value.c_str());
  return f(editor, &v);
}

// The same question as checkThroughSlot, but dispatched by the compiler from the header's class;
// the two must agree.
bool check(const optionSpec* o, const u16string& value) {
  specValue v(value.c_str());
  return o->editor->check(&v);
}

// The engine sees each message first. Its result counts only when it reports the message as
// handled; otherwise the system's default applies.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  return handled ? r : DefWindowProcW(hwnd, msg, wp, lp);
}

// Loads both libraries once per suite and checks them before each test. The derived fixture
// inherits the suite set-up, so its run loads them again, which only raises the reference counts
// and yields the same handles.
class SpecDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (library* lib : {&g_5_0_7, &g_5_0_10}) {
      lib->module = LoadLibraryW(windowsPath(lib->path).c_str());
      // GetProcAddress returns a function pointer type, but the export is data, so the address
      // goes through void* to the object type.
      if (lib->module)
        lib->spec = reinterpret_cast<const versionSpec*>(reinterpret_cast<void*>(GetProcAddress(lib->module, "spec")));
    }
  }
  // A fatal failure here makes gtest skip the test body, so the tests can use both spec pointers
  // without checking them.
  void SetUp() override {
    for (library* lib : {&g_5_0_7, &g_5_0_10}) {
      ASSERT_NE(lib->module, nullptr) << lib->path << ": error " << GetLastError();
      ASSERT_NE(lib->spec, nullptr) << lib->path;
    }
  }
  const versionSpec* spec5_0_7() const { return g_5_0_7.spec; }
  const versionSpec* spec5_0_10() const { return g_5_0_10.spec; }
};

}  // namespace

TEST_F(SpecDll, EachLibraryIsItsFoldersVersionWithEveryOptionWhole) {
  for (library* lib : {&g_5_0_7, &g_5_0_10}) {
    const versionSpec* s = lib->spec;
    SCOPED_TRACE(lib->path);
    EXPECT_EQ(std::string(s->name), folderOf(lib->path));
    const int32_t n = s->count();
    // The 5.0.10 library has one row fewer because it drops animation_speed. A key added to or
    // taken from the definition changes both numbers.
    ASSERT_EQ(n, lib == &g_5_0_7 ? 54 : 53);
    for (int32_t i = 0; i < n; ++i) {
      const optionSpec* o = s->item(i);
      ASSERT_NE(o, nullptr);
      // Comparing addresses also catches names that differ only in case: lookup returns the first
      // match, so the later row would not find itself.
      EXPECT_EQ(s->lookup(o->name), o);
      ASSERT_TRUE(o->defaultValue && o->description && o->editor);
      EXPECT_TRUE(o->levelMask >= 1 && o->levelMask <= 3) << o->name;
      // The objects are the library's own, read in place.
      HMODULE owner = nullptr;
      // With FROM_ADDRESS the second argument is not a name but any address inside a module.
      // UNCHANGED_REFCOUNT means that no FreeLibrary is owed for the handle.
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(o->editor), &owner);
      EXPECT_EQ(owner, lib->module) << o->name;
    }
    EXPECT_EQ(s->item(-1), nullptr);
    EXPECT_EQ(s->item(n), nullptr);
  }
  // A second load gives the same library, not a second copy.
  HMODULE again = LoadLibraryW(windowsPath(g_5_0_7.path).c_str());
  EXPECT_EQ(again, g_5_0_7.module);
  // Gives back only the reference just taken; the one from the suite set-up keeps the table in
  // memory for the tests that follow.
  FreeLibrary(again);
}

TEST_F(SpecDll, TheTableOf507IsTheTerminalRegistrysFileKeys) {
  const versionSpec* s = spec5_0_7();
  // Moves on only for keys that may stand in a file, so the two lists are compared in order with
  // the boot keys left out.
  int row = 0;
  for (int i = 0; i < g_optionHandlersCount; ++i) {
    const configOptionHandler* h = g_optionHandlers[i];
    if (h->scope == CONFIG_SCOPE_NETWORK) continue;
    const optionSpec* o = s->item(row++);
    ASSERT_NE(o, nullptr) << h->name;
    EXPECT_STREQ(o->name, h->name);
    EXPECT_EQ(text(o->defaultValue), text(h->defaultValue)) << h->name;
    EXPECT_EQ(o->levelMask, static_cast<uint32_t>(h->scope)) << h->name;
  }
  // Catches surplus rows at the library's end, which the loop would not visit.
  EXPECT_EQ(row, s->count());
}

TEST_F(SpecDll, LookupIgnoresCaseAndFindsNoBootKey) {
  for (const versionSpec* s : {spec5_0_7(), spec5_0_10()}) {
    const optionSpec* keyboard = s->lookup("keyboard");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_STREQ(keyboard->name, "keyboard");
    // Any spelling has to lead to the very same row, not just to one with equal contents.
    for (const char* spelling : {"KEYBOARD", "KeyBoard"}) EXPECT_EQ(s->lookup(spelling), keyboard) << spelling;
    EXPECT_EQ(s->lookup("SOUND_LEVEL"), s->lookup("sound_level"));
    for (const std::string& key : bootKeys()) EXPECT_EQ(s->lookup(key.c_str()), nullptr) << key;
    EXPECT_EQ(s->lookup("setupPassword"), nullptr);
    EXPECT_EQ(s->lookup("template"), nullptr);
    EXPECT_EQ(s->lookup(""), nullptr);
    EXPECT_EQ(s->lookup(nullptr), nullptr);
  }
}

TEST_F(SpecDll, Version5010DropsOneKeyMovesOneAndChecksOneMoreStrictly) {
  const versionSpec* old = spec5_0_7();
  const versionSpec* now = spec5_0_10();
  EXPECT_NE(old->lookup(kRemovedIn5010), nullptr);
  EXPECT_EQ(now->lookup(kRemovedIn5010), nullptr);
  EXPECT_EQ(old->lookup(kGlobalOnlyIn5010)->levelMask, 3u);
  EXPECT_EQ(now->lookup(kGlobalOnlyIn5010)->levelMask, 1u);
  const optionSpec* before = old->lookup(kStricterIn5010);
  const optionSpec* after = now->lookup(kStricterIn5010);
  EXPECT_TRUE(check(before, u16("50")));
  EXPECT_FALSE(check(after, u16("50")));
  EXPECT_TRUE(check(after, u16("100")));
  // 501 passes the new lower bound, so this refusal shows that the reader's upper limit still
  // applies.
  EXPECT_FALSE(check(after, u16("501")));
  // The rest is alike.
  for (int32_t i = 0; i < now->count(); ++i) {
    // Paired by name, not by index: rows after the dropped key stand one place earlier in 5.0.10.
    const optionSpec* n = now->item(i);
    const optionSpec* o = old->lookup(n->name);
    ASSERT_NE(o, nullptr) << n->name;
    EXPECT_EQ(text(n->defaultValue), text(o->defaultValue)) << n->name;
    if (std::string(n->name) != kGlobalOnlyIn5010) {
      EXPECT_EQ(n->levelMask, o->levelMask) << n->name;
    }
  }
}

TEST_F(SpecDll, CheckThroughTheVirtualTableIsWhatTheTerminalAccepts) {
  const std::vector<u16string> pool = valuePool();
  const versionSpec* s = spec5_0_7();
  for (int32_t i = 0; i < s->count(); ++i) {
    const optionSpec* o = s->item(i);
    for (const u16string& v : pool) {
      // Computed from the readers built into this program, not from the library under test.
      const bool expected = terminalAccepts(o->name, v);
      EXPECT_EQ(check(o, v), expected) << o->name << "=" << utf8(v);
      EXPECT_EQ(checkThroughSlot(o->editor, v), expected) << o->name << "=" << utf8(v);
    }
  }
  // These answers are written by hand, so they also catch a mistake that the library and the
  // readers compiled in here would share.
  for (const checkRow& row : checkRows())
    EXPECT_EQ(check(s->lookup(row.key), u16(row.value)), row.accepted) << row.key << "=" << row.value << ": " << row.why;
  const optionSpec* domain = s->lookup("domain");
  // The limit is on the whole line: "domain" and '=' take 7 characters of CONFIG_LINE_MAX and the
  // value may fill the rest. One character more is refused.
  EXPECT_TRUE(check(domain, u16string(longestValue("domain"), 'a')));
  EXPECT_FALSE(check(domain, u16string(longestValue("domain") + 1, 'a')));
}

TEST_F(SpecDll, RenderEditorEscapesTheValue) {
  optionEditor* editor = spec5_0_7()->lookup("domain")->editor;
  // The size constant is in bytes and the vector holds 2-byte units: 81920 bytes are 40960 units.
  std::vector<unsigned short> out(OPTION_EDITOR_HTML_BYTES / 2, 0);
  specValue v(u16("<b>&\"x\"").c_str());
  ASSERT_TRUE(editor->renderEditor(out.data(), OPTION_EDITOR_HTML_BYTES, &v, false));
  // The maxlength of 2047 equals what the 4096-byte value buffer holds: 2048 units less the
  // terminator.
  EXPECT_EQ(utf8(out.data()),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" "
            "value=\"&lt;b&gt;&amp;&quot;x&quot;\">");
  // renderEditor expects a buffer zero-filled by the caller, so the first result is wiped before
  // the second call.
  std::fill(out.begin(), out.end(), 0);
  // 64 bytes are 32 units, far less than the markup above needs.
  EXPECT_FALSE(editor->renderEditor(out.data(), 64, &v, false));
  EXPECT_EQ(out[0], 0);
}

namespace {

// One option of each editor kind, as the options dialog meets it: the
// element the editor makes, what it reads untouched, the user's change and
// what it reads then.
struct kindCase {
  const char* key;
  const char* element;
  const char* shown;
  // Can differ from shown, since an editor may answer in its own spelling: "PS/2" reads back as
  // "ps/2".
  const char* readsBack;
  const char* changeTo;  // typed text, the option's text, or null for a click
  const char* readsAfter;
};

const kindCase kKinds[] = {
    {"user", "input[type=text]#editValue", "DOM\\bob:pw", "DOM\\bob:pw", "alice;bob", "alice;bob"},
    {"doubleclick", "input[type=number]#editValue", "500", "500", "750", "750"},
    {"mouse", "select#editValue", "PS/2", "ps/2", "usb", "usb"},
    {"scanner", "input[type=checkbox]#editValue", "off", "off", nullptr, "on"},
    {"video", "widget[type=select]#editValue", "i915(F)", "i915(F)", "vesa(X) \xE2\x80\x94 VESA Universal driver",
     "vesa(X)"},
};

// The configurator's editor table in a page of the engine's DLL, in a window
// of its own (a message-only window: no display needed).
class SpecDllEditor : public SpecDll {
 protected:
  void SetUp() override {
    SpecDll::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this test the
    // window would be made even though a library is missing.
    if (HasFatalFailure()) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SpecDllTestHost";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 600, 400, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    const char page[] = "<table id=option_editor></table>";
    // The length leaves out the literal's terminator.
    ASSERT_TRUE(HTMLayoutLoadHtml(hwnd_, page, sizeof page - 1));
    // Kept for the whole test: show replaces only the table's content, so this handle stays
    // usable.
    ASSERT_EQ(HTMLayoutTestFind(hwnd_, "table#option_editor", &table_), HLDOM_OK);
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed SetUp, so there may be no window. It has to go
    // before its class, which cannot be unregistered while a window still uses it.
    if (hwnd_) DestroyWindow(hwnd_);
    UnregisterClassW(L"SpecDllTestHost", GetModuleHandleW(nullptr));
  }
  // Puts the editor's HTML into the table as its only cell, replacing the editor shown before. It
  // is turned into UTF-8 because the engine takes the markup as bytes.
  void show(optionEditor* editor, const u16string& value, bool readOnly = false) {
    std::vector<unsigned short> html(OPTION_EDITOR_HTML_BYTES / 2, 0);
    specValue v(value.c_str());
    ASSERT_TRUE(editor->renderEditor(html.data(), OPTION_EDITOR_HTML_BYTES, &v, readOnly));
    const std::string rows = "<tr><td>" + utf8(html.data()) + "</td></tr>";
    ASSERT_EQ(HTMLayoutSetElementHtml(table_, rows.data(), static_cast<uint32_t>(rows.size()), SIH_REPLACE_CONTENT),
              HLDOM_OK);
  }
  // Hands the editor the table as the element around its HTML. When readValue fails, value becomes
  // the empty text it leaves in out.
  bool read(optionEditor* editor, u16string& value) {
    std::vector<unsigned short> out(OPTION_EDITOR_VALUE_BYTES / 2, 0);
    const bool ok = editor->readValue(out.data(), OPTION_EDITOR_VALUE_BYTES, table_);
    value = out.data();
    return ok;
  }
  std::string readBack(optionEditor* editor) {
    u16string value;
    // Not ASSERT_TRUE, which can stand only in a function that returns void.
    EXPECT_TRUE(read(editor, value));
    return utf8(value);
  }
  HELEMENT find(const char* selector) {
    HELEMENT e = nullptr;
    // The prefix keeps the search inside the table, where the current editor stands.
    EXPECT_EQ(HTMLayoutTestFind(hwnd_, (std::string("table#option_editor ") + selector).c_str(), &e), HLDOM_OK);
    return e;
  }
  HWND hwnd_ = nullptr;
  HELEMENT table_ = nullptr;
};

}  // namespace

TEST_F(SpecDllEditor, EachKindReadsBackWhatItShowedAndTheUsersChange) {
  for (const kindCase& c : kKinds) {
    SCOPED_TRACE(c.key);
    optionEditor* editor = spec5_0_7()->lookup(c.key)->editor;
    show(editor, u16(c.shown));
    HELEMENT e = find(c.element);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(readBack(editor), c.readsBack);
    if (!c.changeTo) {
      ASSERT_EQ(HTMLayoutTestClick(e), HLDOM_OK);
    } else if (std::string(c.element).rfind("input", 0) == 0) {
      // Emptied first, so that the typed text is the whole value and not an addition to the shown
      // one.
      ASSERT_EQ(HTMLayoutControlSetValue(e, nullptr, 0), HLDOM_OK);
      ASSERT_EQ(HTMLayoutTestType(e, c.changeTo), HLDOM_OK);
    } else {
      ASSERT_EQ(HTMLayoutTestChoose(e, c.changeTo), HLDOM_OK);
    }
    EXPECT_EQ(readBack(editor), c.readsAfter);
    // Markup in a value survives, whatever the kind.
    const u16string marked = u16("<b>&\"x\"'");
    show(editor, marked);
    // Most kinds have no such choice or format, yet the editor must return the value unchanged
    // instead of replacing it with one it knows.
    EXPECT_EQ(readBack(editor), utf8(marked));
    // Read-only: the element takes no input and keeps the value.
    show(editor, u16(c.shown), true);
    uint32_t state = 0;
    ASSERT_EQ(HTMLayoutGetElementState(find(c.element), &state), HLDOM_OK);
    // Either flag will do, as the test asks only that input is blocked.
    EXPECT_NE(state & (STATE_READONLY | STATE_DISABLED), 0u);
    // The results of these attempts are ignored, since an element may refuse them; what counts is
    // that the value read below is still the shown one.
    if (!c.changeTo)
      HTMLayoutTestClick(find(c.element));
    else if (std::string(c.element).rfind("input", 0) == 0)
      HTMLayoutTestType(find(c.element), "9");
    else
      HTMLayoutTestChoose(find(c.element), c.changeTo);
    EXPECT_EQ(readBack(editor), c.readsBack);
  }
}

TEST_F(SpecDllEditor, TheVideoListSelectsTheShownModeAndAMissingEditorGivesNothing) {
  optionEditor* video = spec5_0_7()->lookup("video")->editor;
  show(video, u16("VESA(f)"));
  HELEMENT selected = find("widget#editValue option[selected]");
  ASSERT_NE(selected, nullptr);
  std::string value;
  // The engine passes the text to a callback. The lambda captures nothing, so it converts to a
  // plain function pointer, and the target string travels through the last argument.
  HTMLayoutGetAttributeByName(
      selected, "value", [](const HL_WCHAR* s, uint32_t n, void* p) { *static_cast<std::string*>(p) = utf8(s, n); },
      &value);
  // "VESA(f)" was shown, so the entry was found ignoring case and carries the list's own spelling.
  EXPECT_EQ(value, "VESA(F)");
  // The 5.0.10 library reads its own elements as well.
  optionEditor* sound = spec5_0_10()->lookup("sound")->editor;
  show(sound, u16("remote"));
  EXPECT_EQ(readBack(sound), "remote");
  // The table now holds no video list.
  u16string back = u16("x");
  // back starts as "x", so finding it empty proves that the failed read cleared it.
  EXPECT_FALSE(read(video, back));
  EXPECT_EQ(back, u16string());
}
