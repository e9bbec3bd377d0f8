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
#include "keywordTables.h"
#include "misc.h"
#include "optionTable.h"

using namespace speccases;

namespace {

// Built on first use and kept until the program ends, so every test shares one table and the
// pointers got from it stay good from test to test.
versionTable& table5_0_7() {
  static versionTable t(specVersion_5_0_7);
  return t;
}
versionTable& table5_0_10() {
  static versionTable t(specVersion_5_0_10);
  return t;
}

// A null pointer becomes the empty string, so comparing two defaults through this treats a missing
// one and an empty one as equal.
u16string text(const unsigned short* s) { return s ? u16string(s) : u16string(); }

bool check(const optionSpec* o, const u16string& value) {
  specValue v(value.c_str());
  return o->editor->check(&v);
}

// The capacity is passed in bytes while the buffer counts 16-bit units, hence the division by two.
// A refused rendering is recorded as a failure but does not stop the test.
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

// Takes the object's first word as the address of its virtual table and picks the entry at index,
// counted from 0. This holds only while the table pointer sits at the start of the object and a
// member function can be called as a plain one with the object as its first argument. memcpy moves
// the pointers without casting between unrelated types.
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
    // Options of network scope have no row in the table. They are passed over without advancing
    // row, so from the first of them on, row lags behind i.
    if (h->scope == CONFIG_SCOPE_NETWORK) continue;
    SCOPED_TRACE(h->name);
    const optionSpec* o = t.item(row++);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, h->name);
    // Compared by content, with null and empty counted as the same.
    EXPECT_EQ(text(o->defaultValue), text(h->defaultValue));
    EXPECT_EQ(o->levelMask, static_cast<uint32_t>(h->scope));
    EXPECT_NE(o->editor, nullptr);
    EXPECT_EQ(o->reserved, 0u);
    ASSERT_NE(o->description, nullptr);
  }
  // The loop proves that each handler has its row. This count proves the reverse, that no row is
  // left without a handler.
  EXPECT_EQ(row, 54);
  EXPECT_EQ(t.item(-1), nullptr);
  EXPECT_EQ(t.item(54), nullptr);
  EXPECT_STREQ(t.item(0)->name, "server");
  EXPECT_STREQ(t.item(53)->name, "skin");
  // Each option has its own editor.
  std::set<const optionEditor*> editors;
  for (int i = 0; i < t.count(); ++i) editors.insert(t.item(i)->editor);
  // A set drops repeated pointers, so an editor shared by two options would make it smaller than
  // 54.
  EXPECT_EQ(editors.size(), 54u);
}

TEST(SpecTable, LookupIgnoresCaseAndKnowsNoBootKeyNorStructureWord) {
  versionTable& t = table5_0_7();
  // The comparison is between pointers: lookup must return the table's own row, not an equal copy.
  // The expected index also pins the key's place in the order.
  for (const char* spelling : {"keyboard", "KEYBOARD", "KeyBoard"}) EXPECT_EQ(t.lookup(spelling), t.item(5)) << spelling;
  EXPECT_EQ(t.lookup("DISPLAYNAME"), t.item(52));
  // This also rules out two rows with one name, since lookup could return only one of them and the
  // other would fail here.
  for (int i = 0; i < t.count(); ++i) EXPECT_EQ(t.lookup(t.item(i)->name), t.item(i));
  const std::vector<std::string> boot = bootKeys();
  ASSERT_EQ(boot.size(), 17u);
  for (const std::string& key : boot) EXPECT_EQ(t.lookup(key.c_str()), nullptr) << key;
  EXPECT_EQ(t.lookup("setuppassword"), nullptr);
  // A name must match whole and exactly, letter case aside: a prefix such as "keyboar" and a space
  // in place of the underscore both find nothing.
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
  // The mask goes from 3 to 1, so the bit of value 2 is gone in the newer version and the bit of
  // value 1 stays.
  EXPECT_EQ(old.lookup(kGlobalOnlyIn5010)->levelMask, 3u);
  EXPECT_EQ(t.lookup(kGlobalOnlyIn5010)->levelMask, 1u);
  const optionSpec* before = old.lookup(kStricterIn5010);
  const optionSpec* after = t.lookup(kStricterIn5010);
  // Both values lie between the old lower bound, 50, and the new one, 100, so the two versions
  // must disagree on them.
  for (const char* v : {"50", "99"}) {
    EXPECT_TRUE(check(before, u16(v))) << v;
    EXPECT_FALSE(check(after, u16(v))) << v;
  }
  // The ends of the new range belong to it. One above the top, an empty value, a leading space and
  // letters are refused below.
  for (const char* v : {"100", "500"}) EXPECT_TRUE(check(after, u16(v))) << v;
  for (const char* v : {"501", "", " 100", "abc"}) EXPECT_FALSE(check(after, u16(v))) << v;
  // Everything else is as in 5.0.7, in the same order.
  int j = 0;
  // Two positions walk the tables: i through the old one, j through the new one. j moves only for
  // keys that both have, so after the removed key it stays one behind i, and a changed order shows
  // up as a wrong name.
  for (int i = 0; i < old.count(); ++i) {
    const optionSpec* o = old.item(i);
    if (std::string(o->name) == kRemovedIn5010) continue;
    const optionSpec* n = t.item(j++);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, o->name);
    // Pointers again: both versions must refer to the same default and description texts, not to
    // copies that happen to be equal.
    EXPECT_EQ(n->defaultValue, o->defaultValue);
    EXPECT_EQ(n->description, o->description);
    if (std::string(o->name) != kGlobalOnlyIn5010) {
      EXPECT_EQ(n->levelMask, o->levelMask) << o->name;
    }
    if (std::string(o->name) == kStricterIn5010) continue;
    // The rules are compared by their verdicts over the whole pool of sample values. The stricter
    // key was left out just above because its verdicts differ on purpose.
    for (const u16string& v : valuePool()) EXPECT_EQ(check(n, v), check(o, v)) << o->name << "=" << utf8(v);
  }
}

TEST(SpecTable, DescriptionsAreRussianHtmlThatTheEngineReads) {
  // An arbitrary number stands in for a window handle, as no window is created here. The fixture
  // below uses a different one, which keeps the two pages apart.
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
    // Each description replaces the one before, so the text read next belongs to this option
    // alone.
    ASSERT_EQ(HTMLayoutSetElementHtml(manual, html.data(), static_cast<uint32_t>(html.size()), SIH_REPLACE_CONTENT),
              HLDOM_OK);
    std::string shown;
    HTMLayoutGetElementText(
        manual, [](const char* s, uint32_t n, void* p) { static_cast<std::string*>(p)->assign(s, n); }, &shown);
    EXPECT_GT(shown.size(), 20u);
    EXPECT_EQ(shown.find('<'), std::string::npos) << shown;  // every tag was markup
    bool cyrillic = false;
    // The range runs from capital A to small ya in the Cyrillic block. One such letter is enough,
    // so Latin names and tags within the description do no harm.
    for (const unsigned short* s = o->description; *s; ++s) cyrillic |= *s >= 0x410 && *s <= 0x44F;
    EXPECT_TRUE(cyrillic);
  }
  HL_BOOL handled = 0;
  // There is no real window to send its last message, so the test sends it by hand to let the
  // engine drop the page.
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
    // The terminal's own verdict is the reference, and equality is asked both ways: a check that
    // is too strict fails just like one that is too lax.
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
  // The limit depends on the key, so it is asked for each one. A value of exactly that length
  // passes and one more letter is refused.
  for (const char* key : {"domain", "shell", "viterminal_licensing"}) {
    const optionSpec* o = t.lookup(key);
    const size_t longest = longestValue(key);
    EXPECT_TRUE(check(o, u16string(longest, 'a'))) << key;
    EXPECT_FALSE(check(o, u16string(longest + 1, 'a'))) << key;
  }
  EXPECT_FALSE(t.lookup("domain")->editor->check(nullptr));
}

// ---- the editors ---------------------------------------------------------------------------

namespace {

// One option of each editor kind: the element its editor makes, a value to
// show and how it reads back untouched, and a change made as the user makes
// it with what it reads then.
struct kindCase {
  // An option's key, looked up in the 5.0.7 table by the tests that walk these rows.
  const char* key;
  specEditorKind kind;
  const char* element;  // selector inside the editor table
  const char* shown;
  // May differ from shown in letter case: a list answers with its own spelling, so "OSS" comes
  // back as "oss".
  const char* readsBack;
  // For a list this is the text the user sees, which need not be the value: the video row picks a
  // line with a description and then reads only "i915(F)".
  const char* changeTo;  // typed text, the check box's click (null), or the option's text
  const char* readsAfter;
};

const std::vector<kindCase>& kindCases() {
  static const std::vector<kindCase> rows = {
      {"domain", SPEC_EDITOR_TEXT, "input[type=text]#editValue", "DOM", "DOM", "\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1",
       "\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1"},
      {"sound_level", SPEC_EDITOR_NUMBER, "input[type=number]#editValue", "50", "50", "75", "75"},
      {"sound", SPEC_EDITOR_CHOICE, "select#editValue", "OSS", "oss", "alsa-git", "alsa-git"},
      {"numlock", SPEC_EDITOR_YESNO, "input[type=checkbox]#editValue", "ON", "on", nullptr, "off"},
      {"video", SPEC_EDITOR_VIDEO, "widget[type=select]#editValue", "VESA(f)", "VESA(F)",
       "i915(F) \xE2\x80\x94 Intel i915..newest", "i915(F)"},
  };
  return rows;
}

// The cast is valid only because the tables' editors are of this class. An unknown key is recorded
// as a failure and gives null.
specOptionEditor* editorOf(versionTable& t, const char* key) {
  const optionSpec* o = t.lookup(key);
  EXPECT_NE(o, nullptr) << key;
  return o ? static_cast<specOptionEditor*>(o->editor) : nullptr;
}

}  // namespace

TEST(SpecEditor, EachOptionGetsTheEditorOfItsValueRule) {
  versionTable& t = table5_0_7();
  for (const kindCase& c : kindCases()) EXPECT_EQ(editorOf(t, c.key)->kind(), c.kind) << c.key;
  // More keys for the kinds above, among them mouse_accel_mult, which takes fractions and yet
  // shares the number editor with whole-number options.
  const struct {
    const char* key;
    specEditorKind kind;
  } more[] = {{"server", SPEC_EDITOR_TEXT},        {"refresh", SPEC_EDITOR_TEXT},     {"ask_password", SPEC_EDITOR_TEXT},
              {"mouse_accel_mult", SPEC_EDITOR_NUMBER}, {"connect_timeout", SPEC_EDITOR_NUMBER},
              {"keyboard", SPEC_EDITOR_CHOICE},    {"bpp", SPEC_EDITOR_CHOICE},       {"noddc", SPEC_EDITOR_YESNO}};
  for (const auto& m : more) EXPECT_EQ(editorOf(t, m.key)->kind(), m.kind) << m.key;
}

TEST(SpecEditor, RendersATextInputWithTheValueEscaped) {
  optionEditor* editor = table5_0_7().lookup("domain")->editor;
  // Besides the markup characters and both quotes, control characters must become numeric
  // references: the tab turns into &#9; and the 0x7F into &#127;.
  EXPECT_EQ(render(editor, u16("a<b&c>\"d'e\tf\x7F")),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" "
            "value=\"a&lt;b&amp;c&gt;&quot;d&#39;e&#9;f&#127;\">");
  // Letters outside ASCII pass through as they are, and the read-only flag only adds an attribute
  // after the value.
  EXPECT_EQ(render(editor, u16("\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1"), true),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" "
            "value=\"\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1\" readonly=\"readonly\">");
  // An empty value still gets its value attribute.
  EXPECT_EQ(render(editor, u16("")),
            "<input type=\"text\" id=\"editValue\" class=\"option_text\" maxlength=\"2047\" value=\"\">");
}

TEST(SpecEditor, ANumberInputHasTheRangeOfTheVersionsRule) {
  const struct {
    versionTable& table;
    const char* key;
    const char* range;
  } rows[] = {
      {table5_0_7(), "sound_level", "min=\"0\" max=\"100\" step=\"1\" filter=\"0~9\""},
      {table5_0_7(), "sound_buffer", "min=\"50\" max=\"500\" step=\"1\" filter=\"0~9\""},
      {table5_0_10(), "sound_buffer", "min=\"100\" max=\"500\" step=\"1\" filter=\"0~9\""},
      {table5_0_7(), "mouse_accel_mult", "min=\"0.01\" max=\"8\" step=\"any\" filter=\"0~9.\""},
  };
  for (const auto& r : rows) {
    // 100 is far above the 8 that mouse_accel_mult allows and is still rendered unchanged: the
    // range goes into the attributes, and rendering neither clamps nor refuses the value. Only the
    // fractional option lets a dot through its filter.
    EXPECT_EQ(render(r.table.lookup(r.key)->editor, u16("100")),
              std::string("<input type=\"number\" id=\"editValue\" class=\"option_number\" ") + r.range +
                  " maxlength=\"2047\" value=\"100\">")
        << r.table.name() << " " << r.key;
  }
}

TEST(SpecEditor, RenderingThatDoesNotFitLeavesTheEmptyText) {
  for (const kindCase& c : kindCases()) {
    SCOPED_TRACE(c.key);
    optionEditor* editor = table5_0_7().lookup(c.key)->editor;
    const std::string whole = render(editor, u16("a<b"));
    std::vector<unsigned short> units(OPTION_EDITOR_HTML_BYTES / 2, 0);
    specValue v(u16("a<b").c_str());
    ASSERT_TRUE(editor->renderEditor(units.data(), OPTION_EDITOR_HTML_BYTES, &v, false));
    // The smallest capacity that works, in bytes: two for each unit and two for the terminator. A
    // text of 120 units, for example, needs 242.
    const uint32_t exact = static_cast<uint32_t>(2 * (u16string(units.data()).size() + 1));
    std::fill(units.begin(), units.end(), 0);
    EXPECT_TRUE(editor->renderEditor(units.data(), exact, &v, false));
    EXPECT_EQ(utf8(units.data()), whole);
    std::fill(units.begin(), units.end(), 0);
    // One unit short. The buffer must then be all zeros, so that no cut-off piece of HTML is left
    // for a caller that ignores the result.
    EXPECT_FALSE(editor->renderEditor(units.data(), exact - 2, &v, false));
    for (unsigned short u : units) ASSERT_EQ(u, 0);
    // A single byte cannot hold even the terminator.
    EXPECT_FALSE(editor->renderEditor(units.data(), 1, &v, false));
    EXPECT_FALSE(editor->renderEditor(nullptr, OPTION_EDITOR_HTML_BYTES, &v, false));
    // A value of the longest a file line holds still fits the configurator's
    // buffer, in the longest list with it shown twice.
    std::vector<unsigned short> big(OPTION_EDITOR_HTML_BYTES / 2, 0);
    // Each "<" grows to the four units of "&lt;", so 4090 of them take 16360 units or 32720 bytes,
    // and a list that shows the value twice needs 65440 bytes before its other options.
    specValue longest(u16string(4090, '<').c_str());
    EXPECT_TRUE(editor->renderEditor(big.data(), OPTION_EDITOR_HTML_BYTES, &longest, false));
  }
  std::vector<unsigned short> big(OPTION_EDITOR_HTML_BYTES / 2, 0);
  specValue longest(u16string(4090, '<').c_str());
  EXPECT_TRUE(table5_0_7().lookup("keyboard")->editor->renderEditor(big.data(), OPTION_EDITOR_HTML_BYTES, &longest, false));
}

// The editor's HTML in the configurator's editor table, put there as the
// options dialog puts it: converted to UTF-8 and set as the table's content.
class SpecEditorInEngine : public ::testing::Test {
 protected:
  // other_ lies outside the editor table and holds no editor, which gives the tests a place where
  // reading must fail. If an assertion fails here, the test body is not run.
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
  // Replaces whatever the table held, so elements found before a call belong to the previous
  // editor and must be looked up again.
  void show(optionEditor* editor, const u16string& value, bool readOnly = false) {
    std::vector<unsigned short> html(OPTION_EDITOR_HTML_BYTES / 2, 0);
    specValue v(value.c_str());
    ASSERT_TRUE(editor->renderEditor(html.data(), OPTION_EDITOR_HTML_BYTES, &v, readOnly));
    const std::string rows = "<tr><td height=\"100%\"  align=\"center\"><table height=\"100%\"><tr><td align=\"left\">" +
                             utf8(html.data()) + "</td></tr></table></td></tr>";
    ASSERT_EQ(HTMLayoutSetElementHtml(table_, rows.data(), static_cast<uint32_t>(rows.size()), SIH_REPLACE_CONTENT),
              HLDOM_OK);
  }
  bool read(optionEditor* editor, u16string& value, uint32_t bytes = OPTION_EDITOR_VALUE_BYTES, HELEMENT from = nullptr) {
    // The buffer starts as 0xFFFF units, with one more than the editor is told of. If the first
    // unit is still 0xFFFF afterwards, the editor wrote nothing, and the value becomes
    // "<untouched>", which differs from the empty text.
    std::vector<unsigned short> out(bytes / 2 + 1, 0xFFFF);
    const bool ok = editor->readValue(out.data(), bytes, from ? from : table_);
    value = out[0] == 0xFFFF ? u16("<untouched>") : u16string(out.data());
    return ok;
  }
  std::string readBack(optionEditor* editor) {
    u16string value;
    EXPECT_TRUE(read(editor, value));
    return utf8(value);
  }
  HELEMENT find(const std::string& selector) {
    HELEMENT e = nullptr;
    EXPECT_EQ(HTMLayoutTestFind(hwnd_, ("table#option_editor " + selector).c_str(), &e), HLDOM_OK);
    return e;
  }
  std::string attribute(HELEMENT e, const char* name) {
    std::string out = "<none>";
    HTMLayoutGetAttributeByName(
        e, name, [](const HL_WCHAR* s, uint32_t n, void* p) { *static_cast<std::string*>(p) = utf8(s, n); }, &out);
    return out;
  }
  int count(const std::string& selector) {
    int n = 0;
    // The callback returns 0 so that the engine goes on to the next match instead of stopping at
    // the first.
    HTMLayoutSelectElements(
        table_, selector.c_str(), [](HELEMENT, void* p) -> HL_BOOL { ++*static_cast<int*>(p); return 0; }, &n);
    return n;
  }
  // The user's change: typing over an input's text, a click on the check
  // box, a choice in a list.
  void change(HELEMENT e, const kindCase& c) {
    if (c.kind == SPEC_EDITOR_TEXT || c.kind == SPEC_EDITOR_NUMBER) {
      // The input is emptied first, so what is read later is the typed text alone and not a mix
      // with the value shown.
      ASSERT_EQ(HTMLayoutControlSetValue(e, nullptr, 0), HLDOM_OK);
      ASSERT_EQ(HTMLayoutTestType(e, c.changeTo), HLDOM_OK);
    } else if (c.kind == SPEC_EDITOR_YESNO) {
      ASSERT_EQ(HTMLayoutTestClick(e), HLDOM_OK);
    } else {
      // The choice is made by the option's visible text, not by its value.
      ASSERT_EQ(HTMLayoutTestChoose(e, c.changeTo), HLDOM_OK);
    }
  }
  const HL_HWND hwnd_ = reinterpret_cast<HL_HWND>(0x5EC2);
  HELEMENT table_ = nullptr, other_ = nullptr;
};

TEST_F(SpecEditorInEngine, EachKindShowsItsElementAndReadsTheUsersChange) {
  for (const kindCase& c : kindCases()) {
    SCOPED_TRACE(c.key);
    optionEditor* editor = table5_0_7().lookup(c.key)->editor;
    show(editor, u16(c.shown));
    HELEMENT e = find(c.element);
    ASSERT_NE(e, nullptr);
    // The selector names no element type, so a second element with the same id, of whatever type,
    // would be noticed.
    EXPECT_EQ(count("#editValue"), 1);
    EXPECT_EQ(readBack(editor), c.readsBack);
    change(e, c);
    EXPECT_EQ(readBack(editor), c.readsAfter);
    u16string after = u16(c.readsAfter);
    specValue v(after.c_str());
    // What the user can enter through the editor must also pass that editor's own check.
    EXPECT_TRUE(editor->check(&v));
  }
}

TEST_F(SpecEditorInEngine, ListsOfferEveryValueOnceWithTheShownOneSelected) {
  optionEditor* sound = table5_0_7().lookup("sound")->editor;
  show(sound, u16("remote"));
  EXPECT_EQ(count("select#editValue > option"), 5);
  EXPECT_EQ(attribute(find("select#editValue option[selected]"), "value"), "remote");
  // The keyboard table names some layouts twice; the list does not.
  show(table5_0_7().lookup("keyboard")->editor, u16("en-us"));
  // The set counts distinct names, which is the number of options the list must have.
  std::set<std::string> names;
  for (int i = 0; i < g_key_layouts_count; ++i) names.insert(g_key_layouts[i].name);
  EXPECT_EQ(count("select#editValue > option"), static_cast<int>(names.size()));
  // The video list: one option per video mode, the shown one selected, as
  // the options dialog scrolls to it.
  show(table5_0_7().lookup("video")->editor, u16("vesa(x)"));
  EXPECT_EQ(count("widget#editValue > option"), g_videoDriversCount);
  EXPECT_EQ(count("widget#editValue > option[selected]"), 1);
  // The shown value was "vesa(x)": it is matched without regard to case, and the selected option
  // carries the list's spelling.
  EXPECT_EQ(attribute(find("widget#editValue option[selected]"), "value"), "vesa(X)");
  EXPECT_NE(find("widget#editValue option[value=\"i915(F)\"]"), nullptr);
}

// A value the editor does not offer (one the check refuses, or a spelling
// the reader takes otherwise) is kept, so that showing an option never
// changes it; once the user changes it the editor reads the change.
TEST_F(SpecEditorInEngine, AValueOutsideTheEditorsChoicesIsKeptUntilChanged) {
  // One row for each way of keeping a value: the two lists put it in an option of their own ahead
  // of the others, and the check box holds it in its value attribute.
  const struct {
    const char* key;
    const char* value;
    const char* kept;  // the first match is the element that keeps it
  } rows[] = {
      {"sound", "loud", "select#editValue > option"},
      {"video", "VESA ( F )", "widget#editValue > option"},
      {"numlock", "maybe", "input#editValue"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    optionEditor* editor = table5_0_7().lookup(r.key)->editor;
    show(editor, u16(r.value));
    HELEMENT kept = find(r.kept);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(attribute(kept, "value"), r.value);
    // A list marks the kept value as selected, while the check box must stay unchecked, since
    // "maybe" is not a yes.
    EXPECT_EQ(attribute(kept, std::string(r.key) == "numlock" ? "checked" : "selected"),
              std::string(r.key) == "numlock" ? "<none>" : "selected");
    EXPECT_EQ(readBack(editor), r.value);
  }
  // The loop ended with the numlock row, so its check box is still the editor on the page; that
  // row has to stay last. The click turns the unchecked box on and "maybe" gives way to "on".
  HELEMENT box = find("input#editValue");
  ASSERT_EQ(HTMLayoutTestClick(box), HLDOM_OK);
  EXPECT_EQ(readBack(table5_0_7().lookup("numlock")->editor), "on");
}

TEST_F(SpecEditorInEngine, MarkupInAValueSurvivesEveryKind) {
  // The trailing "&amp;" is plain text here. Its ampersand must be escaped again, or the engine
  // would turn it into a bare "&" and the value would come back shorter.
  const u16string value = u16("a\"<b>&c'd&amp;");
  for (const kindCase& c : kindCases()) {
    SCOPED_TRACE(c.key);
    optionEditor* editor = table5_0_7().lookup(c.key)->editor;
    show(editor, value);
    EXPECT_EQ(readBack(editor), utf8(value));
  }
}

TEST_F(SpecEditorInEngine, EveryOptionShowsItsDefaultAndEveryValueWithoutChangingIt) {
  // What an editor left alone reads must not count as a change: the options
  // dialog compares it with the value in effect ignoring case.
  for (versionTable* t : {&table5_0_7(), &table5_0_10()}) {
    for (int i = 0; i < t->count(); ++i) {
      const optionSpec* o = t->item(i);
      // The lambda adds the option's own default to the pool. Its result is bound by the loop and
      // lives until the loop ends.
      for (const u16string& v : [&] {
             std::vector<u16string> values = valuePool();
             values.push_back(text(o->defaultValue));
             return values;
           }()) {
        if (v.find_first_of(u16("\r\n")) != u16string::npos) continue;  // a single-line input has no line ends
        show(o->editor, v);
        u16string back;
        ASSERT_TRUE(read(o->editor, back)) << o->name << "=" << utf8(v);
        // The comparison is true when the texts match, letter case aside, so "OSS" read back as
        // "oss" passes.
        EXPECT_TRUE(strCASEcmp(back.c_str(), v.c_str())) << o->name << "=" << utf8(v) << " reads " << utf8(back);
      }
    }
  }
}

TEST_F(SpecEditorInEngine, AReadOnlyEditorTakesNoInput) {
  for (const kindCase& c : kindCases()) {
    SCOPED_TRACE(c.key);
    optionEditor* editor = table5_0_7().lookup(c.key)->editor;
    show(editor, u16(c.shown), true);
    HELEMENT e = find(c.element);
    ASSERT_NE(e, nullptr);
    uint32_t state = 0;
    ASSERT_EQ(HTMLayoutGetElementState(e, &state), HLDOM_OK);
    const bool textual = c.kind == SPEC_EDITOR_TEXT || c.kind == SPEC_EDITOR_NUMBER;
    // Text and number inputs are marked read-only, whereas lists and the check box are disabled.
    EXPECT_NE(state & (textual ? STATE_READONLY : STATE_DISABLED), 0u);
    if (textual) {
      // The result of typing or clicking is not looked at; the value read back below decides. A
      // list, in contrast, must refuse the choice itself.
      HTMLayoutTestType(e, "9");
    } else if (c.kind == SPEC_EDITOR_YESNO) {
      HTMLayoutTestClick(e);
    } else {
      EXPECT_NE(HTMLayoutTestChoose(e, c.changeTo), HLDOM_OK);
    }
    EXPECT_EQ(readBack(editor), c.readsBack);
  }
}

TEST_F(SpecEditorInEngine, AValueThatDoesNotFitOrAMissingElementGivesNothing) {
  optionEditor* editor = table5_0_7().lookup("domain")->editor;
  show(editor, u16("abc"));
  u16string back;
  // Eight bytes are four units, so "abc" just fits, while "abcd" would need ten bytes.
  EXPECT_TRUE(read(editor, back, 8));  // three units and the terminator
  EXPECT_EQ(utf8(back), "abc");
  show(editor, u16("abcd"));
  EXPECT_FALSE(read(editor, back, 8));
  // Empty and not "<untouched>": the failed read has to write a terminator, so that the caller
  // never sees old contents of its buffer.
  EXPECT_EQ(back, u16string());
  std::vector<unsigned short> out(4, 0);
  EXPECT_FALSE(editor->readValue(out.data(), 8, nullptr));
  EXPECT_FALSE(editor->readValue(nullptr, 8, table_));
  for (const kindCase& c : kindCases()) {
    SCOPED_TRACE(c.key);
    optionEditor* kind = table5_0_7().lookup(c.key)->editor;
    show(kind, u16(c.shown));
    EXPECT_FALSE(read(kind, back, OPTION_EDITOR_VALUE_BYTES, other_));
    EXPECT_EQ(back, u16string());
    // Every readsBack has at least two units, as in "50" and "on", which need six bytes with the
    // terminator, so none of them fits in four.
    EXPECT_FALSE(read(kind, back, 4));  // one unit and the terminator
    EXPECT_EQ(back, u16string());
  }
  // Another kind's editor in the table is not this one's.
  show(table5_0_7().lookup("sound")->editor, u16("on"));
  // Both lists carry the id editValue, but one is a select and the other a widget, so the id alone
  // must not be enough for the video editor to accept the element.
  EXPECT_FALSE(read(table5_0_7().lookup("video")->editor, back));
  EXPECT_EQ(back, u16string());
}

// ---- the virtual table --------------------------------------------------------------------

TEST_F(SpecEditorInEngine, TheVirtualTableHoldsTheFourOperationsInOrder) {
  optionEditor* editor = table5_0_7().lookup("sound_level")->editor;
  // 0: renderEditor
  std::vector<unsigned short> html(OPTION_EDITOR_HTML_BYTES / 2, 0);
  specValue value(u16("4<2").c_str());
  // The editor is passed twice: first to find its virtual table, then as the object the function
  // works on. The order of the slots is fixed, so a virtual function added or moved ahead of these
  // would break this test.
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
  // False means that the event was not handled.
  EXPECT_FALSE(slot<eventSlot>(editor, 3)(editor, &event));
}
