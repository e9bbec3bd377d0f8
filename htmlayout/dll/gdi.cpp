// GDI: text measuring, image decoding and the painter of a window's page.
#include <objidl.h>
#include <shlwapi.h>

#include <gdiplus.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "controls.h"
#include "htmlayout/core/text.h"
#include "win.h"

namespace hl::win {

namespace {

// COLORREF keeps red in its low byte, so the 0xRRGGBB colours used here are reordered: 0x0078d7
// becomes 0x00d77800.
COLORREF cref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

RECT wr(const LRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// An empty rectangle paints nothing. FillRect leaves out the right and bottom edges, so rectangles
// that share an edge neither overlap nor leave a gap.
void fill(HDC dc, const LRect& r, uint32_t rgb) {
  if (r.empty()) return;
  RECT rc = wr(r);
  HBRUSH b = CreateSolidBrush(cref(rgb));
  FillRect(dc, &rc, b);
  DeleteObject(b);
}

// The one pixel lines lie inside r, so a frame needs no room beyond its box.
void frame(HDC dc, const LRect& r, uint32_t rgb) {
  fill(dc, LRect{r.left, r.top, r.right, r.top + 1}, rgb);
  fill(dc, LRect{r.left, r.bottom - 1, r.right, r.bottom}, rgb);
  fill(dc, LRect{r.left, r.top, r.left + 1, r.bottom}, rgb);
  fill(dc, LRect{r.right - 1, r.top, r.right, r.bottom}, rgb);
}

bool gdiplusReady() {
  // The static initialiser runs once and its result is kept, so a failed start is not tried again
  // and every later decode returns null.
  static bool ready = [] {
    Gdiplus::GdiplusStartupInput in;
    ULONG_PTR token = 0;
    return Gdiplus::GdiplusStartup(&token, &in, nullptr) == Gdiplus::Ok;
  }();
  return ready;
}

// Returns a 32-bit bitmap that the caller must delete, or null. w and h stay 0 unless the pixels
// were copied. Input over 64 MB, and pictures over 8192 pixels on a side, are refused.
HBITMAP decode(const void* data, size_t size, int& w, int& h) {
  w = h = 0;
  if (!data || !size || size > 64u * 1024 * 1024 || !gdiplusReady()) return nullptr;
  IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(data), static_cast<UINT>(size));
  if (!stream) return nullptr;
  Gdiplus::GpBitmap* bmp = nullptr;
  HBITMAP out = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bmp) == Gdiplus::Ok && bmp) {
    UINT bw = 0, bh = 0;
    Gdiplus::DllExports::GdipGetImageWidth(bmp, &bw);
    Gdiplus::DllExports::GdipGetImageHeight(bmp, &bh);
    if (bw > 0 && bh > 0 && bw <= 8192 && bh <= 8192) {
      Gdiplus::GpRect all(0, 0, static_cast<INT>(bw), static_cast<INT>(bh));
      Gdiplus::BitmapData bits{};
      // Premultiplied alpha is asked for because AlphaBlend, which later draws the bitmap, expects
      // its source colours already multiplied by their alpha.
      if (Gdiplus::DllExports::GdipBitmapLockBits(bmp, &all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB,
                                                  &bits) == Gdiplus::Ok) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = static_cast<LONG>(bw);
        // A negative height makes the bitmap top-down, so row 0 is the top row in both buffers and
        // the copy need not flip anything.
        bi.bmiHeader.biHeight = -static_cast<LONG>(bh);
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* pixels = nullptr;
        out = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0);
        if (out && pixels) {
          // Copied row by row because GDI+ picks its own stride. The bitmap's rows are exactly bw
          // * 4 bytes: at 32 bits a pixel they need no padding.
          for (UINT y = 0; y < bh; ++y)
            std::memcpy(static_cast<uint8_t*>(pixels) + size_t(y) * bw * 4,
                        static_cast<const uint8_t*>(bits.Scan0) + size_t(y) * static_cast<size_t>(bits.Stride), bw * 4);
          w = static_cast<int>(bw), h = static_cast<int>(bh);
        }
        Gdiplus::DllExports::GdipBitmapUnlockBits(bmp, &bits);
      }
    }
    // GDI+ may read from the stream for as long as the image lives, so the image is disposed of
    // before the stream is released.
    Gdiplus::DllExports::GdipDisposeImage(bmp);
  }
  stream->Release();
  return out;
}

}  // namespace

// ---- images --------------------------------------------------------------------------------

Images::~Images() {
  for (auto& [url, img] : images_)
    if (img.bitmap) DeleteObject(img.bitmap);
}

// Gives the decoded picture for url, or null when the view has no such resource or it can't be
// decoded. The cache keeps the bitmap, so callers must not delete it.
const Images::Image* Images::get(View& v, const std::string& url) {
  const std::vector<uint8_t>* bytes = v.resource(url);
  if (!bytes) return nullptr;
  Image& img = images_[url];
  // The address and size of the bytes tell whether the entry is current. They are stored before
  // decoding, so a picture that fails to decode is not tried again until its bytes move or change
  // size.
  if (img.data != bytes->data() || img.size != bytes->size()) {
    if (img.bitmap) DeleteObject(img.bitmap);
    img = Image{bytes->data(), bytes->size(), nullptr, 0, 0};
    img.bitmap = decode(bytes->data(), bytes->size(), img.width, img.height);
  }
  return img.bitmap ? &img : nullptr;
}

// ---- measuring -----------------------------------------------------------------------------

GdiMeasurer::GdiMeasurer() : dc_(CreateCompatibleDC(nullptr)) {}

GdiMeasurer::~GdiMeasurer() {
  for (auto& [spec, f] : fonts_) DeleteObject(f);
  if (dc_) DeleteDC(dc_);
}

// Makes each font once per spec and keeps it until the measurer goes; callers must not delete it.
// The last spec is remembered apart, as runs of text in one font ask for it again and again.
HFONT GdiMeasurer::font(const FontSpec& f) {
  if (lastFont_ && f == lastSpec_) return lastFont_;
  auto it = fonts_.find(f);
  if (it != fonts_.end()) {
    lastSpec_ = f;
    lastFont_ = it->second;
    return it->second;
  }
  std::wstring face;
  for (unsigned short u : utf8ToUtf16(f.family)) face += static_cast<wchar_t>(u);
  // GDI takes a face name of at most 32 characters with its ending null.
  if (face.size() > 31) face.resize(31);
  // A negative height asks for the size of the characters themselves; a positive one would be
  // taken as the cell height, with the internal leading in it.
  HFONT h = CreateFontW(-f.size, 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, f.italic, f.underline, 0, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                        face.c_str());
  if (!h) h = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts_[f] = h;
  lastSpec_ = f;
  lastFont_ = h;
  return h;
}

// Width in pixels of the first units UTF-16 units of text, cached by font handle and text. The key
// is built in the member probe_, so its string can reuse its storage from one lookup to the next.
int GdiMeasurer::textWidth(const FontSpec& f, const unsigned short* text, size_t units) {
  if (!units) return 0;
  probe_.font = font(f);
  probe_.text.assign(reinterpret_cast<const wchar_t*>(text), units);
  auto it = widths_.find(probe_);
  if (it != widths_.end()) return it->second;
  // (a list of 5,000 terminals has some 25,000 texts of its own)
  if (widths_.size() > 100000) widths_.clear();
  // The DC is shared with lineHeight, so the font is selected again before each measurement.
  SelectObject(dc_, probe_.font);
  SIZE sz{};
  GetTextExtentPoint32W(dc_, probe_.text.c_str(), static_cast<int>(units), &sz);
  widths_.emplace(probe_, sz.cx);
  return sz.cx;
}

int GdiMeasurer::lineHeight(const FontSpec& f) {
  auto it = heights_.find(f);
  if (it != heights_.end()) return it->second;
  SelectObject(dc_, font(f));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc_, &tm);
  // tm starts zeroed and the height is at least 1, so even a failed call gives a line height that
  // can be divided by or stepped with.
  const int h = std::max(1, static_cast<int>(tm.tmHeight + tm.tmExternalLeading));
  heights_[f] = h;
  return h;
}

bool GdiMeasurer::imageSize(View& v, const std::string& url, int& w, int& h) {
  const Images::Image* img = images_.get(v, url);
  if (!img) return false;
  w = img->width, h = img->height;
  return true;
}

// ---- scroll bars ---------------------------------------------------------------------------

BarGeometry barGeometry(const LRect& bar, bool vertical, int64_t pos, int64_t range, int64_t page) {
  BarGeometry g;
  const int len = vertical ? bar.height() : bar.width();
  // On a short bar the arrows shrink to half its length each, so they never overlap: a bar 20 long
  // gets arrows of 10 at most, and no track.
  const int arrow = std::min(kScrollbarSize, len / 2);
  if (vertical) {
    g.less = LRect{bar.left, bar.top, bar.right, bar.top + arrow};
    g.more = LRect{bar.left, bar.bottom - arrow, bar.right, bar.bottom};
    g.track = LRect{bar.left, bar.top + arrow, bar.right, bar.bottom - arrow};
  } else {
    g.less = LRect{bar.left, bar.top, bar.left + arrow, bar.bottom};
    g.more = LRect{bar.right - arrow, bar.top, bar.right, bar.bottom};
    g.track = LRect{bar.left + arrow, bar.top, bar.right - arrow, bar.bottom};
  }
  const int tlen = vertical ? g.track.height() : g.track.width();
  // With nothing to scroll, or a track of 8 pixels or less, the thumb is left at its default. The
  // test also keeps the bounds of the clamp below, 8 and tlen, in order.
  if (range <= 0 || tlen <= 8) return g;
  // The thumb takes the share of the track that the page takes of the whole content, in 64-bit
  // arithmetic. For a track of 100, a range of 300 and a page of 100 it is 100 * 100 / 400 = 25
  // pixels.
  int thumb = static_cast<int>(std::clamp<int64_t>(tlen * std::max<int64_t>(page, 1) / (range + std::max<int64_t>(page, 1)), 8, tlen));
  // The thumb travels over what it leaves free of the track, so pos == range puts its end exactly
  // at the track's end. With the numbers above, pos 150 gives 75 * 150 / 300 = 37.
  const int at = static_cast<int>((tlen - thumb) * std::clamp<int64_t>(pos, 0, range) / range);
  if (vertical) g.thumb = LRect{bar.left + 1, g.track.top + at, bar.right - 1, g.track.top + at + thumb};
  else g.thumb = LRect{g.track.left + at, bar.top + 1, g.track.left + at + thumb, bar.bottom - 1};
  return g;
}

// Turns the widget's own scale into one that starts at 0, with range the furthest position rather
// than the whole span. Minimum 10, maximum 110, page 20 and value 50 give a range of 80 and a
// position of 40. A maximum below the minimum gives a range of 0.
WidgetBar widgetBarValues(const ScrollbarData& d) {
  WidgetBar w;
  const int64_t span = std::max<int64_t>(0, int64_t(d.maxValue) - d.minValue);
  w.page = std::max<int64_t>(0, d.pageValue);
  w.range = std::max<int64_t>(0, span - w.page);
  w.pos = std::clamp<int64_t>(int64_t(d.value) - d.minValue, 0, w.range);
  return w;
}

namespace {

// Draws a filled triangle, 8 pixels across its base and 4 deep, around the middle of r. Its size
// does not follow r.
void arrow(HDC dc, const LRect& r, int direction /* 0 up 1 down 2 left 3 right */, uint32_t rgb) {
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  HBRUSH b = CreateSolidBrush(cref(rgb));
  HPEN p = CreatePen(PS_SOLID, 1, cref(rgb));
  HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
  POINT pts[3];
  switch (direction) {
    case 0: pts[0] = {cx - 4, cy + 2}, pts[1] = {cx + 4, cy + 2}, pts[2] = {cx, cy - 2}; break;
    case 1: pts[0] = {cx - 4, cy - 2}, pts[1] = {cx + 4, cy - 2}, pts[2] = {cx, cy + 2}; break;
    case 2: pts[0] = {cx + 2, cy - 4}, pts[1] = {cx + 2, cy + 4}, pts[2] = {cx - 2, cy}; break;
    default: pts[0] = {cx - 2, cy - 4}, pts[1] = {cx - 2, cy + 4}, pts[2] = {cx + 2, cy}; break;
  }
  Polygon(dc, pts, 3);
  // The old objects go back first: GDI does not delete a brush or pen properly while it is
  // selected into a DC.
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(b);
  DeleteObject(p);
}

// A disabled bar keeps its track and its arrows, in a paler ink, but shows no thumb.
void drawBar(HDC dc, const LRect& bar, bool vertical, int64_t pos, int64_t range, int64_t page, bool enabled) {
  fill(dc, bar, 0xf0f0f0);
  const BarGeometry g = barGeometry(bar, vertical, pos, range, page);
  const uint32_t ink = enabled ? 0x606060 : 0xc0c0c0;
  arrow(dc, g.less, vertical ? 0 : 2, ink);
  arrow(dc, g.more, vertical ? 1 : 3, ink);
  if (enabled && !g.thumb.empty()) fill(dc, g.thumb, 0xc1c1c1);
}

// Draws the part from of the picture into to, stretched when their sizes differ, using the alpha
// of each pixel.
void drawImage(HDC dc, const Images::Image& img, const LRect& to, const LRect& from) {
  if (to.empty() || from.empty()) return;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, img.bitmap);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, to.left, to.top, to.width(), to.height(), src, from.left, from.top, from.width(), from.height(), bf);
  // A bitmap can be selected into only one DC at a time, so it is taken out again to be free for
  // the next drawing.
  SelectObject(src, old);
  DeleteDC(src);
}

void drawImage(HDC dc, const Images::Image& img, const LRect& to) { drawImage(dc, img, to, LRect{0, 0, img.width, img.height}); }

void drawPieces(HDC dc, const Images::Image& img, const std::vector<ImagePiece>& pieces) {
  for (const ImagePiece& p : pieces) drawImage(dc, img, p.dst, p.src);
}

// One painting pass over the tree of boxes. box() calls itself for the boxes inside, and the other
// methods draw one kind of content each. Clips are set outright and not stacked, so each method
// that narrows the clip puts the box's own back.
struct Painter {
  WinState& s;
  View& v;
  HDC dc;
  // The view's generation when the pass began; drawLayer compares it after each handler has run.
  uint64_t generation;
  LRect area;  // what is painted: the boxes wholly outside it are left out
  // Set when a draw handler has killed the view or changed its generation. The boxes being walked
  // can then no longer be relied on, so box() has to test it after each drawLayer and inside its
  // loops.
  bool aborted = false;

  void text(const FontSpec& f, uint32_t rgb, int x, int y, const unsigned short* t, size_t n) {
    if (!n) return;
    SelectObject(dc, s.measurer.font(f));
    SetTextColor(dc, cref(rgb));
    ExtTextOutW(dc, x, y, 0, nullptr, reinterpret_cast<const wchar_t*>(t), static_cast<UINT>(n), nullptr);
  }

  // The longest start of f's text that fits in room pixels with an
  // ellipsis after it (blanks before the ellipsis dropped), and the
  // ellipsis; the ellipsis alone when nothing more fits.
  std::vector<unsigned short> withEllipsis(const Fragment& f, int room) {
    const unsigned short dots = 0x2026;
    const int dotsW = s.measurer.textWidth(f.font, &dots, 1);
    size_t lo = 0, hi = f.text.size();  // lo units fit, hi + 1 do not
    while (lo < hi) {
      // Rounded up, so that lo = mid always moves on. With units and ellipsis 10 wide, 8 units and
      // a room of 45: 4 units need 50 (hi = 3), 2 need 30 (lo = 2), 3 need 40 (lo = 3), and 3
      // units stay.
      const size_t mid = (lo + hi + 1) / 2;
      if (s.measurer.textWidth(f.font, f.text.data(), mid) + dotsW <= room) lo = mid;
      else hi = mid - 1;
    }
    // never half of a surrogate pair
    if (lo > 0 && f.text[lo - 1] >= 0xD800 && f.text[lo - 1] < 0xDC00) --lo;
    while (lo > 0 && (f.text[lo - 1] == ' ' || f.text[lo - 1] == 0xA0)) --lo;
    std::vector<unsigned short> out(f.text.begin(), f.text.begin() + static_cast<std::ptrdiff_t>(lo));
    out.push_back(dots);
    return out;
  }

  // Replaces the DC's clip instead of narrowing it, so callers intersect with the box's clip
  // themselves. SelectClipRgn takes a copy of the region, which is why it can be deleted at once.
  void clipTo(const LRect& r) {
    HRGN rgn = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    SelectClipRgn(dc, rgn);
    DeleteObject(rgn);
  }

  void check(const LRect& box, bool on, bool radio, bool enabled) {
    const uint32_t ink = enabled ? 0x333333 : 0xa0a0a0;
    if (radio) {
      HBRUSH b = CreateSolidBrush(RGB(255, 255, 255));
      HPEN p = CreatePen(PS_SOLID, 1, cref(enabled ? 0x333333 : 0xa0a0a0));
      HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
      Ellipse(dc, box.left, box.top, box.right, box.bottom);
      SelectObject(dc, ob), SelectObject(dc, op);
      DeleteObject(b), DeleteObject(p);
      if (on) {
        HBRUSH d = CreateSolidBrush(cref(ink));
        HGDIOBJ o2 = SelectObject(dc, d);
        HGDIOBJ o3 = SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, box.left + 3, box.top + 3, box.right - 2, box.bottom - 2);
        SelectObject(dc, o2), SelectObject(dc, o3);
        DeleteObject(d);
      }
      return;
    }
    fill(dc, box, 0xffffff);
    frame(dc, box, enabled ? 0x333333 : 0xa0a0a0);
    if (on) {
      HPEN p = CreatePen(PS_SOLID, 2, cref(ink));
      HGDIOBJ op = SelectObject(dc, p);
      // The three points of the tick; in a box of 13 pixels they lie at (3, 6), (5, 9) and (10,
      // 3).
      POINT pts[3] = {{box.left + 3, box.top + 6}, {box.left + 5, box.bottom - 4}, {box.right - 3, box.top + 3}};
      Polyline(dc, pts, 3);
      SelectObject(dc, op);
      DeleteObject(p);
    }
  }

  // Draws the placeholder or, line by line, the selection and then the text over it, and the caret
  // last. Without edit data the field counts as empty, so only the placeholder can show.
  void edit(const Box& b) {
    Element* e = b.el.get();
    auto* d = dynamic_cast<EditData*>(e->control.get());
    const LRect c = b.contentBox();
    // the text stops at its scroll bar
    clipTo(c.intersect(b.clip).intersect(b.vbar ? LRect{c.left, c.top, b.vbarRect().left, c.bottom} : c));
    const int lh = b.st.lineHeight > 0 ? b.st.lineHeight : s.measurer.lineHeight(b.st.font);
    const bool password = lowerAscii(e->attrOr("type")) == "password";
    const bool focused = (e->state & STATE_FOCUS) != 0;
    if (!d || d->text.empty()) {
      const std::string placeholder = e->attrOr("novalue");
      if (!placeholder.empty() && !focused) {
        const auto u = utf8ToUtf16(placeholder);
        text(b.st.font, 0x8c8c8c, c.left, c.top + (b.kind == BoxKind::Edit ? std::max(0, (c.height() - lh) / 2) : 0),
             u.data(), u.size());
      }
    }
    if (d) {
      const auto lines = Layout::editLines(e, password);
      // A single line field centres its line: a content height of 30 and a line of 18 start the
      // text 6 pixels down. A text area starts at the top. The scroll shift is then taken off.
      const int top0 = c.top + (b.kind == BoxKind::Edit ? std::max(0, (c.height() - lh) / 2) : 0) - b.editShiftY;
      // The caret and the anchor may stand in either order. Both count characters, not UTF-16
      // units, with one for each line break.
      const size_t selA = std::min(d->caret, d->anchor), selB = std::max(d->caret, d->anchor);
      size_t index = 0;  // characters before the line
      for (size_t l = 0; l < lines.size(); ++l) {
        const auto& line = lines[l];
        const int y = top0 + static_cast<int>(l) * lh;
        // characters of this line and their unit offsets
        std::vector<size_t> bounds{0};
        // A surrogate pair counts as one character: one plain unit, a pair and another plain unit
        // give the bounds 0, 1, 3, 4. The min below keeps a lone high surrogate at the line's end
        // from pointing past it.
        for (size_t u = 0; u < line.size();) {
          u += (line[u] >= 0xD800 && line[u] < 0xDC00) ? 2 : 1;
          bounds.push_back(std::min(u, line.size()));
        }
        const size_t chars = bounds.size() - 1;
        // The <= lets in a selection that starts at the line's end. For the lines "abc" and "de"
        // and a selection from 3 to 5, the first line shows only the 4 pixel mark of its line end,
        // and the second, whose index is 4, shows "d" selected.
        if (selA != selB && selB > index && selA <= index + chars) {
          const size_t a = selA > index ? selA - index : 0, bb = std::min(chars, selB - index);
          const int xa = a ? s.measurer.textWidth(b.st.font, line.data(), bounds[a]) : 0;
          int xb = bb ? s.measurer.textWidth(b.st.font, line.data(), bounds[bb]) : 0;
          if (selB > index + chars) xb += 4;  // the line end is selected
          fill(dc, LRect{c.left - b.editShiftX + xa, y, c.left - b.editShiftX + xb, y + lh}, focused ? 0x99c9ef : 0xd0d0d0);
        }
        text(b.st.font, b.st.color.rgb, c.left - b.editShiftX, y, line.data(), line.size());
        // One more than the line's characters, for the break that ends it.
        index += chars + 1;
      }
      if (focused && !View::disabled(e)) fill(dc, s.layout.caretRect(e), 0x000000);
    }
    clipTo(b.clip);
  }

  // Shows the text of the current option on one line, centred and cut off before the 16 pixels
  // kept for the arrow. Without a current option only the arrow is drawn.
  void dropdown(const Box& b) {
    Element* e = b.el.get();
    const LRect c = b.contentBox();
    const LRect pb = b.paddingBox();
    const LRect arrowBox{pb.right - 16, pb.top, pb.right, pb.bottom};
    Element* cur = currentOption(e);
    if (cur) {
      const auto u = utf8ToUtf16(collapseSpace(cur->innerText()));
      const int lh = s.measurer.lineHeight(b.st.font);
      clipTo(LRect{c.left, c.top, arrowBox.left, c.bottom}.intersect(b.clip));
      text(b.st.font, b.st.color.rgb, c.left, c.top + std::max(0, (c.height() - lh) / 2), u.data(), u.size());
      clipTo(b.clip);
    }
    arrow(dc, arrowBox, 1, View::disabled(e) ? 0xa0a0a0 : 0x404040);
  }

  void scrollbarWidget(const Box& b) {
    auto* d = dynamic_cast<ScrollbarData*>(b.el->control.get());
    // Any type other than hscrollbar, a missing one included, is drawn as vertical.
    const bool vertical = lowerAscii(b.el->attrOr("type")) != "hscrollbar";
    if (!d) {
      drawBar(dc, b.contentBox(), vertical, 0, 0, 0, false);
      return;
    }
    const WidgetBar w = widgetBarValues(*d);
    drawBar(dc, b.contentBox(), vertical, w.pos, w.range, w.page, !View::disabled(b.el.get()) && w.range > 0);
  }

  // Keeps the list of elements whose content a handler draws in step with the latest pass: an
  // element is added at most once, and removed as soon as its content is drawn here again.
  void noteOwnerDrawn(Element* e, bool drawn) {
    auto& list = s.ownerDrawn;
    const auto at = std::find_if(list.begin(), list.end(), [e](const ElementRef& r) { return r.get() == e; });
    if (drawn && at == list.end()) list.emplace_back(e);
    else if (!drawn && at != list.end()) list.erase(at);
  }

  // Offers one layer of a box to the element's handlers; true means they drew it and the default
  // drawing is to be left out. Elements with no live handler for drawing are passed over without a
  // dispatch.
  bool drawLayer(const Box& b, uint32_t layer, const LRect& area) {
    Element* e = b.el.get();
    if (!e) return false;
    bool wants = false;
    for (const auto& h : e->handlers)
      if (h->alive && (h->mask & HANDLE_DRAW)) wants = true;
    if (!wants) return false;
    HL_DRAW_PARAMS p{};
    p.cmd = layer;
    p.hdc = dc;
    p.area = area.toHl();
    // Whatever clip, colours or objects a handler leaves in the DC are undone by RestoreDC, so the
    // drawing after it starts from a known state.
    const int saved = SaveDC(dc);
    const bool handled = v.dispatch(e, HANDLE_DRAW, &p);
    RestoreDC(dc, saved);
    if (v.dead() || v.generation() != generation) aborted = true;
    return handled;
  }

  // Paints a box from back to front: background, borders, its own content, text, the boxes inside,
  // then scroll bars and the focus mark. Later steps cover earlier ones, so their order matters.
  void box(const Box& b) {
    if (aborted) return;
    if (b.clip.empty() && b.kids.empty()) return;
    // the boxes inside are clipped to this one's clip: none of them shows
    if (!b.overlay && b.clip.intersect(area).empty()) return;
    // rows and cells hold what they show
    if (b.el && (b.el->tag() == "tr" || b.el->tag() == "td" || b.el->tag() == "th") &&
        b.rect.intersect(b.clip).intersect(area).empty())
      return;
    clipTo(b.clip);
    const BoxStyle& st = b.st;
    Element* e = b.el.get();
    // Boxes nested directly in one another may belong to the same element. Only the outermost
    // draws the background, borders, content and bars, so they are not drawn twice.
    const bool self = e && (!b.parent || b.parent->el.get() != e);
    // An invisible box draws nothing of its own, but the boxes inside are still visited, as each
    // goes by its own style.
    const bool visible = !st.invisible;
    bool contentDrawn = false;
    if (visible && self) {
      if (st.background.set) fill(dc, b.rect, st.background.rgb);
      // The background colour is already down when the handler is asked. If it draws the layer,
      // the background image, the borders and the drag frame are left out.
      if (!drawLayer(b, DRAW_BACKGROUND, b.rect) && !aborted) {
        if (!st.backgroundImage.empty())
          if (const Images::Image* img = s.measurer.images().get(v, st.backgroundImage)) {
            const LRect pb = b.paddingBox();
            const LRect shown = pb.intersect(b.clip);
            clipTo(shown);
            drawPieces(dc, *img, imagePieces(pb, img->width, img->height, st.backgroundPlace, shown.intersect(area)));
            clipTo(b.clip);
          }
        const LRect r = b.rect;
        for (int side : {0, 2, 3, 1})
          for (const LRect& piece : borderPieces(b, side, b.clip.intersect(area))) fill(dc, piece, st.borderColor[side].rgb);
        if (e->state & (STATE_DRAG_OVER)) {
          frame(dc, r, 0x0078d7);
          frame(dc, LRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 0x0078d7);
        }
      }
      if (aborted) return;
      contentDrawn = drawLayer(b, DRAW_CONTENT, b.contentBox());
      if (aborted) return;
      noteOwnerDrawn(e, contentDrawn);
      // A handler that drew the content replaces all of it: the control and the foreground image
      // here, and the text and inner boxes further down.
      if (!contentDrawn) {
        const bool enabled = !View::disabled(e);
        switch (b.kind) {
          case BoxKind::Edit:
          case BoxKind::TextArea: edit(b); break;
          case BoxKind::Dropdown: dropdown(b); break;
          case BoxKind::Scrollbar: scrollbarWidget(b); break;
          case BoxKind::Check:
          case BoxKind::Radio: {
            const LRect c = b.contentBox();
            LRect at;
            if (e->tag() == "input") {
              at = LRect{c.left, c.top, c.left + 13, c.top + 13};
            } else {
              const LRect pb = b.paddingBox();
              // Centres the 13 pixel mark in the padding box: a height of 21 puts it 4 pixels
              // down. A box lower than the mark has it start at the top.
              const int top = pb.top + std::max(0, (pb.height() - 13) / 2);
              at = LRect{pb.left + 2, top, pb.left + 15, top + 13};
            }
            check(at, (e->state & STATE_CHECKED) != 0, b.kind == BoxKind::Radio, enabled);
            break;
          }
          case BoxKind::MenuButton: {
            const LRect pb = b.paddingBox();
            arrow(dc, LRect{pb.right - 16, pb.top, pb.right - 2, pb.bottom}, 1, enabled ? 0x404040 : 0xa0a0a0);
            break;
          }
          case BoxKind::Image:
            if (const Images::Image* img = s.measurer.images().get(v, e->attrOr("src"))) drawImage(dc, *img, b.contentBox());
            break;
          default: break;
        }
        if (!st.foregroundImage.empty())
          if (const Images::Image* img = s.measurer.images().get(v, st.foregroundImage))
            drawPieces(dc, *img, foregroundPieces(b, img->width, img->height, b.clip.intersect(area)));
      }
    }
    if (!contentDrawn) {
      // The text of a scrolling box is also kept inside its padding box and off the strips of its
      // scroll bars.
      LRect inner = b.clip;
      if (b.scrolls) {
        LRect pb = b.paddingBox();
        pb.right -= b.vbar ? kScrollbarSize : 0;
        pb.bottom -= b.hbar ? kScrollbarSize : 0;
        inner = inner.intersect(pb);
      }
      if (visible && !b.frags.empty()) {
        clipTo(inner);
        SetBkMode(dc, TRANSPARENT);
        // text-overflow: ellipsis: a line that runs past the content box
        // ends in an ellipsis inside it (the lines already cut, by their tops)
        const bool ellipsis = st.ellipsis && st.overflowX != Overflow::Visible && !b.hbar;
        const int limit = b.contentBox().right;
        std::vector<int> cutLines;
        for (const Fragment& f : b.frags) {
          if (f.rect.intersect(inner).empty()) continue;
          // Only a fragment that runs past the content box is cut. Once a line is cut, later
          // fragments with the same top that also run past are skipped, so the line gets one
          // ellipsis.
          const bool over = ellipsis && f.rect.right > limit;
          if (over && std::find(cutLines.begin(), cutLines.end(), f.rect.top) != cutLines.end()) continue;
          Element* owner = f.owner.get();
          // Text of an inline element inside this box gets that element's own background. The
          // style is resolved only if it names a background at all, which spares the work for
          // other fragments.
          if (owner && owner != e && (owner->style.count("background") || owner->style.count("background-color"))) {
            const BoxStyle os = resolveStyle(owner, nullptr);
            if (os.background.set) fill(dc, f.rect, os.background.rgb);
          }
          if (over) {
            cutLines.push_back(f.rect.top);
            const std::vector<unsigned short> shown = withEllipsis(f, limit - f.rect.left);
            text(f.font, f.color.rgb, f.rect.left, f.rect.top, shown.data(), shown.size());
            continue;
          }
          text(f.font, f.color.rgb, f.rect.left, f.rect.top, f.text.data(), f.text.size());
        }
      }
      const auto [from, to] = b.kidsIn(area.top, area.bottom);  // a long table: only its rows in the area
      for (size_t i = from; i < to && !aborted; ++i) box(*b.kids[i]);
      // The last stickyRows boxes are painted after the others, and so over them, without regard
      // to the painted area's range of rows.
      for (size_t i = b.kids.size() - b.stickyRows; i < b.kids.size() && !aborted; ++i) box(*b.kids[i]);
      if (aborted) return;
    }
    if (visible && self && (b.vbar || b.hbar)) {
      clipTo(b.clip);
      const LRect pb = b.paddingBox();
      if (b.vbar) {
        // The other bar takes its strip from the view. A padding height of 200 without a
        // horizontal bar and a content of 500 give a page of 200 and a range of 300.
        const int viewH = pb.height() - (b.hbar ? kScrollbarSize : 0);
        drawBar(dc, b.vbarRect(), true, b.scrollY, std::max(0, b.contentH - viewH), viewH, b.contentH > viewH);
      }
      if (b.hbar) {
        const int viewW = pb.width() - (b.vbar ? kScrollbarSize : 0);
        drawBar(dc, b.hbarRect(), false, b.scrollX, std::max(0, b.contentW - viewW), viewW, b.contentW > viewW);
      }
      // The corner where the two bars meet belongs to neither, so it is filled in the colour of
      // their tracks.
      if (b.vbar && b.hbar) fill(dc, LRect{pb.right - kScrollbarSize, pb.bottom - kScrollbarSize, pb.right, pb.bottom}, 0xf0f0f0);
    }
    if (visible && self && e && (e->state & STATE_FOCUS) && !b.st.noOutline &&
        (b.kind == BoxKind::Button || b.kind == BoxKind::Check || b.kind == BoxKind::Radio ||
         b.kind == BoxKind::MenuButton)) {
      clipTo(b.clip);
      LRect f = b.paddingBox();
      f = LRect{f.left + 1, f.top + 1, f.right - 1, f.bottom - 1};
      RECT rc = wr(f);
      // Text drawn earlier leaves its colour in the DC; black is set so that the focus mark does
      // not depend on it.
      SetTextColor(dc, RGB(0, 0, 0));
      DrawFocusRect(dc, &rc);
    }
  }
};

}  // namespace

// Paints area into a bitmap in memory and copies it to target in one go, so half-drawn states
// never reach the window. The layout is brought up to date first, before the painter notes the
// view's generation.
void paint(WinState& s, View& v, HDC target, const RECT& area) {
  ensureLayout(s, v);
  // The bitmap reaches from the window's origin to the area's far corner, so boxes are drawn at
  // their own coordinates with no offset. For an area from (100, 50) to (300, 200) it is 300 by
  // 200, and 200 by 150 of it is copied.
  const int w = std::max<LONG>(1, area.right), h = std::max<LONG>(1, area.bottom);
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bmp = CreateCompatibleBitmap(target, w, h);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  fill(dc, LRect{0, 0, w, h}, 0xffffff);
  s.painting = true;
  Painter p{s, v, dc, v.generation(), LRect{area.left, area.top, area.right, area.bottom}};
  SetBkMode(dc, TRANSPARENT);
  if (const Box* root = s.layout.root()) p.box(*root);
  // Overlays come after the whole page and so lie over it, later ones over earlier ones.
  for (const auto& o : s.layout.overlays()) {
    if (p.aborted) break;
    // The clip left by the last box would cut off the shadow, which lies outside the popup's
    // rectangle.
    SelectClipRgn(dc, nullptr);
    // a shadow under the popup
    fill(dc, LRect{o->rect.left + 3, o->rect.bottom, o->rect.right + 3, o->rect.bottom + 3}, 0xb0b0b0);
    fill(dc, LRect{o->rect.right, o->rect.top + 3, o->rect.right + 3, o->rect.bottom + 3}, 0xb0b0b0);
    p.box(*o);
  }
  s.painting = false;
  SelectClipRgn(dc, nullptr);
  BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc, area.left, area.top, SRCCOPY);
  SelectObject(dc, oldBmp);
  DeleteObject(bmp);
  DeleteDC(dc);
  // A broken-off pass has still been copied, perhaps incomplete. The window is therefore marked
  // dirty and invalidated as a whole, so that another paint follows.
  if (p.aborted) {
    s.dirty = true;
    InvalidateRect(s.hwnd, nullptr, FALSE);
  }
}

}  // namespace hl::win
