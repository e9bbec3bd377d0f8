// The option tables of the per-version libraries, natively: one definition
// gives the terminal's registry and each version's table; the checks say
// what the terminal would make of a value; the editor renders, reads back
// through the engine and answers through its four virtual-table slots.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "option_cases.h"
#include "optionTable.h"

using namespace speccases;

namespace {

versionTable& table5_0_7() {
  static versionTable t(specVersion_5_0_7);
  return t;
}
versionTable& table5_0_10() {
  static versionTable t(specVersion_5_0_10);
  return t;
}

u16string text(const unsigned short* s) { return s ? u16string(s) : u16string(); }

bool check(const optionSpec* o, const u16string& value) {
  specValue v(value.c_str());
  return o->editor->check(&v);
}

std::string render(optionEditor* editor, const u16string& value, bool readOnly = false) {
  std::vector<unsigned short> out(OPTION_EDITOR_HTML_BYTES / 2, 0);
  specValue v(value.c_str());
  EXPECT_TRUE(editor->renderEditor(out.data(), OPTION_EDITOR_HTML_BYTES, &v, readOnly));
  return utf8(out.data());
}

// The virtual-table slots as the other side of the boundary sees them:
// plain functions taking the object first.
typedef bool (*renderSlot)(optionEditor*, unsigned short*, uint32_t, const specValue*, bool);
typedef bool (*readSlot)(optionEditor*, unsigned short*, uint32_t, HELEMENT);
typedef bool (*checkSlot)(optionEditor*, const specValue*);
typedef bool (*eventSlot)(optionEditor*, HL_BEHAVIOR_EVENT_PARAMS*);

template <class F>
F slot(optionEditor* editor, int index) {
  void* const* table;
  std::memcpy(&table, editor, sizeof table);
  F f;
  std::memcpy(&f, &table[index], sizeof f);
  return f;
}

}  // namespace

// ---- the table and the registry --------------------------------------------------------

TEST(SpecTable, TheRegistrysFileKeysInRegistryOrderWithTheirDefaultsAndScopes) {
  versionTable& t = table5_0_7();
  EXPECT_STREQ(t.name(), "5.0.7");
  ASSERT_EQ(t.count(), 54);
  int row = 0;
  for (int i = 0; i < g_optionHandlersCount; ++i) {
    const configOptionHandler* h = g_optionHandlers[i];
    if (h->scope == CONFIG_SCOPE_NETWORK) continue;
    SCOPED_TRACE(h->name);
    const optionSpec* o = t.item(row++);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, h->name);
    EXPECT_EQ(text(o->defaultValue), text(h->defaultValue));
    EXPECT_EQ(o->levelMask, static_cast<uint32_t>(h->scope));
    EXPECT_NE(o->editor, nullptr);
    EXPECT_EQ(o->reserved, 0u);
    ASSERT_NE(o->description, nullptr);
  }
  EXPECT_EQ(row, 54);
  EXPECT_EQ(t.item(-1), nullptr);
  EXPECT_EQ(t.item(54), nullptr);
  EXPECT_STREQ(t.item(0)->name, "server");
  EXPECT_STREQ(t.item(53)->name, "skin");
  // Each option has its own editor.
  std::set<const optionEditor*> editors;
  for (int i = 0; i < t.count(); ++i) editors.insert(t.item(i)->editor);
  EXPECT_EQ(editors.size(), 54u);
}

TEST(SpecTable, LookupIgnoresCaseAndKnowsNoBootKeyNorStructureWord) {
  versionTable& t = table5_0_7();
  for (const char* spelling : {"keyboard", "KEYBOARD", "KeyBoard"}) EXPECT_EQ(t.lookup(spelling), t.item(5)) << spelling;
  EXPECT_EQ(t.lookup("DISPLAYNAME"), t.item(52));
  for (int i = 0; i < t.count(); ++i) EXPECT_EQ(t.lookup(t.item(i)->name), t.item(i));
  const std::vector<std::string> boot = bootKeys();
  ASSERT_EQ(boot.size(), 17u);
  for (const std::string& key : boot) EXPECT_EQ(t.lookup(key.c_str()), nullptr) << key;
  EXPECT_EQ(t.lookup("setuppassword"), nullptr);
  for (const char* word : {"template", "first", "next", "connection", "", "keyboar", "sound level"})
    EXPECT_EQ(t.lookup(word), nullptr) << word;
  EXPECT_EQ(t.lookup(nullptr), nullptr);
}

TEST(SpecTable, Version5010DiffersInOneKeyOfEachKind) {
  versionTable& old = table5_0_7();
  versionTable& t = table5_0_10();
  EXPECT_STREQ(t.name(), "5.0.10");
  ASSERT_EQ(t.count(), 53);
  EXPECT_NE(old.lookup(kRemovedIn5010), nullptr);
  EXPECT_EQ(t.lookup(kRemovedIn5010), nullptr);
  EXPECT_EQ(old.lookup(kGlobalOnlyIn5010)->levelMask, 3u);
  EXPECT_EQ(t.lookup(kGlobalOnlyIn5010)->levelMask, 1u);
  const optionSpec* before = old.lookup(kStricterIn5010);
  const optionSpec* after = t.lookup(kStricterIn5010);
  for (const char* v : {"50", "99"}) {
    EXPECT_TRUE(check(before, u16(v))) << v;
    EXPECT_FALSE(check(after, u16(v))) << v;
  }
  for (const char* v : {"100", "500"}) EXPECT_TRUE(check(after, u16(v))) << v;
  for (const char* v : {"501", "", " 100", "abc"}) EXPECT_FALSE(check(after, u16(v))) << v;
  // Everything else is as in 5.0.7, in the same order.
  int j = 0;
  for (int i = 0; i < old.count(); ++i) {
    const optionSpec* o = old.item(i);
    if (std::string(o->name) == kRemovedIn5010) continue;
    const optionSpec* n = t.item(j++);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, o->name);
    EXPECT_EQ(n->defaultValue, o->defaultValue);
    EXPECT_EQ(n->description, o->description);
    if (std::string(o->name) != kGlobalOnlyIn5010) {
      EXPECT_EQ(n->levelMask, o->levelMask) << o->name;
    }
    if (std::string(o->name) == kStricterIn5010) continue;
    for (const u16string& v : valuePool()) EXPECT_EQ(check(n, v), check(o, v)) << o->name << "=" << utf8(v);
  }
}

TEST(SpecTable, DescriptionsAreRussianHtmlThatTheEngineReads) {
  const HL_HWND hwnd = reinterpret_cast<HL_HWND>(0x5EC1);
  const char page[] = "<div id=manual></div>";
  ASSERT_TRUE(HTMLayoutLoadHtml(hwnd, page, sizeof page - 1));
  HELEMENT manual = nullptr;
  ASSERT_EQ(HTMLayoutTestFind(hwnd, "div#manual", &manual), HLDOM_OK);
  versionTable& t = table5_0_7();
  for (int i = 0; i < t.count(); ++i) {
    const optionSpec* o = t.item(i);
    SCOPED_TRACE(o->name);
    const std::string html = utf8(o->description);
    ASSERT_EQ(HTMLayoutSetElementHtml(manual, html.data(), static_cast<uint32_t>(html.size()), SIH_REPLACE_CONTENT),
              HLDOM_OK);
    std::string shown;
    HTMLayoutGetElementText(
        manual, [](const char* s, uint32_t n, void* p) { static_cast<std::string*>(p)->assign(s, n); }, &shown);
    EXPECT_GT(shown.size(), 20u);
    EXPECT_EQ(shown.find('<'), std::string::npos) << shown;  // every tag was markup
    bool cyrillic = false;
    for (const unsigned short* s = o->description; *s; ++s) cyrillic |= *s >= 0x410 && *s <= 0x44F;
    EXPECT_TRUE(cyrillic);
  }
  HL_BOOL handled = 0;
  HTMLayoutProcND(hwnd, 0x0082 /* WM_NCDESTROY */, 0, 0, &handled);
}

// ---- the check ---------------------------------------------------------------------------

TEST(SpecCheck, AgreesWithTheReadersAndTheWriterForEveryKeyAndValue) {
  ASSERT_EQ(readers().size(), 41u);
  versionTable& t = table5_0_7();
  const std::vector<u16string> pool = valuePool();
  for (int i = 0; i < t.count(); ++i) {
    const optionSpec* o = t.item(i);
    EXPECT_TRUE(check(o, text(o->defaultValue))) << o->name << " refuses its default";
    for (const u16string& v : pool) EXPECT_EQ(check(o, v), terminalAccepts(o->name, v)) << o->name << "=" << utf8(v);
  }
}

TEST(SpecCheck, RowsWithTheirReasons) {
  versionTable& t = table5_0_7();
  for (const checkRow& row : checkRows()) {
    const optionSpec* o = t.lookup(row.key);
    ASSERT_NE(o, nullptr) << row.key;
    EXPECT_EQ(check(o, u16(row.value)), row.accepted) << row.key << "=" << row.value << ": " << row.why;
  }
}

TEST(SpecCheck, RefusesALineLongerThanTheReaderTakesAndANullValue) {
  versionTable& t = table5_0_7();
  for (const char* key : {"domain", "shell", "viterminal_licensing"}) {
    const optionSpec* o = t.lookup(key);
    const size_t longest = longestValue(key);
    EXPECT_TRUE(check(o, u16string(longest, 'a'))) << key;
    EXPECT_FALSE(check(o, u16string(longest + 1, 'a'))) << key;
  }
  EXPECT_FALSE(t.lookup("domain")->editor->check(nullptr));
}

// ---- the editor ---------------------------------------------------------------------------

TEST(SpecEditor, RendersATextInputWithTheValueEscaped) {
  optionEditor* editor = table5_0_7().lookup("domain")->editor;
  EXPECT_EQ(render(editor, u16("a<b&c>\"d'e\tf\x7F")),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" "
            "value=\"a&lt;b&amp;c&gt;&quot;d&#39;e&#9;f&#127;\">");
  EXPECT_EQ(render(editor, u16("\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1"), true),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" "
            "value=\"\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1\" readonly=\"readonly\">");
  EXPECT_EQ(render(editor, u16("")),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" value=\"\">");
}

TEST(SpecEditor, RenderingThatDoesNotFitLeavesTheEmptyText) {
  optionEditor* editor = table5_0_7().lookup("domain")->editor;
  const std::string whole = render(editor, u16("a<b"));
  const uint32_t exact = static_cast<uint32_t>(2 * (whole.size() + 1));
  specValue v(u16("a<b").c_str());
  std::vector<unsigned short> out(whole.size() + 8, 0);
  EXPECT_TRUE(editor->renderEditor(out.data(), exact, &v, false));
  EXPECT_EQ(utf8(out.data()), whole);
  std::fill(out.begin(), out.end(), 0);
  EXPECT_FALSE(editor->renderEditor(out.data(), exact - 2, &v, false));
  for (unsigned short u : out) ASSERT_EQ(u, 0);
  EXPECT_FALSE(editor->renderEditor(out.data(), 1, &v, false));
  EXPECT_FALSE(editor->renderEditor(nullptr, OPTION_EDITOR_HTML_BYTES, &v, false));
  // A value of the longest a file line holds still fits the configurator's buffer.
  std::vector<unsigned short> big(OPTION_EDITOR_HTML_BYTES / 2, 0);
  specValue longest(u16string(4090, '<').c_str());
  EXPECT_TRUE(editor->renderEditor(big.data(), OPTION_EDITOR_HTML_BYTES, &longest, false));
}

// The editor's HTML in the configurator's editor table, put there as the
// options dialog puts it: converted to UTF-8 and set as the table's content.
class SpecEditorInEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char page[] = "<table id=option_editor></table><p id=other></p>";
    ASSERT_TRUE(HTMLayoutLoadHtml(hwnd_, page, sizeof page - 1));
    ASSERT_EQ(HTMLayoutTestFind(hwnd_, "table#option_editor", &table_), HLDOM_OK);
    ASSERT_EQ(HTMLayoutTestFind(hwnd_, "p#other", &other_), HLDOM_OK);
  }
  void TearDown() override {
    HL_BOOL handled = 0;
    HTMLayoutProcND(hwnd_, 0x0082 /* WM_NCDESTROY */, 0, 0, &handled);
  }
  void show(optionEditor* editor, const u16string& value) {
    std::vector<unsigned short> html(OPTION_EDITOR_HTML_BYTES / 2, 0);
    specValue v(value.c_str());
    ASSERT_TRUE(editor->renderEditor(html.data(), OPTION_EDITOR_HTML_BYTES, &v, false));
    const std::string rows = "<tr><td height=\"100%\"  align=\"center\"><table height=\"100%\"><tr><td align=\"left\">" +
                             utf8(html.data()) + "</td></tr></table></td></tr>";
    ASSERT_EQ(HTMLayoutSetElementHtml(table_, rows.data(), static_cast<uint32_t>(rows.size()), SIH_REPLACE_CONTENT),
              HLDOM_OK);
  }
  bool read(optionEditor* editor, u16string& value, uint32_t bytes = OPTION_EDITOR_VALUE_BYTES, HELEMENT from = nullptr) {
    std::vector<unsigned short> out(bytes / 2 + 1, 0xFFFF);
    const bool ok = editor->readValue(out.data(), bytes, from ? from : table_);
    value = out[0] == 0xFFFF ? u16("<untouched>") : u16string(out.data());
    return ok;
  }
  const HL_HWND hwnd_ = reinterpret_cast<HL_HWND>(0x5EC2);
  HELEMENT table_ = nullptr, other_ = nullptr;
};

TEST_F(SpecEditorInEngine, ReadsBackExactlyTheValueItRendered) {
  optionEditor* editor = table5_0_7().lookup("user")->editor;
  for (const char* v : {"DOM\\bob:pw", "a<b&c>\"d'e", "\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1 \xD0\x9C\xD0\xA1", "a\tb", "",
                        "&lt;not a reference&gt;", "#"}) {
    show(editor, u16(v));
    u16string back;
    EXPECT_TRUE(read(editor, back)) << v;
    EXPECT_EQ(utf8(back), v);
  }
}

TEST_F(SpecEditorInEngine, ReadsWhatTheUserChanged) {
  optionEditor* editor = table5_0_7().lookup("sound_level")->editor;
  show(editor, u16("50"));
  HELEMENT input = nullptr;
  ASSERT_EQ(HTMLayoutTestFind(hwnd_, "table#option_editor input#editValue", &input), HLDOM_OK);
  const u16string typed = u16("75");
  ASSERT_EQ(HTMLayoutControlSetValue(input, typed.c_str(), static_cast<uint32_t>(typed.size())), HLDOM_OK);
  u16string back;
  ASSERT_TRUE(read(editor, back));
  EXPECT_EQ(utf8(back), "75");
  specValue v(back.c_str());
  EXPECT_TRUE(editor->check(&v));
}

TEST_F(SpecEditorInEngine, AValueThatDoesNotFitOrAMissingInputGivesNothing) {
  optionEditor* editor = table5_0_7().lookup("domain")->editor;
  show(editor, u16("abc"));
  u16string back;
  EXPECT_TRUE(read(editor, back, 8));  // three units and the terminator
  EXPECT_EQ(utf8(back), "abc");
  show(editor, u16("abcd"));
  EXPECT_FALSE(read(editor, back, 8));
  EXPECT_EQ(back, u16string());
  EXPECT_FALSE(read(editor, back, OPTION_EDITOR_VALUE_BYTES, other_));
  EXPECT_EQ(back, u16string());
  std::vector<unsigned short> out(4, 0);
  EXPECT_FALSE(editor->readValue(out.data(), 8, nullptr));
  EXPECT_FALSE(editor->readValue(nullptr, 8, table_));
}

// ---- the virtual table --------------------------------------------------------------------

TEST_F(SpecEditorInEngine, TheVirtualTableHoldsTheFourOperationsInOrder) {
  optionEditor* editor = table5_0_7().lookup("sound_level")->editor;
  // 0: renderEditor
  std::vector<unsigned short> html(OPTION_EDITOR_HTML_BYTES / 2, 0);
  specValue value(u16("4<2").c_str());
  ASSERT_TRUE(slot<renderSlot>(editor, 0)(editor, html.data(), OPTION_EDITOR_HTML_BYTES, &value, true));
  EXPECT_NE(utf8(html.data()).find("value=\"4&lt;2\" readonly"), std::string::npos);
  // 1: readValue
  show(editor, u16("42"));
  std::vector<unsigned short> out(OPTION_EDITOR_VALUE_BYTES / 2, 0);
  ASSERT_TRUE(slot<readSlot>(editor, 1)(editor, out.data(), OPTION_EDITOR_VALUE_BYTES, table_));
  EXPECT_EQ(utf8(out.data()), "42");
  // 2: check
  specValue fine(u16("42").c_str()), tooLoud(u16("101").c_str());
  EXPECT_TRUE(slot<checkSlot>(editor, 2)(editor, &fine));
  EXPECT_FALSE(slot<checkSlot>(editor, 2)(editor, &tooLoud));
  // 3: handleEvent: a text input has nothing of its own to handle.
  HL_BEHAVIOR_EVENT_PARAMS event{BUTTON_CLICK, 0, table_, nullptr, 0};
  EXPECT_FALSE(slot<eventSlot>(editor, 3)(editor, &event));
}
