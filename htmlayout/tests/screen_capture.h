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

// A captured client area, top row first, three bytes (R, G, B) a pixel.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;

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

// The window's client area as the screen shows it, child windows included
// (they draw into their top-level window's surface).  An empty image when
// the area is empty or the copy cannot be made.
inline Image capture(HWND hwnd) {
  Image s;
  RECT rc{};
  if (!hwnd || !GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return s;
  HDC wdc = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(wdc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = rc.right;
  bi.bmiHeader.biHeight = -rc.bottom;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp && bits) {
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, rc.right, rc.bottom, wdc, 0, 0, SRCCOPY);
    GdiFlush();
    s.w = rc.right, s.h = rc.bottom;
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
  DeleteDC(mem);
  ReleaseDC(hwnd, wdc);
  return s;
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

// The image saved as <base>.png; base is a path the C runtime opens.
// How many colours a grid of probes every `step` pixels sees: a window
// that was drawn shows more than a few.
inline int colourCount(const Image& image, int step = 7) {
  std::vector<COLORREF> seen;
  for (int y = 0; y < image.h; y += step)
    for (int x = 0; x < image.w; x += step) seen.push_back(image.at(x, y));
  std::sort(seen.begin(), seen.end());
  return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

inline bool save(const Image& image, const std::string& base) {
  if (image.w <= 0 || image.h <= 0) return false;
  return writeAll(std::fopen((base + ".png").c_str(), "wb"), encodePng(image));
}

}  // namespace screen
