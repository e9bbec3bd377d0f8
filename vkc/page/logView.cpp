/*
 * Draws the current log buffer in a child window of an HTMLayout page, keeps the page's scroll bar
 * in step and saves the lines to a file. Scrolling and clearing only change the buffer and
 * invalidate the window; the paint that follows does the rest. It draws rows from the bottom up,
 * stores the number of whole rows in g_visibleLines and sets the scroll bar from it. The scroll
 * commands use the row count left by the last paint.
 */
#include "vkc/page/logView.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "errorBox.h"
#include "fileChooser.h"
#include "internalError.h"
#include "vkc/links/logDispatch.h"
#include "vkc/store/terminalList.h"
#include "velkorDirs.h"
#include "win32text.h"

// Set when the page creates the view and nulled when that window is destroyed; while it is null,
// logViewInvalidate does nothing.
HWND g_logViewWindow = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"loggingCtrl";
constexpr COLORREF kTextColour = RGB(0, 0, 0);
constexpr COLORREF kBackground = RGB(212, 208, 200);
constexpr int kBlankRun = 1024;  // spaces drawn after a line at most

// Made at the first paint, kept for the whole run.
HFONT g_logFont = nullptr;

bool makeFont(HDC dc) {
  if (g_logFont) return true;
  LOGFONTW font{};
  // A negative height asks for the character height without the internal leading: 10 points at 96
  // dpi give -13.
  font.lfHeight = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
  font.lfCharSet = RUSSIAN_CHARSET;
  font.lfPitchAndFamily = FF_MODERN;
  lstrcpyW(font.lfFaceName, L"Consolas");
  g_logFont = CreateFontIndirectW(&font);
  return g_logFont != nullptr;
}

const wchar_t* blanks() {
  static wchar_t run[kBlankRun];
  // The static array starts zeroed, so a zero first unit means that it is not filled yet.
  if (!run[0])
    for (wchar_t& c : run) c = L' ';
  return run;
}

// The page's scroll bar of the view in window's parent page.
HELEMENT findScrollbar(HWND window) {
  HELEMENT root = nullptr;
  if (HTMLayoutGetRootElement(GetParent(window), &root) != HLDOM_OK || !root) return nullptr;
  HELEMENT found = nullptr;
  HTMLayoutSelectElements(
      root, "widget#log_scrollbar",
      [](HELEMENT he, void* param) -> HL_BOOL {
        *static_cast<HELEMENT*>(param) = he;
        // A nonzero result ends the search at the first match.
        return 1;
      },
      &found);
  return found;
}

// Needs g_visibleLines of the paint just done, so paintLogView calls it last.
void setLogScrollbar(HELEMENT bar, const logBuffer& buffer) {
  const logScrollbarValues values = logScrollbarFor(buffer, g_visibleLines);
  HL_SCROLLBAR_VALUE_PARAMS params{};
  params.methodID = SCROLL_BAR_SET_VALUE;
  params.value = values.value;
  params.minValue = 0;
  params.maxValue = values.maximum;
  params.pageValue = values.page;
  params.stepValue = 1;
  HTMLayoutCallBehaviorMethod(bar, reinterpret_cast<HL_METHOD_PARAMS*>(&params));
}

void paintEmptyLogView(HWND window) {
  // BeginPaint is needed even with no log to show: it validates the window, which would otherwise
  // get WM_PAINT again and again.
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH brush = CreateSolidBrush(kBackground);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  EndPaint(window, &paint);
}

void paintLogView(HWND window, logBuffer& buffer) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  SetTextColor(dc, kTextColour);
  SetBkColor(dc, kBackground);
  SetBkMode(dc, OPAQUE);
  RECT client;
  GetClientRect(window, &client);
  if (!makeFont(dc)) {
    reportInternalError(ENOMEM);
    EndPaint(window, &paint);
    return;
  }
  HGDIOBJ oldFont = SelectObject(dc, g_logFont);
  SIZE cell{};
  GetTextExtentPoint32W(dc, L"1", 1, &cell);
  const int w = cell.cx > 0 ? cell.cx : 1;
  const int h = cell.cy > 0 ? cell.cy : 1;
  // Rounded up so that a partly visible column is covered too: a width of 800 with 7-pixel cells
  // gives 115.
  const int columns = (client.right - client.left + w - 1) / w;

  if (buffer.bottom == -1) logScrollToEnd(buffer);
  // An empty buffer passes with bottom at -1, and each row is then drawn as blanks.
  const bool inside = buffer.bottom < buffer.count() && (buffer.bottom >= 0 || buffer.count() == 0);
  if (!inside) {
    reportInternalError(ERANGE);
  } else {
    int visible = 0;
    int index = buffer.bottom;
    // Goes on to the row cut off by the top edge. With a client height of 100 and rows of 15, y
    // runs from 85 down to -5: seven rows are drawn, and the six with y >= 0 count as visible.
    for (int y = client.bottom - h; y > -h; y -= h, --index) {
      int length = 0;
      // Rows above the oldest line have a negative index and get blanks only.
      if (index >= 0) {
        const logBuffer::line& line = buffer.at(index);
        length = static_cast<int>(line.size());
        TextOutW(dc, 0, y, reinterpret_cast<const wchar_t*>(line.data()), length);
      }
      int spaces = columns - length;
      if (spaces > kBlankRun) spaces = kBlankRun;
      // Nothing erases the window beforehand, so the blanks cover what an earlier, longer line
      // left. With 115 columns, a line of 20 units is followed by 95 blanks. Placing them at
      // length * w relies on the fixed-width font.
      if (spaces > 0) TextOutW(dc, length * w, y, blanks(), spaces);
      if (y >= 0) ++visible;
    }
    g_visibleLines = visible;
  }
  // The font outlives this paint, so it must not stay selected in the device context.
  SelectObject(dc, oldFont);
  EndPaint(window, &paint);
  if (!inside) return;

  HELEMENT bar = findScrollbar(window);
  if (!bar) {
    reportInternalError(ENOENT);
    return;
  }
  // With every line in view the view always ends at its bottom row, wherever
  // the bar was left.
  if (buffer.count() - 1 <= g_visibleLines && buffer.bottom != buffer.count() - 1) {
    logScrollToEnd(buffer);
    // The rows just drawn used the old bottom line, so another paint is needed.
    InvalidateRect(window, nullptr, FALSE);
  }
  setLogScrollbar(bar, buffer);
}

// Compares addresses: any buffer other than these three counts as a terminal's, which decides
// whether saveLogBuffer asks its question.
bool isServiceBuffer(const logBuffer* buffer) {
  return buffer == &tftpLogBuffer || buffer == &dhcpLogBuffer || buffer == &usbipLogBuffer;
}

void HLCALL writeUnits(const HL_WCHAR* text, uint32_t length, void* param) {
  // Uses the given length instead of looking for a terminator; the cast only changes the type, as
  // wchar_t has 16 bits on Windows.
  static_cast<std::wstring*>(param)->assign(reinterpret_cast<const wchar_t*>(text), length);
}

}  // namespace

ATOM LoggingRegisterClass() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.style = 0;
  type.lpfnWndProc = logViewWndProc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // No class brush: the paint functions fill the background themselves, and WM_ERASEBKGND is
  // answered as done.
  type.hbrBackground = nullptr;
  type.lpszClassName = kClassName;
  return RegisterClassExW(&type);
}

UINT createLogViewControl(HL_NM_CREATE_CONTROL* request) {
  if (!request || !request->element) return 0;
  std::wstring type;
  // Requests for other kinds of control are left untouched, with no window set in them.
  if (HTMLayoutGetAttributeByName(request->element, "type", writeUnits, &type) != HLDOM_OK || type != L"logview")
    return 0;
  HWND view = CreateWindowExW(0, kClassName, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                              request->parentHwnd, nullptr, nullptr, nullptr);
  if (!view) {
    reportInternalError(static_cast<int>(GetLastError()));
    return 0;
  }
  g_logViewWindow = view;
  // The page gets the window through this field; the function's result is 0 whether or not a view
  // was made.
  request->outControlHwnd = view;
  return 0;
}

LRESULT CALLBACK logViewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      if (logBuffer* buffer = currentLogBuffer()) paintLogView(window, *buffer);
      else paintEmptyLogView(window);
      return 1;
    }
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      // The test matters when a newer view has already taken the global: destroying the older one
      // must not clear it.
      if (g_logViewWindow == window) g_logViewWindow = nullptr;
      break;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void logViewInvalidate() {
  if (g_logViewWindow) InvalidateRect(g_logViewWindow, nullptr, FALSE);
}

void logBufferSetStopped(logBuffer* buffer) {
  // Only forgets the handle, which makes running() false; it is not closed here.
  if (buffer) buffer->thread = nullptr;
}

bool onLogViewScroll(HL_SCROLL_PARAMS& params) {
  logBuffer* buffer = currentLogBuffer();
  if (!buffer) return false;
  const int before = buffer->bottom;
  const int visible = g_visibleLines;
  switch (params.cmd) {
    case SCROLL_HOME: logScrollHome(*buffer, visible); break;
    case SCROLL_END: logScrollToEnd(*buffer); break;
    case SCROLL_STEP_PLUS: logStepDown(*buffer, visible); break;
    case SCROLL_STEP_MINUS: logStepUp(*buffer, visible); break;
    case SCROLL_PAGE_PLUS: logPageDown(*buffer, visible); break;
    case SCROLL_PAGE_MINUS: logPageUp(*buffer, visible); break;
    case SCROLL_POS: {
      HL_SCROLLBAR_VALUE_PARAMS value{};
      value.methodID = SCROLL_BAR_GET_VALUE;
      HTMLayoutCallBehaviorMethod(params.target, reinterpret_cast<HL_METHOD_PARAMS*>(&value));
      // Each paint writes the position into the bar, so a position the bar already holds calls for
      // no scrolling.
      if (value.value == params.pos) return false;
      logScrollToPosition(*buffer, visible, params.pos);
      break;
    }
    default: return false;
  }
  // A command at either end of the log may move nothing; it still counts as handled but costs no
  // repaint.
  if (buffer->bottom != before) logViewInvalidate();
  return true;
}

void logViewScrollToEnd() {
  logBuffer* buffer = currentLogBuffer();
  if (!buffer) return;
  logScrollToEnd(*buffer);
  logViewInvalidate();
}

void logViewClear() {
  logBuffer* buffer = currentLogBuffer();
  if (!buffer) return;
  // Also sets bottom to -1, so the view follows the end of the lines that come next; a running
  // live-log thread goes on.
  buffer->clear();
  logViewInvalidate();
}

void logViewSave() {
  logBuffer* buffer = currentLogBuffer();
  if (!buffer || buffer->count() == 0) return;
  char part[32];
  switch (currentLogSource()) {
    case kLogSourceTerminal: {
      if (!g_currentTerminal) {
        reportInternalError(EINVAL);
        return;
      }
      const unsigned char* mac = g_currentTerminal->info.mac;
      // Dots, because Windows file names cannot hold colons; the text takes 17 characters of the
      // 32.
      std::snprintf(part, sizeof part, "%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                    mac[5]);
      break;
    }
    case kLogSourceTFTP: std::snprintf(part, sizeof part, "TFTP"); break;
    case kLogSourceDHCP: std::snprintf(part, sizeof part, "DHCP"); break;
    case kLogSourceUSBIP: std::snprintf(part, sizeof part, "USBIP"); break;
    default: return;
  }
  saveLogBuffer(buffer, part);
}

void saveLogBuffer(logBuffer* buffer, const char* namePart) {
  if (!buffer || !namePart) {
    reportInternalError(EINVAL);
    return;
  }
  // Asked only for a terminal's log whose live link is not running. The question is whether to
  // cancel, so Yes leaves without saving and No goes on.
  if (!isServiceBuffer(buffer) && !buffer->running() &&
      russianMessageBox(g_mainWindow,
                        L"Перед сохранением лога терминала, пожалуйста, нажмите кнопку \"НАЖМИТЕ сюда, чтобы "
                        L"получить лог с терминала\", иначе лог будет неполным. Отменить сохранение?",
                        L"Внимание", MB_YESNO) == IDYES)
    return;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d_%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  wideString path = g_velkorDirs.logs();
  path += stringToWString(std::string("Velkor_") + namePart + "_" + stamp + ".txt");
  // When the dialog returns false, nothing is written.
  if (!saveLogFileDialog(path, g_velkorDirs.logs())) return;

  // The UTF-16 little-endian byte order mark, by which editors recognise the encoding.
  std::string bytes("\xFF\xFE", 2);
  auto put = [&bytes](unsigned short unit) {
    // Low byte first, to match the mark: U+0410 becomes 10 04.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  };
  for (int i = 0; i < buffer->count(); ++i) {
    for (unsigned short unit : buffer->at(i)) put(unit);
    put(u'\r');
    put(u'\n');
  }
  // Binary mode, since text mode would put a 0D byte before each 0A byte and shift the two-byte
  // units that follow.
  FILE* file = _wfopen(wptr(path), L"wb");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}
