// The log view under Wine: a window of the HTML engine holding a page with
// the view and its scroll bar, as the logs tab has them.  What the view draws
// is read back from the screen; the scroll bar is driven by the engine's own
// mouse handling and by each scroll code; saving goes through the chooser
// and box seams to real files in a fixture Logs folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errorBox.h"
#include "fileChooser.h"
#include "vkc/links/logDispatch.h"
#include "vkc/page/logView.h"
#include "htmlayout/tests/screen_shot.h"
#include "vkc/store/terminalList.h"
#include "win_fixture.h"

namespace {

// shot() compares pixels with this colour exactly: whatever differs from it counts as text.
constexpr COLORREF kBackground = RGB(212, 208, 200);

// ---- the host window ----------------------------------------------------------------------

HWND g_host = nullptr;

// The engine asks through HLN_CREATE_CONTROL for the window of a widget element. The request goes
// to createLogViewControl whatever the widget's type, so the choice between a logview and another
// widget is made there and not here. Other notifications get 0.
UINT CALLBACK hostCallback(HL_NMHDR* notification, LPVOID) {
  if (notification->code == HLN_CREATE_CONTROL)
    return createLogViewControl(reinterpret_cast<HL_NM_CREATE_CONTROL*>(notification));
  return 0;
}

// As the main window routes them: every scroll event to the view.
HL_BOOL HLCALL windowHandler(void*, HELEMENT, uint32_t group, void* params) {
  if (group == HANDLE_SCROLL) return onLogViewScroll(*static_cast<HL_SCROLL_PARAMS*>(params));
  return 0;
}

// The engine sees each message first and says through handled whether it took it; the rest falls
// through to DefWindowProcW.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (screen::foreignPointer(msg)) return 0;  // the view takes the pointer from the test alone
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  if (msg == WM_CREATE) {
    // Both hooks must stand before loadPage() runs: loading a page is what makes the engine ask
    // hostCallback for the view, and the bar's events reach the view through windowHandler alone.
    HTMLayoutSetCallback(hwnd, reinterpret_cast<HL_HOST_CALLBACK>(hostCallback), nullptr);
    HTMLayoutWindowAttachEventHandler(hwnd, windowHandler, nullptr, HANDLE_SCROLL);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump() {
  // Handling a message can give the engine new work, and the engine's work can post new messages,
  // so one pass of each would not be enough.
  for (int round = 0; round < 3; ++round) {
    HTMLayoutTestPump(g_host);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The paint is forced now, as shot() reads the screen and the tests read g_visibleLines right
  // after a pump. The view is null after loadPage(false).
  if (g_logViewWindow) UpdateWindow(g_logViewWindow);
}

// The row height of the view's font on this display.
int rowHeight() {
  HDC dc = GetDC(nullptr);
  LOGFONTW font{};
  // A negative height asks for the character height without the internal leading: 10 points at 96
  // dpi give -13. Face, size and charset must stay those of the view's font, or the page is no
  // longer kRows rows high and the row counts fail.
  font.lfHeight = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
  font.lfCharSet = RUSSIAN_CHARSET;
  font.lfPitchAndFamily = FF_MODERN;
  lstrcpyW(font.lfFaceName, L"Consolas");
  HFONT made = CreateFontIndirectW(&font);
  HGDIOBJ old = SelectObject(dc, made);
  SIZE size{};
  GetTextExtentPoint32W(dc, L"1", 1, &size);
  // The old font goes back in first, because a font still selected into a device context must not
  // be deleted.
  SelectObject(dc, old);
  DeleteObject(made);
  ReleaseDC(nullptr, dc);
  return size.cy;
}

constexpr int kRows = 8;  // the view is exactly this many rows high

// Loads a new page in place of the current one, whose view goes with it. The ASSERT here returns
// from this helper and not from the caller, which is why SetUp() checks g_logViewWindow again
// afterwards.
void loadPage(bool withView = true) {
  const int height = kRows * rowHeight();
  std::string page = "<html><body style=\"margin:0; padding:0\"><div style=\"flow:horizontal; margin:0\">";
  if (withView)
    page += "<widget type=\"logview\" id=\"view\" style=\"width:400px; height:" + std::to_string(height) +
            "px; margin:0\"></widget>";
  // A widget of a type that is not the view's: the test of the window counts the host's children
  // to see that this one gets none.
  page += "<widget type=\"other\" id=\"stranger\" style=\"width:20px; height:20px\"></widget>";
  page += "<widget id=\"log_scrollbar\" type=\"vscrollbar\" style=\"height:" + std::to_string(height) +
          "px\"></widget></div></body></html>";
  ASSERT_TRUE(HTMLayoutLoadHtml(g_host, page.data(), static_cast<uint32_t>(page.size())));
  pump();
}

HELEMENT find(const char* selector) {
  HELEMENT he = nullptr;
  HTMLayoutTestFind(g_host, selector, &he);
  return he;
}

// The bar's value, maximum and page as the engine holds them. The structure starts zeroed, so a
// call that fills nothing in reads as zeros.
HL_SCROLLBAR_VALUE_PARAMS bar() {
  HL_SCROLLBAR_VALUE_PARAMS p{};
  p.methodID = SCROLL_BAR_GET_VALUE;
  HTMLayoutCallBehaviorMethod(find("#log_scrollbar"), reinterpret_cast<HL_METHOD_PARAMS*>(&p));
  return p;
}

// The view's client area as it is on the screen.
struct Shot : screen::Image {
  bool blankRow(int y) const {
    for (int x = 0; x < w; ++x)
      if (at(x, y) != kBackground) return false;
    return true;
  }
  // Runs of rows that hold anything but the background.
  std::vector<std::pair<int, int>> bands() const {
    // Each pair is half open, first row in and second row out: text on rows 2, 3 and 4 gives {2,
    // 5}. Two lines of text count as two bands as long as a blank pixel row lies between them.
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < h; ++y) {
      if (blankRow(y)) continue;
      // The last band ends just where this row begins, so the row lengthens it; after a gap a new
      // band starts.
      if (!out.empty() && out.back().second == y) out.back().second = y + 1;
      else out.push_back({y, y + 1});
    }
    return out;
  }
};

// Reads the screen as it is, so a change must have gone through pump() before it shows here.
Shot shot() { return Shot{screen::capture(g_logViewWindow)}; }

// Both ends are included, and from greater than to appends an empty text. The words have no
// letters below the baseline, which keeps the blank row between lines that bands() counts on.
void appendLines(logBuffer& buffer, int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + " MMMM\r\n";
  logBufferAppend(&buffer, text.c_str());
  logViewInvalidate();
  pump();
}

class LogView : public ::testing::Test {
 protected:
  // The host window is shared by the whole suite, while page, buffer and log source are set anew
  // for each test. The view's class is registered before a page can ask for the view.
  static void SetUpTestSuite() {
    fixture::logFolder();
    ASSERT_NE(LoggingRegisterClass(), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"LogViewTestHost";
    RegisterClassExW(&wc);
    // WS_CLIPCHILDREN keeps the host from painting over the view, whose pixels are read back from
    // the screen.
    g_host = CreateWindowExW(0, wc.lpszClassName, L"log", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 600, 400,
                             nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(g_host, SW_SHOWNORMAL);
    UpdateWindow(g_host);
  }
  static void TearDownTestSuite() {
    if (g_host) DestroyWindow(g_host);
    g_host = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(g_host, nullptr);
    // The buffer is emptied and made the shown one before the page loads, so a new view starts on
    // an empty log.
    tftpLogBuffer.clear();
    setLogSource(kLogSourceTFTP);
    loadPage();
    ASSERT_NE(g_logViewWindow, nullptr);
  }
  void TearDown() override {
    // The saving test points this at a record on its own stack, which is gone by the time the next
    // test runs.
    g_currentTerminal = nullptr;
    setLogSource(kLogSourceTerminal);
    tftpLogBuffer.clear();
  }
};

// ---- the window -------------------------------------------------------------------------------

TEST_F(LogView, OneViewForTheLogviewElementGoneWithItsPage) {
  wchar_t name[64] = {};
  GetClassNameW(g_logViewWindow, name, 64);
  EXPECT_STREQ(name, L"loggingCtrl");
  EXPECT_EQ(GetWindowLongW(g_logViewWindow, GWL_STYLE) & (WS_CHILD | WS_VISIBLE | WS_TABSTOP),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP);
  EXPECT_EQ(GetParent(g_logViewWindow), g_host);
  HWND child = nullptr;
  HTMLayoutGetElementHwnd(find("#view"), &child, 0);
  EXPECT_EQ(child, g_logViewWindow);
  // The callback is a plain function pointer, so the lambda captures nothing and the counter
  // travels as its LPARAM.
  int children = 0;
  EnumChildWindows(
      g_host,
      [](HWND, LPARAM count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  EXPECT_EQ(children, 1) << "only a logview element gets a window";
  RECT rc;
  GetClientRect(g_logViewWindow, &rc);
  EXPECT_EQ(rc.right, 400);
  EXPECT_EQ(rc.bottom, kRows * rowHeight());

  // The handle is kept, as the global is null once the view has gone with its page.
  const HWND old = g_logViewWindow;
  loadPage(false);
  EXPECT_FALSE(IsWindow(old));
  EXPECT_EQ(g_logViewWindow, nullptr);
}

// ---- painting ---------------------------------------------------------------------------------

TEST_F(LogView, PaintsFromTheBottomRowUpOnItsBackground) {
  const int h = rowHeight();
  const struct {
    int lines;
    int bands;  // rows with text
  } cases[] = {{0, 0}, {3, 3}, {100, kRows}};
  int appended = 0;
  for (const auto& c : cases) {
    appendLines(tftpLogBuffer, appended + 1, c.lines);
    appended = c.lines;
    const Shot s = shot();
    ASSERT_GT(s.w, 0);
    EXPECT_EQ(s.at(0, 0), kBackground) << c.lines;
    EXPECT_EQ(s.at(s.w - 1, s.h - 1), kBackground) << c.lines;
    const auto bands = s.bands();
    ASSERT_EQ(static_cast<int>(bands.size()), c.bands) << c.lines << " lines";
    if (!bands.empty()) {
      // With three lines the first band may start no higher than three rows from the bottom; the
      // next check puts the last band in the bottom row.
      EXPECT_GE(bands.front().first, s.h - c.bands * h) << "the text ends at the bottom row";
      EXPECT_GE(bands.back().first, s.h - h);
    }
    EXPECT_EQ(g_visibleLines, kRows);
    // All lines fit: the bar's maximum is the rows, its value 0; else the
    // bar stands at the end.
    const HL_SCROLLBAR_VALUE_PARAMS b = bar();
    // Worked for 8 rows: 100 lines give a maximum of 99 and a value of 99 - 8 = 91, 3 lines give 8
    // and 0.
    EXPECT_EQ(b.pageValue, kRows);
    EXPECT_EQ(b.maxValue, c.lines > kRows ? c.lines - 1 : kRows) << c.lines;
    EXPECT_EQ(b.value, c.lines > kRows ? c.lines - 1 - kRows : 0) << c.lines;
  }

  // No buffer to show (a terminal's log without a current terminal): the
  // background only.
  setLogSource(kLogSourceTerminal);
  logViewInvalidate();
  pump();
  const Shot empty = shot();
  EXPECT_TRUE(empty.bands().empty());
  EXPECT_EQ(empty.at(empty.w / 2, empty.h / 2), kBackground);
}

// ---- scrolling --------------------------------------------------------------------------------

TEST_F(LogView, ScrollCodesMoveTheViewAndTheBar) {
  appendLines(tftpLogBuffer, 1, 100);
  ASSERT_EQ(g_visibleLines, kRows);
  const int V = kRows;
  // The cases form one walk, each starting where the one before it ended, so their order matters.
  // bottom is the index, from 0, of the last line shown. It starts at 99, steps to 98, pages to
  // 90, stops at 7 for the first page, then goes to 8, 16 and 99. Position 5 gives 5 + 8 = 13, and
  // position 99 is held at 99 instead of reaching 107.
  const struct {
    uint32_t cmd;
    int pos;
    bool handled;
    int bottom;
  } cases[] = {
      {SCROLL_STEP_MINUS, 0, true, 98},
      {SCROLL_PAGE_MINUS, 0, true, 98 - V},
      {SCROLL_HOME, 0, true, V - 1},
      {SCROLL_STEP_MINUS, 0, true, V - 1},
      {SCROLL_STEP_PLUS, 0, true, V},
      {SCROLL_PAGE_PLUS, 0, true, 2 * V},
      {SCROLL_END, 0, true, 99},
      {SCROLL_POS, 5, true, 5 + V},
      {SCROLL_POS, 5, false, 5 + V},   // the bar stands there already
      {SCROLL_POS, 99, true, 99},      // the bar's maximum: the last line, not past it
      {SCROLL_POS, 0, true, V - 1},
      {SCROLL_STEP_PLUS | SINKING, 0, false, V - 1},
      {7, 0, false, V - 1},
  };
  for (const auto& c : cases) {
    HL_SCROLL_PARAMS p{};
    p.cmd = c.cmd;
    p.pos = c.pos;
    p.target = find("#log_scrollbar");
    p.vertical = 1;
    EXPECT_EQ(onLogViewScroll(p), c.handled) << c.cmd << "/" << c.pos;
    pump();
    EXPECT_EQ(tftpLogBuffer.bottom, c.bottom) << c.cmd << "/" << c.pos;
    // The value is bottom less the rows: 13 gives 5. The first page ends at 7, which would give
    // -1, so it reads 0, the same as bottom 8.
    EXPECT_EQ(bar().value, c.bottom > V ? c.bottom - V : 0) << c.cmd << "/" << c.pos;
  }
  const Shot s = shot();
  EXPECT_EQ(static_cast<int>(s.bands().size()), kRows) << "the first page fills the view";

  // No terminal is current, so there is no buffer to move and the event must come back unhandled.
  setLogSource(kLogSourceTerminal);  // no buffer shown
  HL_SCROLL_PARAMS p{};
  p.cmd = SCROLL_END;
  EXPECT_FALSE(onLogViewScroll(p));
}

// The engine's own handling of the bar: arrows step, the thumb dragged to
// its end stops the view at the last line.
TEST_F(LogView, TheBarsArrowsAndThumbMoveTheView) {
  appendLines(tftpLogBuffer, 1, 100);
  HL_RECT r{};
  // Relative to the engine's view, which fills the host's client area, so the numbers can go into
  // mouse messages as they are.
  HTMLayoutGetElementLocation(find("#log_scrollbar"), &r, BORDER_BOX | VIEW_RELATIVE);
  const int x = (r.left + r.right) / 2;
  auto press = [&](int y) {
    SendMessageW(g_host, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(g_host, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    pump();
  };
  // Three pixels inside either end of the bar lies on an arrow; each press moves the view by one
  // line.
  press(r.top + 3);
  EXPECT_EQ(tftpLogBuffer.bottom, 98);
  press(r.top + 3);
  EXPECT_EQ(tftpLogBuffer.bottom, 97);
  press(r.bottom - 3);
  EXPECT_EQ(tftpLogBuffer.bottom, 98);

  // Home, then the thumb (at the top of the track) dragged down past the end.
  HL_SCROLL_PARAMS home{};
  home.cmd = SCROLL_HOME;
  onLogViewScroll(home);
  pump();
  // The drag below takes hold of the thumb at the top of the track, where it stands only at value
  // 0.
  ASSERT_EQ(bar().value, 0);
  const int thumb = r.top + 16 + 4;  // just below the less arrow
  SendMessageW(g_host, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, thumb));
  // Moves go through screen::sendPointer because hostProc drops pointer messages that
  // screen::foreignPointer reports.
  screen::sendPointer(g_host, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, (r.top + r.bottom) / 2));
  pump();
  const int middle = tftpLogBuffer.bottom;
  // Where halfway lands depends on the sizes of track and thumb, so the test asks just for a place
  // strictly between first page and end.
  EXPECT_GT(middle, kRows);
  EXPECT_LT(middle, 99);
  screen::sendPointer(g_host, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, r.bottom + 50));
  SendMessageW(g_host, WM_LBUTTONUP, 0, MAKELPARAM(x, r.bottom + 50));
  pump();
  EXPECT_EQ(tftpLogBuffer.bottom, 99);
  EXPECT_EQ(static_cast<int>(shot().bands().size()), kRows) << "the last page is drawn";
}

// ---- saving and clearing ----------------------------------------------------------------------

struct Seams {
  // The seams are plain function pointers without a context argument, so what they record and
  // answer lives in statics. The constructor resets the answers and counts, so a test sets its own
  // after making the object.
  static inline int boxes = 0;
  static inline std::string boxText, boxTitle;
  static inline int answer = IDNO;
  static inline int choosers = 0;
  static inline std::wstring proposed;
  static inline std::wstring chosen;  // empty: as proposed
  static inline bool cancel = false;

  static int box(HWND, const char* text, const char* title, UINT) {
    ++boxes;
    boxText = text;
    boxTitle = title;
    return answer;
  }
  // On entry lpstrFile holds the path the view proposes. It is kept for the test, then left as it
  // is or overwritten within nMaxFile; FALSE is what a cancelled dialog returns.
  static BOOL chooser(OPENFILENAMEW* request) {
    ++choosers;
    proposed = request->lpstrFile;
    if (cancel) return FALSE;
    if (!chosen.empty()) lstrcpynW(request->lpstrFile, chosen.c_str(), static_cast<int>(request->nMaxFile));
    return TRUE;
  }
  // Member initialisers run before the constructor's body, so these two hold the functions in
  // place before the swap.
  messageBoxAFn oldBox = g_messageBoxA;
  fileChooserFn oldChooser = g_saveFileChooser;

  Seams() {
    boxes = choosers = 0;
    boxText.clear();
    proposed.clear();
    chosen.clear();
    answer = IDNO;
    cancel = false;
    g_messageBoxA = box;
    g_saveFileChooser = chooser;
  }
  // Runs also when an ASSERT leaves the test early, so the hooks do not stay behind for later
  // tests.
  ~Seams() {
    g_messageBoxA = oldBox;
    g_saveFileChooser = oldChooser;
  }
};

// The low byte goes first: U+0432 becomes 32 04. It adds no byte order mark; the caller puts FF FE
// in front.
std::string utf16le(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return out;
}

TEST_F(LogView, SavingWritesTheLinesAsUtf16WithCrLf) {
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x05};
  terminalRecord terminal(0x0500000A, mac, "kiosk");
  // The appended text has a bare line feed and no end to its last line; the file must have CR LF
  // after both.
  const std::string expected = "\xFF\xFE" + utf16le(L"first\r\nвторая\r\n");
  const std::wstring logs = fixture::win(g_velkorDirs.logs());
  const std::wstring question =
      L"Перед сохранением лога терминала, пожалуйста, нажмите кнопку \"НАЖМИТЕ сюда, чтобы получить лог с "
      L"терминала\", иначе лог будет неполным. Отменить сохранение?";

  // The question asks whether to cancel, so Yes stops the save and No lets it go on. The cases
  // that expect no question answer Yes, so a box shown by mistake would also cost them their file.
  const struct {
    const char* what;
    int source;
    bool running;
    int answer;        // to the question
    const char* part;  // of the proposed name
    bool asked, saved;
  } cases[] = {
      {"a service log: no question", kLogSourceDHCP, false, IDYES, "DHCP", false, true},
      {"a stopped terminal's log, No: saved", kLogSourceTerminal, false, IDNO, "00.1A.2B.3C.4D.05", true, true},
      {"a stopped terminal's log, Yes: cancelled", kLogSourceTerminal, false, IDYES, nullptr, true, false},
      {"a running terminal's log: no question", kLogSourceTerminal, true, IDYES, "00.1A.2B.3C.4D.05", false, true},
  };
  for (const auto& c : cases) {
    Seams seams;
    seams.answer = c.answer;
    // The current terminal and the source decide which buffer currentLogBuffer() gives, so both
    // are set before it is called.
    g_currentTerminal = &terminal;
    setLogSource(c.source);
    logBuffer* buffer = currentLogBuffer();
    ASSERT_NE(buffer, nullptr);
    buffer->clear();
    logBufferAppend(buffer, "first\nвторая");
    // A thread that is not null marks the buffer as running. The 1 is a marker and no real handle.
    buffer->thread = c.running ? reinterpret_cast<void*>(1) : nullptr;
    // The folder is emptied for each case, as the checks below count the files in it.
    for (const std::string& name : fixture::listFolder(g_velkorDirs.logs()))
      DeleteFileW((logs + std::wstring(name.begin(), name.end())).c_str());

    logViewSave();
    // Reset before the checks, since the buffer outlives this round and the marker must not stay
    // in it.
    buffer->thread = nullptr;
    buffer->clear();

    EXPECT_EQ(Seams::boxes, c.asked ? 1 : 0) << c.what;
    if (c.asked) {
      EXPECT_EQ(Seams::boxTitle, toCodePage1251(L"Внимание")) << c.what;
      EXPECT_EQ(Seams::boxText, toCodePage1251(question.c_str())) << c.what;
    }
    EXPECT_EQ(Seams::choosers, c.saved ? 1 : 0) << c.what;
    const std::vector<std::string> files = fixture::listFolder(g_velkorDirs.logs());
    if (!c.saved) {
      EXPECT_TRUE(files.empty()) << c.what;
      continue;
    }
    // Logs\Velkor_<part>_YYYY-MM-DD_hh-mm-ss.txt
    const std::wstring prefix = logs + L"Velkor_" + std::wstring(c.part, c.part + std::strlen(c.part)) + L"_";
    // This has to be an ASSERT: with a proposal shorter than the prefix, the substr below would
    // throw.
    ASSERT_EQ(Seams::proposed.substr(0, prefix.size()), prefix) << c.what;
    const std::wstring stamp = Seams::proposed.substr(prefix.size());
    ASSERT_EQ(stamp.size(), std::wstring(L"2026-12-15_02-14-13.txt").size()) << c.what;
    // Of the 23 characters the last 4 are the extension. In the 19 before them, places 4, 7, 13
    // and 16 are dashes and 10 is an underscore; L'0' stands for any digit.
    for (size_t i = 0; i < stamp.size() - 4; ++i) {
      const wchar_t want = i == 4 || i == 7 || i == 13 || i == 16 ? L'-' : i == 10 ? L'_' : L'0';
      EXPECT_TRUE(want == L'0' ? iswdigit(stamp[i]) != 0 : stamp[i] == want) << c.what << " at " << i;
    }
    EXPECT_EQ(stamp.substr(stamp.size() - 4), L".txt");
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(fixture::readBytes(fixture::wide(Seams::proposed)), expected) << c.what;
  }
}

TEST_F(LogView, NothingToSaveOrNowhereToSaveEndsQuietly) {
  const std::wstring logs = fixture::win(g_velkorDirs.logs());
  for (const std::string& name : fixture::listFolder(g_velkorDirs.logs()))
    DeleteFileW((logs + std::wstring(name.begin(), name.end())).c_str());
  {
    Seams seams;  // an empty log
    logViewSave();
    EXPECT_EQ(Seams::choosers, 0);
    EXPECT_EQ(Seams::boxes, 0);
  }
  // From here on the log has something to save, so the next two rounds get as far as the chooser.
  logBufferAppend(&tftpLogBuffer, "x");
  {
    Seams seams;  // the chooser cancelled
    Seams::cancel = true;
    logViewSave();
    EXPECT_EQ(Seams::choosers, 1);
  }
  {
    Seams seams;  // a file that cannot be made
    // The folder in this path does not exist, so the file cannot be created; the failure must show
    // no box.
    Seams::chosen = logs + L"no such folder\\log.txt";
    logViewSave();
    EXPECT_EQ(Seams::choosers, 1);
    EXPECT_EQ(Seams::boxes, 0);
  }
  EXPECT_TRUE(fixture::listFolder(g_velkorDirs.logs()).empty());
}

TEST_F(LogView, ClearAndScrollToEndWorkOnTheShownBuffer) {
  appendLines(tftpLogBuffer, 1, 50);
  // A second buffer that is not shown: its line must outlast the clearing.
  logBufferAppend(&dhcpLogBuffer, "dhcp keeps its line");
  HL_SCROLL_PARAMS home{};
  home.cmd = SCROLL_HOME;
  onLogViewScroll(home);
  pump();
  EXPECT_EQ(tftpLogBuffer.bottom, kRows - 1);
  logViewScrollToEnd();
  pump();
  EXPECT_EQ(tftpLogBuffer.bottom, 49);

  tftpLogBuffer.thread = reinterpret_cast<void*>(1);
  logViewClear();
  pump();
  EXPECT_EQ(tftpLogBuffer.count(), 0);
  EXPECT_TRUE(tftpLogBuffer.running()) << "clearing leaves the link alone";
  // Takes the marker out again through the link's own call, before later tests use the buffer.
  logBufferSetStopped(&tftpLogBuffer);
  EXPECT_FALSE(tftpLogBuffer.running());
  EXPECT_EQ(dhcpLogBuffer.count(), 1);
  dhcpLogBuffer.clear();
  EXPECT_TRUE(shot().bands().empty());

  appendLines(tftpLogBuffer, 1, 2);
  const auto bands = shot().bands();
  ASSERT_EQ(bands.size(), 2u) << "new lines show from the end";
  // Two lines fill the bottom two of eight rows, so the first may start no higher than six rows
  // down.
  EXPECT_GE(bands.front().first, (kRows - 2) * rowHeight());
}

}  // namespace
