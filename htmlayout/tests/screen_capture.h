// What a window shows, read back from the screen for the Windows tests: the
// client area copied into a 32-bit DIB, kept as RGB bytes for the pixel
// checks and written out as a PNG for a person to look at.  The PNG's image
// data goes in stored deflate blocks: the Windows tree has no zlib, and the
// files only need to open, not to be small.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace screen {

// Puts the X pointer on a client point of hwnd and raises hwnd above every
// window that is not topmost.  Hover tests call it before their synthetic
// move: the system's mouse tracking looks at the real pointer and ends the
// hover when another window lies under it (the test programs share one
// display), and those tests hold a lock against each other's pointer.
inline void pointAt(HWND hwnd, int x, int y) {
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  POINT at{x, y};
  ClientToScreen(hwnd, &at);
  SetCursorPos(at.x, at.y);
}

// The display's one pointer is shared with the other test programs: its
// moves, and the leave notices Wine's mouse tracking posts whenever another
// window lies under it (another test's window coming up, the pointer put
// elsewhere), belong to whoever uses it at the time.  On a window that
// holds the capture they come wherever the pointer is (a thumb being
// dragged jumps there).  A test window that takes its pointer from the test
// alone drops them in its procedure (foreignPointer) and is given the
// test's own through sendPointer.
inline bool& testPointer() {
  static bool sending = false;
  return sending;
}
inline bool foreignPointer(UINT msg) { return (msg == WM_MOUSEMOVE && !testPointer()) || msg == WM_MOUSELEAVE; }
inline LRESULT sendPointer(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  testPointer() = true;
  const LRESULT r = SendMessageW(hwnd, msg, wp, lp);
  testPointer() = false;
  return r;
}

// A captured client area, top row first, three bytes (R, G, B) a pixel.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // Empty when the shot shows what the windows painted, as the display
  // shows it (shown()); else why it may not.
  std::string unshown;

  // CLR_INVALID outside the image, so a probe at a wrong place fails its
  // colour check instead of reading past the rows.
  COLORREF at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return CLR_INVALID;
    const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return RGB(p[0], p[1], p[2]);
  }

  // Pixels of r (client coordinates) that pass the test.
  template <class Test>
  int count(const RECT& r, Test test) const {
    int n = 0;
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, h); ++y)
      for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, w); ++x) n += test(at(x, y)) ? 1 : 0;
    return n;
  }
};

namespace read {

// width x height pixels of dc from (x, y) on, as RGB rows; empty when the
// copy cannot be made.
inline Image area(HDC dc, int x, int y, int width, int height) {
  Image s;
  if (!dc || width <= 0 || height <= 0) return s;
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && bmp && bits) {
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, width, height, dc, x, y, SRCCOPY);
    GdiFlush();
    s.w = width, s.h = height;
    const size_t n = size_t(s.w) * size_t(s.h);
    s.rgb.resize(n * 3);
    const auto* px = static_cast<const uint8_t*>(bits);  // B, G, R, unused
    for (size_t i = 0; i < n; ++i) {
      s.rgb[i * 3] = px[i * 4 + 2];
      s.rgb[i * 3 + 1] = px[i * 4 + 1];
      s.rgb[i * 3 + 2] = px[i * 4];
    }
    SelectObject(mem, old);
  }
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
  return s;
}

// The window's client area as its device context reads it, child windows
// included (they draw into their top-level window's surface).  For a
// window of this process under Wine that is the window's own surface, what
// it painted; for the desktop it is the X display.  No waiting: what a
// check reads comes from shown() below.
inline Image client(HWND hwnd) {
  RECT rc{};
  if (!hwnd || !GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return {};
  HDC dc = GetDC(hwnd);
  Image s = area(dc, 0, 0, rc.right, rc.bottom);
  ReleaseDC(hwnd, dc);
  return s;
}

// The parts of the window's client area that no other top-level window
// covers (of any program: the test programs share one display), inside the
// screen, in screen coordinates.  A window's visible region under Wine does
// not leave out the top-level windows above it (each has its own X window),
// so they are taken out here, in their stacking order.
inline std::vector<RECT> visibleRects(HWND hwnd) {
  std::vector<RECT> rects;
  RECT client{};
  if (!GetClientRect(hwnd, &client)) return rects;
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const RECT screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                    GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                    GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  IntersectRect(&client, &client, &screen);
  HRGN shown = CreateRectRgnIndirect(&client);
  HWND top = GetAncestor(hwnd, GA_ROOT);
  for (HWND above = top ? GetWindow(top, GW_HWNDPREV) : nullptr; above; above = GetWindow(above, GW_HWNDPREV)) {
    RECT r{};
    if (!IsWindowVisible(above) || !GetWindowRect(above, &r) || IsRectEmpty(&r)) continue;
    HRGN cover = CreateRectRgnIndirect(&r);
    CombineRgn(shown, shown, cover, RGN_DIFF);
    DeleteObject(cover);
  }
  const DWORD size = GetRegionData(shown, 0, nullptr);
  std::vector<char> data(size);
  auto* rd = reinterpret_cast<RGNDATA*>(data.data());
  if (size && GetRegionData(shown, size, rd) == size) {
    const RECT* r = reinterpret_cast<const RECT*>(rd->Buffer);
    rects.assign(r, r + rd->rdh.nCount);
  }
  DeleteObject(shown);
  return rects;
}

inline POINT clientOrigin(HWND hwnd) {
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  return p;
}

inline BOOL CALLBACK collectWindow(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

// The calling thread's top-level windows that are shown.
inline std::vector<HWND> threadWindows() {
  std::vector<HWND> all, shown;
  EnumThreadWindows(GetCurrentThreadId(), collectWindow, reinterpret_cast<LPARAM>(&all));
  for (HWND w : all)
    if (IsWindowVisible(w) && !IsIconic(w)) shown.push_back(w);
  return shown;
}

// Paints now what the thread's windows wait to have painted (the engine
// lays a page out on its paint), children included, and hands GDI's batch
// on.  No message is dispatched: a test's steps run from its messages.
inline void paintPending() {
  for (HWND w : threadWindows()) RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  GdiFlush();
}

// Some window of the thread still has a region waiting for its paint.
inline bool paintWaiting() {
  for (HWND w : threadWindows()) {
    if (GetUpdateRect(w, nullptr, FALSE)) return true;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (IsWindowVisible(c) && GetUpdateRect(c, nullptr, FALSE)) return true;
  }
  return false;
}

// Pixels where the display (`display`, its top-left at screen point `at`)
// differs from what `painted` holds (the client area of `window`, which
// painted it), counted over the parts of the window no other window covers.
inline long differences(HWND window, const Image& painted, const Image& display, POINT at) {
  const POINT origin = clientOrigin(window);
  long n = 0;
  for (const RECT& r : visibleRects(window))
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        if (painted.at(x - origin.x, y - origin.y) != display.at(x - at.x, y - at.y)) ++n;
  return n;
}

inline std::string windowName(HWND hwnd) {
  wchar_t cls[64] = L"";
  GetClassNameW(hwnd, cls, 64);
  std::string out;
  for (const wchar_t* c = cls; *c; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
  return out;
}

}  // namespace read

// A screenshot that a check reads, taken once the pixels it shows are known
// to be painted and on the display.  Under Wine a window paints into a
// surface of its process, which its X11 driver copies to the X server
// later, when the thread waits for input; a window first mapped gets its
// pixels there again only after its expose.  A shot of one of the
// process's windows reads its surface; a shot of the desktop reads the X
// server.  So the order of a test's steps says nothing of what a shot
// shows: it is taken over and over, the thread idle for a moment in
// between (which lets Wine copy its surfaces out and handle its X events),
// until
//  - no window of the thread waits for a paint;
//  - for a shot of the desktop, the display shows what the windows
//    painted: over every part of each shown top-level window of the thread
//    that no window above covers, the X server's pixels equal the window's
//    surface.  (A shot of a window of the process is its surface: that is
//    what it painted.  Its display is not compared: the other test
//    programs' windows share the display, and X may stack them otherwise
//    than Wine's order of windows says.)
//  - two shots in a row are the same (nothing still drawing; of a desktop
//    shot, the thread's windows);
//  - `until`, when given, holds on the shot: what the check needs to see.
// guardMs (already scaled) bounds the wait; past it the last shot comes
// back with `unshown` telling what never got there.
struct Shown {
  std::function<bool(const Image&)> until{};
  std::string what{};  // what `until` waits for, named when it never holds
  long long guardMs = 0;
};

inline Image shown(HWND hwnd, const Shown& how) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  const bool own = hwnd && hwnd != GetDesktopWindow() && pid == GetCurrentProcessId();
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max<long long>(how.guardMs, 0));
  Image last;
  std::vector<uint8_t> lastSteady;
  bool first = true;
  for (;;) {
    read::paintPending();
    // Idle for a moment without taking a message: Wine copies the surfaces
    // out and reads its X events.
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
    if (!first) Sleep(10);
    Image shot = read::client(hwnd);
    std::string why;
    if (shot.w <= 0 || shot.h <= 0) why = "no shot of the window could be taken (no client area)";
    else if (read::paintWaiting()) why = "a window still waits for its paint";
    // A shot of the desktop reads the X server: it must show what the
    // thread's windows painted.
    if (why.empty() && !own)
      for (HWND w : read::threadWindows()) {
        const long n = read::differences(w, read::client(w), shot, read::clientOrigin(hwnd));
        if (n > 0) {
          why = "the display differs in " + std::to_string(n) + " pixels from what the window " + read::windowName(w) +
                " painted";
          break;
        }
      }
    // Steady: what the thread's windows show, the same twice in a row (of
    // the desktop, only they: the other programs' windows on the display
    // change as they please).
    std::vector<uint8_t> steady = own ? shot.rgb : std::vector<uint8_t>{};
    if (!own)
      for (HWND w : read::threadWindows()) {
        const Image painted = read::client(w);
        steady.insert(steady.end(), painted.rgb.begin(), painted.rgb.end());
      }
    if (why.empty() && (first || steady != lastSteady)) why = "the shot still changes";
    lastSteady = std::move(steady);
    if (why.empty() && how.until && !how.until(shot))
      why = "the shot does not show " + (how.what.empty() ? std::string("what the check needs") : how.what);
    first = false;
    last = std::move(shot);
    if (why.empty()) return last;
    if (GetTickCount64() >= end) {
      last.unshown = "the screen never showed the painted " + read::windowName(hwnd) + " window within " +
                     std::to_string(how.guardMs) + " ms: " + why;
      return last;
    }
  }
}

namespace png {

inline uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

inline void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 0xFF);
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
  be32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, crc32(body));
}

}  // namespace png

// The image as a 24-bit PNG file's bytes.
inline std::string encodePng(const Image& image) {
  const size_t stride = size_t(image.w) * 3;
  std::string raw;
  raw.reserve((stride + 1) * size_t(image.h));
  for (int y = 0; y < image.h; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(image.rgb.data()) + size_t(y) * stride, stride);
  }
  std::string z = "\x78\x01";
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF), z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF), z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  png::be32(z, b << 16 | a);
  std::string out = "\x89PNG\r\n\x1a\n", ihdr;
  png::be32(ihdr, static_cast<uint32_t>(image.w));
  png::be32(ihdr, static_cast<uint32_t>(image.h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  png::chunk(out, "IHDR", ihdr);
  png::chunk(out, "IDAT", z);
  png::chunk(out, "IEND", "");
  return out;
}

// Writes and closes f; false when any of it failed (or f is null).
inline bool writeAll(FILE* f, const std::string& bytes) {
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// The image as a PNG file at path (a Windows path, written as it stands).
inline bool writePng(const Image& image, const std::wstring& path) {
  if (image.w <= 0 || image.h <= 0) return false;
  return writeAll(_wfopen(path.c_str(), L"wb"), encodePng(image));
}

// How many colours a grid of probes every `step` pixels sees: a window
// that was drawn shows more than a few.
inline int colourCount(const Image& image, int step = 7) {
  std::vector<COLORREF> seen;
  for (int y = 0; y < image.h; y += step)
    for (int x = 0; x < image.w; x += step) seen.push_back(image.at(x, y));
  std::sort(seen.begin(), seen.end());
  return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

// A condition for shown(): the shot has more than `n` colours on a grid
// of probes every `step` pixels (a window that was drawn shows more than a
// few).
inline std::function<bool(const Image&)> moreColoursThan(int n, int step = 7) {
  return [n, step](const Image& image) { return colourCount(image, step) > n; };
}

// The image saved as <base>.png; base is a path the C runtime opens.
inline bool save(const Image& image, const std::string& base) {
  if (image.w <= 0 || image.h <= 0) return false;
  return writeAll(std::fopen((base + ".png").c_str(), "wb"), encodePng(image));
}

}  // namespace screen
