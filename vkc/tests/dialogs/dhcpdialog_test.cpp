// The DHCP options dialog and its value editor over the real main window:
// opened as the DHCP tab opens it, driven inside its own loop, the option
// files read back from disk.
#include "vkc/tests/window/main_fixture.h"
#include "vkc/dialogs/dialogs.h"

#include "vkc/dialogs/dhcpValueEditor.h"
#include "fileChooser.h"
#include "md5.h"
#include "velkorDirs.h"

#include <set>

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

// Counts the calls made through g_restartDHCPService, which SetUp points at recordRestart. SetUp
// puts it back to 0, so a test reads only its own restarts.
int g_restarts = 0;
void recordRestart() { ++g_restarts; }

// The path that the next file choice returns. Left empty, as SetUp leaves it, chooseFile answers
// FALSE, the result a cancelled Windows file dialog gives.
std::wstring g_chosenFile;
BOOL chooseFile(OPENFILENAMEW* request) {
  if (g_chosenFile.empty()) return FALSE;
  wcsncpy(request->lpstrFile, g_chosenFile.c_str(), request->nMaxFile);
  return TRUE;
}

// Hands over the steps before the dialog exists; they run while editDHCPOptions holds its loop. A
// test therefore calls this first, then opens the dialog, and checks what the steps gathered once
// that call returns.
void runGuarded(stepList steps) { runSteps(L"VKCDHCPOptions", std::move(steps)); }

HWND dlg() { return dialogWindow(L"VKCDHCPOptions"); }

// The num attribute holds the plain number, so 6 gives tr[num="6"]. The row's text and the option
// file names pad it to three digits, as in 045 and 006.iplist.
std::string rowOf(uint32_t code) { return "table#dhcp_options tr[num=\"" + std::to_string(code) + "\"]"; }
std::string boxOf(uint32_t code) { return rowOf(code) + " button"; }

// A row click reaches the dialog as a posted event: a step that acts on the
// option it picked waits until the editor shows that option.
when showing(uint32_t code) {
  // The code is captured by value because the predicate runs long after this function has
  // returned.
  return {"the editor showing option " + std::to_string(code), [code] { return g_dhcpOptions.currentCode == code; }};
}

void clickIn(const char* selector) { mainfixture::clickIn(dlg(), selector); }
std::string attributeOf(const char* selector, const char* name) { return attributeIn(dlg(), selector, name); }
// False means enabled or absent alike, so the step that asks also lists the element among its
// selectors.
bool disabledIn(const char* selector) {
  HELEMENT he = inDialog(dlg(), selector);
  return he && htmlayout::dom::element(he).get_state(STATE_DISABLED);
}

// Esc closes without a question and drops unsaved edits, so after kSave it ends the dialog and
// leaves what was saved as it is.
const dialogStep kClose = escapeStep();
const dialogStep kSave{"save", {"button#options_apply"}, [] { clickIn("button#options_apply"); }};

// Builds a record without any check: bytes must fit in value. The length is exactly that of bytes,
// so a text brings its own ending zero, as in std::string("a\0", 2). Values with zero bytes need
// the explicit count too: "\x0a\x00\x00\x01" passed as a plain literal would end after its first
// byte.
dhcpOptionValue option(uint32_t code, uint32_t type, const std::string& bytes, bool automatic = false) {
  dhcpOptionValue r{};
  r.code = code;
  r.type = type;
  std::memcpy(r.value, bytes.data(), bytes.size());
  r.length = static_cast<uint32_t>(bytes.size());
  r.autoValue = automatic ? 1 : 0;
  return r;
}

std::string defaultsFile(const char* name) { return readBytes(g_velkorDirs.dhcp() + wide(name)); }

}  // namespace

class DHCPDialog : public MainWindow {
 protected:
  // The default list, the restart count and the chosen path are globals that outlive a test, so
  // they are reset here, and the defaults folder is emptied. editDHCPOptions takes no terminal,
  // only a mode and a code: the row selected last is what makes kA the terminal being edited.
  void SetUp() override {
    MainWindow::SetUp();
    dhcpDefaultOptions.clear();
    g_restarts = 0;
    g_restartDHCPService = recordRestart;
    g_openFileChooser = chooseFile;
    g_chosenFile.clear();
    deleteFolderTree(g_velkorDirs.dhcp().c_str(), true);
    terminal(kA, "10.0.0.5", "alpha");
    openWindow();
    selectRow(kA);
  }
  // The default list is global, so it is emptied here as well, or the next fixture in the same run
  // would start with this test's options.
  void TearDown() override {
    dhcpDefaultOptions.clear();
    MainWindow::TearDown();
  }
  // Reads from the terminal's own folder, whereas defaultsFile reads the shared one. An absent
  // file comes back as "<missing>", which the reading table compares against.
  std::string file(const char* name) { return terminals.get(macFolder(kA).c_str(), name); }
};

// A new option: one unnumbered row at a time, a number that some option
// has already is marked and kept out, then the typed number and type give
// the option file.
TEST_F(DHCPDialog, NewOptionIsNumberedTypedAndSaved) {
  // The steps fill these by reference while the dialog is open. The checks come after
  // editDHCPOptions returns, when the window is gone and can no longer be asked.
  std::string title, applyText, markForThree, rowsAfterSecondAdd, renumbered;
  runGuarded({{"read the title, add an option",
               {"button#options_apply", "button#options_add"},
               [&] {
                 wchar_t text[128];
                 GetWindowTextW(dlg(), text, 128);
                 title = wstringToUtf8(wide(std::wstring(text)));
                 applyText = htmlayout::dom::element(inDialog(dlg(), "button#options_apply")).text();
                 clickIn("button#options_add");
               }},
              {"add again, number and type the new option",
               {"table#dhcp_options tr[num=\"999\"]", "input#option_num", "select#option_type"},
               [&] {
                 // 999 is the number a new row carries until one is typed. With that row still
                 // there, a second click on add must leave the count at 1.
                 clickIn("button#options_add");
                 rowsAfterSecondAdd = std::to_string(
                     htmlayout::dom::element(inDialog(dlg(), "table#dhcp_options")).find_all("tr[num=\"999\"]").size());
                 // The mark is read between the two numbers: 3 is taken and sets the class to
                 // "error", then 45 is free and renames the same row, which is then found as
                 // tr[num="45"].
                 typeInto(dlg(), "input#option_num", "3");
                 markForThree = attributeOf("input#option_num", "class");
                 typeInto(dlg(), "input#option_num", "45");
                 renumbered = htmlayout::dom::element(inDialog(dlg(), "tr[num=\"45\"] span")).text();
                 HTMLayoutTestChoose(inDialog(dlg(), "select#option_type"), "Байт");
               }},
              {"type 7, save",
               {"input#u8_editValue", "button#options_apply"},
               [&] {
                 // Typing waits for a step of its own, because the byte field belongs to the type
                 // chosen in the step before.
                 typeInto(dlg(), "input#u8_editValue", "7");
                 clickIn("button#options_apply");
               }},
              kClose});
  // Code 0 asks for no particular option. The result is true because of the save, although Esc
  // closes the dialog: Esc with nothing saved gives false in EscapeDiscardsAndCloseAsks.
  EXPECT_TRUE(editDHCPOptions(true, 0));
  EXPECT_EQ(title, "DHCP параметры терминала 00:1A:2B:3C:4D:01");
  EXPECT_EQ(applyText, "Сохранить");
  EXPECT_EQ(rowsAfterSecondAdd, "1");
  EXPECT_EQ(markForThree, "error") << "option 3 is built in";
  EXPECT_EQ(renumbered, "045");
  EXPECT_EQ(file("045.u8"), "7");
  ASSERT_NE(findDHCPOption(record(kA)->dhcpOptions, 45), nullptr) << "the record was read back";
  EXPECT_EQ(findDHCPOption(record(kA)->dhcpOptions, 45)->type, uint32_t(DHCP_TYPE_U8));
  EXPECT_EQ(boxTexts(), "");
}

// What the editor's fields read as: each case opens the option, types, saves.
TEST_F(DHCPDialog, ReadingTable) {
  // The two lengths sit on either side of the limit. A stored text counts its ending zero, so 62
  // characters make 63 bytes and are accepted, while 63 characters make 64 and are refused.
  const std::string s62(62, 'x'), s63(63, 'y');
  std::string fifteen;
  // The expected file text has a line break between addresses and none after the last. Fifteen
  // addresses of 4 bytes make 60 bytes, the longest list that is accepted.
  for (int i = 1; i <= 15; ++i) fifteen += std::string(i > 1 ? "\r\n" : "") + "10.0.0." + std::to_string(i);
  // One row per reading. Each runs in a fresh opening of the dialog with its own records, but the
  // files on disk stay from one row to the next.
  struct readingCase {
    const char* what;
    dhcpOptionValue own;         // the terminal's record of the option (code 0: none)
    dhcpOptionValue byDefault;   // the default record (code 0: none)
    uint32_t code;
    std::function<void()> edit;  // in the dialog
    const char* fileName;
    std::string file;            // "<missing>" when no file; ignored when the value is wrong
    bool wrong;
    bool checkFirst = false;     // the option has no value: its row's checkbox is checked first
  } cases[] = {
      {"byte 255", option(200, DHCP_TYPE_U8, "\x01"), {}, 200, [] { typeInto(dlg(), "input#u8_editValue", "255"); },
       "200.u8", "255", false},
      {"byte 256", option(200, DHCP_TYPE_U8, "\x01"), {}, 200, [] { typeInto(dlg(), "input#u8_editValue", "256"); },
       "200.u8", "", true},
      {"byte 0 is no value", option(200, DHCP_TYPE_U8, "\x01"), {}, 200,
       [] { typeInto(dlg(), "input#u8_editValue", "0"); }, "200.u8", "<missing>", false},
      {"word 65535 for option 26", {}, {}, 26,
       [] { typeInto(dlg(), "input#u16_editValue", "65535"); },
       "026.u16", "65535", false, true},
      {"word 65536", option(26, DHCP_TYPE_U16, std::string("\x05\xdc", 2)), {}, 26,
       [] { typeInto(dlg(), "input#u16_editValue", "65536"); }, "026.u16", "", true},
      {"a long above the reader's range", option(201, DHCP_TYPE_U32, std::string("\0\0\0\1", 4)), {}, 201,
       [] { typeInto(dlg(), "input#u32_editValue", "4000000000"); }, "201.u32", "", true},
      {"string of 62", option(202, DHCP_TYPE_STRING, std::string("a\0", 2)), {}, 202,
       [&] { typeInto(dlg(), "input#str_editValue", s62.c_str()); }, "202.str", s62, false},
      {"string of 63 is refused, never emptied", option(202, DHCP_TYPE_STRING, std::string("a\0", 2)), {}, 202,
       [&] { typeInto(dlg(), "input#str_editValue", s63.c_str()); }, "202.str", "", true},
      {"a text with markup characters comes back whole", option(202, DHCP_TYPE_STRING, std::string("a\"<b>&x\0", 8)), {},
       202, [] {}, "202.str", "a\"<b>&x", false},
      {"15 addresses", {}, {}, 6,
       [] {
         for (int i = 1; i <= 15; ++i) {
           typeInto(dlg(), "input#ip_editValue", ("10.0.0." + std::to_string(i)).c_str());
           clickIn("button#add_ip");
         }
       },
       "006.iplist", fifteen, false, true},
      {"a 16th address", option(6, DHCP_TYPE_IPLIST, std::string("\x0a\x00\x00\x01", 4)), {}, 6,
       [] {
         for (int i = 2; i <= 16; ++i) {
           typeInto(dlg(), "input#ip_editValue", ("10.0.0." + std::to_string(i)).c_str());
           clickIn("button#add_ip");
         }
       },
       "006.iplist", "", true},
      {"hex with a one-digit last byte", option(203, DHCP_TYPE_BINARY, "\x10"), {}, 203,
       [] { htmlayout::dom::element(inDialog(dlg(), "plaintext#bin_editValue")).set_value(u"01 ab 3"); }, "203.bin",
       "\x01\xab\x03", false},
      {"hex stops at a word that is no number", option(203, DHCP_TYPE_BINARY, "\x10"), {}, 203,
       [] { htmlayout::dom::element(inDialog(dlg(), "plaintext#bin_editValue")).set_value(u"01 zz 03"); }, "203.bin",
       "\x01", false},
      {"bAuto stores the option as automatic", option(3, DHCP_TYPE_IP, std::string("\x0a\x00\x00\x01", 4)), {}, 3,
       [] { clickIn("button#bAuto"); }, "003.ip", "[auto]", false},
      {"another type replaces the record", option(204, DHCP_TYPE_STRING, ""), option(204, DHCP_TYPE_U8, "\x09"), 204,
       [] { typeInto(dlg(), "input#u8_editValue", "7"); }, "204.u8", "7", false},
  };
  for (const readingCase& c : cases) {
    SCOPED_TRACE(c.what);
    terminalRecord* r = record(kA);
    // Both lists are emptied before the case's records go in, so that an option left by an earlier
    // case can't supply the value.
    r->dhcpOptions.clear();
    if (c.own.code) r->dhcpOptions.push_back(c.own);
    dhcpDefaultOptions.clear();
    if (c.byDefault.code) dhcpDefaultOptions.push_back(c.byDefault);
    g_boxes.clear();
    // A refused case must leave the file as the case before it did. "byte 256" follows "byte 255",
    // so 255 must still be there; "a 16th address" must leave the fifteen. Keep such pairs in this
    // order, or the check compares one missing file with another.
    const std::string before = file(c.fileName);
    stepList steps;
    // An option without a value has its editor disabled until its row is checked, so this step has
    // to come before the typing.
    if (c.checkFirst)
      steps.push_back({"check the row's box", {boxOf(c.code)}, [&] { clickIn(boxOf(c.code).c_str()); }});
    // The steps refer to c instead of copying it. That holds because editDHCPOptions runs them all
    // within this same pass of the loop.
    steps.push_back({"edit", {"table#dhcp_option_editor"}, showing(c.code), [&] { c.edit(); }});
    steps.push_back(kSave);
    steps.push_back(kClose);
    runGuarded(steps);
    editDHCPOptions(true, c.code);
    if (c.wrong) {
      // Exactly one box is expected: the refusal of the save. The Esc that follows must add no
      // question, though the wrong value is still in the editor.
      EXPECT_EQ(boxTexts(), "[Ошибка] Указано неверное значение\n");
      EXPECT_EQ(file(c.fileName), before) << "nothing was written";
    } else {
      EXPECT_EQ(boxTexts(), "");
      EXPECT_EQ(file(c.fileName), c.file);
    }
  }
}

// Option 18: the typed password shows the verifier that the terminal checks
// with, and only the verifier is stored.
TEST_F(DHCPDialog, SetupPasswordShowsTheSharedVerifier) {
  std::string shown, passwordDisabled;
  // The click and the typing are separate steps, since the password field is enabled only once the
  // checked row has reached the editor.
  runGuarded({{"check row 18's box", {boxOf(18)}, [&] { clickIn(boxOf(18).c_str()); }},
              {"type the password, save",
               {"input#pass_editValue", "input#str_editValue", "button#options_apply"},
               [&] {
                 passwordDisabled = disabledIn("input#pass_editValue") ? "disabled" : "enabled";
                 typeInto(dlg(), "input#pass_editValue", "velkor");
                 // Read before the save, so this is what the dialog works out while the password
                 // is typed, not something loaded back from the file.
                 shown = dialogValue(dlg(), "input#str_editValue");
                 clickIn("button#options_apply");
               }},
              kClose});
  EXPECT_TRUE(editDHCPOptions(true, 18));
  // Room for 32 characters and the ending zero. The stored record's length of 33 counts that zero;
  // the file holds the 32 characters alone.
  char verifier[33];
  setupPasswordVerifier("velkor", verifier);
  EXPECT_EQ(passwordDisabled, "enabled") << "checking the row enables the editor";
  EXPECT_EQ(shown, verifier);
  EXPECT_EQ(file("018.str"), verifier);
  // The same bytes the terminal's setup entry is tested against.
  EXPECT_EQ(file("018.str"), readBytes(goldenPath("DHCP\\018.str")));
  const dhcpOptionValue* stored = findDHCPOption(record(kA)->dhcpOptions, 18);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->length, 33u);
  EXPECT_EQ(boxTexts(), "");
}

// The binary chooser reads no more than a value holds: a file of 64 bytes
// is refused, a short one shows its bytes.
TEST_F(DHCPDialog, BinaryChooserRefusesLongFiles) {
  const wideString shortFile = g_velkorDirs.data() + wide("short.bin"), longFile = g_velkorDirs.data() + wide("long.bin");
  ASSERT_TRUE(writeBytes(shortFile, "\x01\x02\xff"));
  ASSERT_TRUE(writeBytes(longFile, std::string(64, 'z')));
  // The starting value 0x10 is there to be recognised: after the refused file the editor must
  // still show "10", neither emptied nor partly filled.
  record(kA)->dhcpOptions = {option(203, DHCP_TYPE_BINARY, "\x10")};
  std::string afterLong, afterShort, boxesLong;
  runGuarded({{"choose the long file, then the short one, save",
               {"button#binarySelect", "plaintext#bin_editValue", "button#options_apply"},
               [&] {
                 // chooseFile reads the path at the moment of the click, so it is set anew before
                 // each one.
                 g_chosenFile = fixture::win(longFile);
                 clickIn("button#binarySelect");
                 afterLong = dialogValue(dlg(), "plaintext#bin_editValue");
                 // The boxes are copied before the second choice, which ties the error to the long
                 // file. An error for the short file would not show up here.
                 boxesLong = boxTexts();
                 g_chosenFile = fixture::win(shortFile);
                 clickIn("button#binarySelect");
                 afterShort = dialogValue(dlg(), "plaintext#bin_editValue");
                 clickIn("button#options_apply");
               }},
              kClose});
  EXPECT_TRUE(editDHCPOptions(true, 203));
  EXPECT_EQ(boxesLong, "[Ошибка] Указано неверное значение\n");
  EXPECT_EQ(afterLong, "10");
  EXPECT_EQ(afterShort, "01 02 ff");
  EXPECT_EQ(file("203.bin"), "\x01\x02\xff");
}

// Defaults: the files of the DHCP folder, and the DHCP service restarted
// only after a save that changed something.
TEST_F(DHCPDialog, DefaultsSaveRestartsOnlyAfterChanges) {
  // The options are put in memory only, and SetUp has emptied the folder. Finding 066.str at the
  // end shows that saving also writes options nobody edited.
  dhcpDefaultOptions = {option(6, DHCP_TYPE_IPLIST, std::string("\x0a\x00\x00\x01", 4)), option(66, DHCP_TYPE_STRING, std::string("tftp\0", 5))};
  std::string title, applyText, firstRow;
  // Starts at -1 so that a step that never ran can't pass for "no restarts".
  int restartsAfterPlainSave = -1;
  runGuarded({{"read the title, save, pick option 6",
               {"button#options_apply", rowOf(6)},
               [&] {
                 wchar_t text[128];
                 GetWindowTextW(dlg(), text, 128);
                 title = wstringToUtf8(wide(std::wstring(text)));
                 applyText = htmlayout::dom::element(inDialog(dlg(), "button#options_apply")).text();
                 // Read before any row is clicked, to see which option the dialog picks by itself
                 // when it is opened with code 0.
                 firstRow = std::to_string(g_dhcpOptions.currentCode);
                 clickIn("button#options_apply");
                 // Taken between the two saves. With 0 here and 1 in all at the end, the only
                 // restart belongs to the save that followed the added address.
                 restartsAfterPlainSave = g_restarts;
                 clickIn(rowOf(6).c_str());
               }},
              {"add an address, save",
               {"input#ip_editValue", "button#add_ip", "button#options_apply"},
               showing(6),
               [&] {
                 typeInto(dlg(), "input#ip_editValue", "10.0.0.2");
                 clickIn("button#add_ip");
                 clickIn("button#options_apply");
               }},
              kClose});
  EXPECT_TRUE(editDHCPOptions(false, 0));
  EXPECT_EQ(title, "DHCP параметры по умолчанию");
  EXPECT_EQ(applyText, "Сохранить и перезапустить VKDHCP");
  EXPECT_EQ(firstRow, "3") << "the first row is shown";
  EXPECT_EQ(restartsAfterPlainSave, 0);
  EXPECT_EQ(g_restarts, 1);
  EXPECT_EQ(defaultsFile("006.iplist"), "10.0.0.1\r\n10.0.0.2");
  EXPECT_EQ(defaultsFile("066.str"), "tftp");
  ASSERT_NE(findDHCPOption(dhcpDefaultOptions, 6), nullptr);
  // Two addresses of 4 bytes each: the list in memory has grown from 4 bytes to 8, along with the
  // file.
  EXPECT_EQ(findDHCPOption(dhcpDefaultOptions, 6)->length, 8u) << "the default list was read back";
  EXPECT_EQ(boxTexts(), "");
}

// Esc drops the edits without a question; the close button asks, No drops
// them too, Yes saves.
TEST_F(DHCPDialog, EscapeDiscardsAndCloseAsks) {
  record(kA)->dhcpOptions = {option(200, DHCP_TYPE_U8, "\x01")};
  // The value 1 goes to disk first, so that "not saved" means a file still holding 1, and a dialog
  // that wrongly saved would leave 42.
  ASSERT_TRUE(saveTerminalDHCPOptions(record(kA)));
  struct closing {
    const char* how;
    std::deque<int> answers;
    const char* boxes;
    const char* file;
    // What editDHCPOptions returns. It doesn't tell whether anything was saved: closing with No
    // gives true, as Yes does, and only Esc gives false.
    bool result;
  } closings[] = {
      {"Esc", {}, "", "1", false},
      {"close, No", {IDNO}, "[Внимание] Сохранить изменения?\n", "1", true},
      {"close, Yes", {IDYES}, "[Внимание] Сохранить изменения?\n", "42", true},
  };
  // The order matters: all three share one file, and "close, Yes" comes last because it turns the
  // 1 that the others expect into 42.
  for (const closing& c : closings) {
    SCOPED_TRACE(c.how);
    g_boxes.clear();
    g_answers = c.answers;
    // Only the Esc case has no answer queued, since it asks no question; that alone tells the two
    // ways of closing apart.
    const bool escape = c.answers.empty();
    runGuarded({{"type 42, pick option 3",
                 {"input#u8_editValue", rowOf(3)},
                 [&] {
                   typeInto(dlg(), "input#u8_editValue", "42");
                   // Moving to option 3 takes the typed 42 out of the editor before the dialog
                   // closes. The Yes case then shows that an edit of an option no longer on view
                   // is still kept and saved.
                   clickIn(rowOf(3).c_str());
                 }},
                {c.how, {}, showing(3), [&] {
                   // WM_CLOSE is posted, not sent, so the step returns first and the dialog's own
                   // loop then handles the closing and its question.
                   if (escape)
                     HTMLayoutTestKey(dlg(), VK_ESCAPE, 0);
                   else
                     PostMessageW(dlg(), WM_CLOSE, 0, 0);
                 }}});
    EXPECT_EQ(editDHCPOptions(true, 200), c.result);
    EXPECT_EQ(boxTexts(), c.boxes);
    EXPECT_EQ(file("200.u8"), c.file);
  }
}

// The dialog in both modes, saved beside the test for a person to look at:
// the address list and the password form of a terminal, a binary default.
TEST_F(DHCPDialog, Screenshots) {
  record(kA)->dhcpOptions = {option(6, DHCP_TYPE_IPLIST, std::string("\x0a\x00\x00\x01\x0a\x00\x00\x02", 8)),
                             option(18, DHCP_TYPE_STRING, std::string(33, 'a').substr(0, 32) + std::string(1, '\0'))};
  dhcpDefaultOptions = {option(203, DHCP_TYPE_BINARY, "\x01\x02\x03\xfe")};
  // The option list and its names, the editor and the buttons below.
  const std::vector<std::string> common = {"table#dhcp_options", "table#dhcp_options span", "table#dhcp_option_editor",
                                           "button#options_add", "button#options_apply",
                                           "button#options_restore"};
  // Each shot opens directly on its option through code, so no step has to pick a row.
  // typePassword is null where nothing is typed.
  struct shot {
    const char* name;
    bool terminalMode;
    uint32_t code;
    const char* typePassword;
    std::vector<std::string> controls;  // besides the common ones
  } shots[] = {
      {"dhcp_options_terminal_list", true, 6, nullptr,
       {"input#ip_editValue", "button#add_ip", "widget#ip_list", "button#remove_ip", "button#up_ip", "button#down_ip",
        "button#bAuto", "i#resultSource", "button#options_cancel"}},
      {"dhcp_options_terminal_password", true, 18, "velkor",
       {"input#pass_editValue", "input#str_editValue", "i#resultSource", "button#options_cancel"}},
      {"dhcp_options_defaults_binary", false, 203, nullptr,
       {"plaintext#bin_editValue", "button#binarySelect", "button#options_cancel"}},
  };
  for (const shot& s : shots) {
    SCOPED_TRACE(s.name);
    // Zero makes a shot that was never taken fail: faults would be empty then, but the check for
    // more than 3 colours would not hold.
    int colours = 0;
    std::vector<std::string> faults;
    std::vector<std::string> controls = common;
    controls.insert(controls.end(), s.controls.begin(), s.controls.end());
    runGuarded({{"type the password, redraw", controls,
                 [&] {
                   if (s.typePassword) typeInto(dlg(), "input#pass_editValue", s.typePassword);
                   // RDW_UPDATENOW paints before the call returns, child windows included, so the
                   // next step captures the typed password and its verifier already drawn.
                   RedrawWindow(dlg(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                 }},
                {"take the shot", controls,
                 [&] {
                   const screen::ControlsShot shot = screen::shotWithControls(dlg(), controls);
                   colours = shot.colours;
                   faults = shot.faults;
                   EXPECT_TRUE(screen::save(shot.image, s.name));
                 }},
                kClose});
    editDHCPOptions(s.terminalMode, s.code);
    EXPECT_GT(colours, 3) << "the dialog was drawn";
    EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  }
}

// The options of the table typed as a user types them, one opening each:
// every file written holds the bytes of its golden, the copy that the
// terminal's DHCP client is tested against end to end (termlib's tests).
// Each save keeps the files of the options saved before it.
TEST_F(DHCPDialog, TypedOptionsWriteTheGoldenFiles) {
  // Each case gives only the typing. The loop checks the row, waits for the editor, saves and
  // closes in the same way for all of them.
  struct typed {
    uint32_t code;
    std::function<void()> type;
    const char* file;
  } cases[] = {
      {3, [] { typeInto(dlg(), "input#ip_editValue", "10.9.0.1"); }, "003.ip"},
      {6,
       [] {
         for (const char* address : {"10.9.0.2", "10.9.0.3"}) {
           typeInto(dlg(), "input#ip_editValue", address);
           clickIn("button#add_ip");
         }
       },
       "006.iplist"},
      {12, [] { typeInto(dlg(), "input#str_editValue", "velkor-t1"); }, "012.str"},
      {26, [] { typeInto(dlg(), "input#u16_editValue", "1400"); }, "026.u16"},
      {66, [] { typeInto(dlg(), "input#str_editValue", "10.9.0.7"); }, "066.str"},
      {67, [] { typeInto(dlg(), "input#str_editValue", "vk/5.0.7/velkor.pxe"); }, "067.str"},
  };
  // Cleared once, before the loop and not inside it: the options pile up, so the opening for 67
  // already carries the five saved before it.
  record(kA)->dhcpOptions.clear();
  for (const typed& c : cases) {
    SCOPED_TRACE(c.file);
    g_boxes.clear();
    runGuarded({{"check the row's box", {boxOf(c.code)}, [&] { clickIn(boxOf(c.code).c_str()); }},
                {"type the value", {"table#dhcp_option_editor"}, showing(c.code), [&] { c.type(); }},
                kSave,
                kClose});
    EXPECT_TRUE(editDHCPOptions(true, c.code));
    EXPECT_EQ(boxTexts(), "");
  }
  // The files are compared only after the last save. A comparison inside the first loop would miss
  // a later save that removed or changed an earlier option's file.
  for (const typed& c : cases) {
    const std::string expected = readBytes(goldenPath(("DHCP\\" + std::string(c.file)).c_str()));
    // An empty golden stops the test here, so that a file is never compared with nothing.
    ASSERT_FALSE(expected.empty()) << "no golden DHCP\\" << c.file;
    EXPECT_EQ(file(c.file), expected) << c.file;
  }
}
