// The layout of the dialogs as a person sees it, over the real main window,
// each in every mode it has, read back from the screen: the DHCP options
// dialog for a terminal and for the defaults (each with the editors of a
// few kinds of option), the add and the find dialogs.  Their controls lie
// inside the window, none over another, and no text is cut (lists, views
// and edits scroll: their rows may be cut at their edges); the page never
// scrolls.  The options grid's check boxes line up with their names; the
// add dialog's labels keep a gap before their fields and its ARP command
// is drawn as the other commands are.  The run leaves its screenshots
// beside the test (dialog_layout_*.png).
#include "vkc/tests/window/main_fixture.h"
#include "vkc/dialogs/dialogs.h"

#include <cstdlib>
#include <cstring>

#include "vkc/dialogs/dhcpValueEditor.h"
#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

dhcpOptionValue option(uint32_t code, uint32_t type, const std::string& bytes) {
  dhcpOptionValue r{};
  r.code = code;
  r.type = type;
  std::memcpy(r.value, bytes.data(), bytes.size());
  r.length = static_cast<uint32_t>(bytes.size());
  return r;
}

RECT boxIn(HWND dialog, const char* selector, uint32_t area = BORDER_BOX) {
  RECT r{};
  HTMLayoutGetElementLocation(inDialog(dialog, selector), reinterpret_cast<HL_RECT*>(&r), area | VIEW_RELATIVE);
  return r;
}

// The faults of the dialog as shown: the controls and the scrolling lists
// together, the lists' rows cut at their edges allowed.
std::string faultsOf(HWND dialog, const screen::Image& image, const std::vector<std::string>& controls,
                     const std::vector<std::string>& lists) {
  std::vector<std::string> all = controls;
  all.insert(all.end(), lists.begin(), lists.end());
  return screen::faultText(screen::geometryFaults(dialog, image, all, {.scrolling = lists}));
}

screen::Image shotOf(HWND dialog, const std::string& name) {
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const screen::Image image = screen::capture(dialog);
  EXPECT_TRUE(screen::save(image, "dialog_layout_" + name)) << name;
  return image;
}

// Where a check box's mark is drawn in its row (its frame's rows, in the
// image): the rows of the unchecked frame's colour in the box's columns.
std::pair<int, int> markRows(const screen::Image& image, const RECT& box, const RECT& row) {
  int top = -1, bottom = -1;
  for (int y = row.top; y < row.bottom; ++y)
    for (int x = box.left; x < box.left + 18; ++x)
      if (image.at(x, y) == RGB(0x33, 0x33, 0x33)) {
        if (top < 0) top = y;
        bottom = y + 1;
      }
  return {top, bottom};
}

}  // namespace

class DialogLayout : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    dhcpDefaultOptions.clear();
    g_restartDHCPService = [] {};
    terminal(kA, "10.0.0.5", "alpha");
    openWindow();
    selectRow(kA);
  }
  void TearDown() override {
    dhcpDefaultOptions.clear();
    MainWindow::TearDown();
  }
};

// ---- the DHCP options dialog -------------------------------------------------------------------------

TEST_F(DialogLayout, TheDHCPOptionsDialogShowsItsCommandsAndLinesUpItsGridInEachMode) {
  record(kA)->dhcpOptions = {option(6, DHCP_TYPE_IPLIST, std::string("\x0a\x00\x00\x01\x0a\x00\x00\x02", 8)),
                             option(18, DHCP_TYPE_STRING, std::string(32, 'a') + std::string(1, '\0'))};
  dhcpDefaultOptions = {option(203, DHCP_TYPE_BINARY, "\x01\x02\x03\xfe"),
                        option(12, DHCP_TYPE_STRING, std::string("office-host") + std::string(1, '\0'))};
  const std::vector<std::string> commands = {"button#options_add", "button#options_apply", "button#options_restore",
                                             "button#options_cancel"};
  const struct shot {
    const char* name;
    bool terminalMode;
    uint32_t code;
    std::vector<std::string> controls, lists;
  } shots[] = {
      {"terminal_list", true, 6,
       {"button#add_ip", "button#remove_ip", "button#up_ip", "button#down_ip", "i#resultSource"},
       {"input#ip_editValue", "widget#ip_list"}},
      {"terminal_password", true, 18, {"i#resultSource"}, {"input#pass_editValue", "input#str_editValue"}},
      {"defaults_binary", false, 203, {"button#binarySelect"}, {"plaintext#bin_editValue"}},
      {"defaults_string", false, 12, {}, {"input#str_editValue"}},
  };
  for (const shot& s : shots) {
    SCOPED_TRACE(s.name);
    std::string faults = "<not run>", checks;
    std::vector<std::string> shown = commands;
    shown.insert(shown.end(), s.controls.begin(), s.controls.end());
    shown.insert(shown.end(), s.lists.begin(), s.lists.end());
    runSteps(
        L"VKCDHCPOptions",
        {{"take the shot", shown,
          [&] {
            HWND d = dialogWindow(L"VKCDHCPOptions");
            const screen::Image image = shotOf(d, std::string("dhcp_") + s.name);
            std::vector<std::string> controls = commands;
            controls.insert(controls.end(), s.controls.begin(), s.controls.end());
            std::vector<std::string> lists = s.lists;
            // The page itself: inside the window, so that it never
            // scrolls.
            lists.insert(lists.end(), {"body", "table#dhcp_options", "table#dhcp_option_editor"});
            faults = faultsOf(d, image, controls, lists);
            // Each row's check box beside its name, its mark centred on
            // the name's line (a row that is not the current one).
            checks.clear();
            int rows = 0;
            for (const htmlayout::dom::element& row :
                 htmlayout::dom::element(inDialog(d, "table#dhcp_options")).find_all("tr")) {
              if (row.get_state(STATE_CURRENT)) continue;
              const HL_RECT box = row.find_first("button[type=checkbox]").get_location(VIEW_RELATIVE | BORDER_BOX);
              const HL_RECT name = row.find_first("span").get_location(VIEW_RELATIVE | BORDER_BOX);
              const HL_RECT line = row.get_location(VIEW_RELATIVE | BORDER_BOX);
              const RECT b{box.left, box.top, box.right, box.bottom}, n{name.left, name.top, name.right, name.bottom};
              const auto [top, bottom] = markRows(image, b, RECT{line.left, line.top, line.right, line.bottom});
              const std::string what = "row " + row.attribute("num") + ": ";
              if (b.bottom - b.top < 13) checks += what + "the box is lower than its mark\n";
              if (top < 0)
                checks += what + "no mark drawn in its row\n";
              else if (std::abs((top + bottom) - (n.top + n.bottom)) > 3)
                checks += what + "the mark (" + std::to_string(top) + "-" + std::to_string(bottom) +
                          ") is not beside its name (" + std::to_string(n.top) + "-" + std::to_string(n.bottom) + ")\n";
              ++rows;
            }
            if (rows == 0) checks += "no row to look at\n";
          }},
         escapeStep()});
    editDHCPOptions(s.terminalMode, s.code);
    EXPECT_EQ(dialogWindow(L"VKCDHCPOptions"), nullptr);
    EXPECT_EQ(faults, "");
    EXPECT_EQ(checks, "");
  }
}

// ---- the add and find dialogs ------------------------------------------------------------------------

TEST_F(DialogLayout, TheAddAndFindDialogsKeepTheirLabelsApartFromTheirFields) {
  const struct shot {
    const char* name;
    const wchar_t* dialogClass;
    const char* command;
    std::vector<const char*> fields;
    std::vector<std::string> buttons;
  } shots[] = {
      {"add", L"VKCenterAddTerminal", "button#add_terminal",
       {"MACValue", "IPValue", "hostValue", "commentValue", "options_version"},
       {"div#addARP", "button#addTerminal_ok", "button#addTerminal_cancel"}},
      {"find", L"VKCenterFindTerminal", "button#find_terminal", {"MACValue", "IPValue", "hostValue"},
       {"button#findTerminal_ok", "button#findTerminal_cancel"}},
  };
  for (const shot& s : shots) {
    SCOPED_TRACE(s.name);
    std::string faults = "<not run>", gaps;
    COLORREF arpEdge = 0, arpFill = 0, saveEdge = 1, saveFill = 1;
    std::vector<std::string> shown = s.buttons;
    for (const char* f : s.fields) shown.insert(shown.end(), {std::string("b#") + f + "_label", std::string("#") + f});
    runSteps(s.dialogClass,
             {{"type, take the shot", shown,
               [&] {
                 HWND d = dialogWindow(s.dialogClass);
                 typeInto(d, "input#hostValue", "alpha");
                 if (std::string(s.name) == "add") typeInto(d, "input#commentValue", "desk 4");
                 const screen::Image image = shotOf(d, s.name);
                 std::vector<std::string> controls = s.buttons, lists = {"body"};
                 for (const char* f : s.fields) {
                   controls.push_back(std::string("b#") + f + "_label");
                   // an edit scrolls its text; a select shows its choice whole
                   (std::string(f) == "options_version" ? controls : lists).push_back(std::string("#") + f);
                 }
                 faults = faultsOf(d, image, controls, lists);
                 // A gap between each label's text and its field.
                 gaps.clear();
                 for (const char* f : s.fields) {
                   const RECT label = boxIn(d, (std::string("b#") + f + "_label").c_str(), CONTENT_BOX);
                   HELEMENT labelElement = inDialog(d, (std::string("b#") + f + "_label").c_str());
                   const std::u16string text = htmlayout::utf16(htmlayout::dom::element(labelElement).text());
                   const RECT field = boxIn(d, (std::string("#") + f).c_str());
                   // the text's right end: the label's content start and the text's width in its font
                   HDC dc = GetDC(d);
                   HFONT font =
                       CreateFontW(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
                   HGDIOBJ old = SelectObject(dc, font);
                   SIZE size{};
                   GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()),
                                         static_cast<int>(text.size()), &size);
                   SelectObject(dc, old);
                   DeleteObject(font);
                   ReleaseDC(d, dc);
                   if (label.left + size.cx + 4 > field.left)
                     gaps += std::string(f) + ": the label's text ends at " + std::to_string(label.left + size.cx) +
                             ", its field begins at " + std::to_string(field.left) + "\n";
                 }
                 // The ARP command drawn as the Save command: its edge and its
                 // ground in the same colours.
                 if (std::string(s.name) == "add") {
                   const RECT arp = boxIn(d, "div#addARP"), save = boxIn(d, "button#addTerminal_ok");
                   arpEdge = image.at(arp.left, (arp.top + arp.bottom) / 2);
                   arpFill = image.at(arp.left + 2, (arp.top + arp.bottom) / 2);
                   saveEdge = image.at(save.left, (save.top + save.bottom) / 2);
                   saveFill = image.at(save.left + 2, (save.top + save.bottom) / 2);
                 }
               }},
              escapeStep()});
    click(s.command);
    EXPECT_EQ(dialogWindow(s.dialogClass), nullptr);
    EXPECT_EQ(faults, "");
    EXPECT_EQ(gaps, "");
    if (std::string(s.name) == "add") {
      EXPECT_EQ(arpEdge, saveEdge) << "the ARP command's edge";
      EXPECT_EQ(arpFill, saveFill) << "the ARP command's ground";
    }
  }
}
