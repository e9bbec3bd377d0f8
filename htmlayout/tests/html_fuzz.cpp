// Fuzz entry of the engine: a page, then a script of changes to it.  The
// bytes up to the first NUL are the page (UTF-8); each later group of four
// bytes is one change (which, and whether a layout follows it; on which
// element; two arguments): attributes, styles, text, states, inserted
// markup, removal, scrolling, keys and clicks, timers and tooltips on a
// clock of the script's own, keys to a focused element.  A layout (of the
// parts the changes affect) and hit-tests (over the whole view after the
// last layout, else at the changed element and a few points) follow the
// changes that ask for them.  Built with libFuzzer by scripts/fuzz/run.sh
// html; the replay driver runs the corpus in every test run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_page.h"
#include "layout.h"
#include "view.h"

namespace {

using hlfuzz::collect;
using hlfuzz::FixedMeasurer;

// Values chosen to reach the sizing paths: percentages, shares, the
// extremes, and nonsense.
const char* const kValues[] = {"5%",   "100%",  "*",   "2*",     "0",    "-5",     "1px", "99999px",
                               "auto", "50%%",  "x",   "",       "1e9",  "10em",   "3",   "nan"};
const char* const kAttrs[] = {"width", "height", "colspan", "rowspan", "fixedrows", "size", "type", "class", "style"};
const char* const kStyles[] = {"width", "height", "overflow", "display", "flow", "max-width", "min-height",
                               "padding", "margin", "white-space"};
const char* const kStyleValues[] = {"5%", "*", "auto", "scroll", "none", "horizontal", "table", "inline-block",
                                    "100%", "-3px", "1000000px", "nowrap"};
const char* const kFragments[] = {"<table><tr><td width=5%>a</td><td>b</td></tr></table>",
                                  "<tr height=50%><td>x</td></tr>",
                                  "<div style='overflow:auto; height:20px'>long<br>long<br>long</div>",
                                  "<select><option>one<option>two</select>", "text", "<input type=checkbox>",
                                  "<plaintext>a\r\nb</plaintext>", "",
                                  "<table height=90><tr><td>a<br>b</td></tr><tr height=30%><td valign=top>c</td></tr></table>",
                                  "<td align=center><table width=50%><tr><td><button style='width:*; outline-style:none'>b</button></td></tr></table></td>"};

// Keys a page's controls answer: pages, ends, arrows, Tab, Enter, Esc,
// Backspace, Delete and two letters (with Ctrl: select all, paste).
const uint32_t kKeys[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x09, 0x0D, 0x1B, 0x08, 0x2E, 'A', 'V'};

// The engine's clock, moved by the script, so that a run repeats exactly.
struct ScriptClock : hl::Platform {
  uint64_t t = 1000;
  uint64_t now() override { return t; }
};

template <size_t N>
const char* pick(const char* const (&list)[N], uint8_t b) {
  return list[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [html, ops, opCount] = hlfuzz::splitScript(data, size);

  FixedMeasurer measurer;
  ScriptClock clock;
  hl::View* view = hl::View::create(nullptr, &clock);
  view->loadUtf8(html);
  int width = 800, height = 600;
  {
    hl::Layout layout(measurer);
    auto probe = [&](int x, int y) {
      hl::Layout::Hit h = layout.hitTest(x, y);
      if (h.element) (void)layout.visibleRect(h.element);
    };
    // The layout follows the changes the way a window does: the parts they
    // affect, or all of it when the view cannot name them.  Hit-tests over
    // the whole view follow the last layout; after the others, hit-tests at
    // the changed element and at a few points the change's bytes pick (a
    // grid after every layout cost more than the layouts, and reached no
    // code the last grid does not).
    auto settle = [&](const hl::Element* changed, uint32_t seed, bool everywhere) {
      view->ensureStyles();
      std::vector<hl::ElementRef> styled, changes;
      view->takeStyleChanges(styled);
      if (view->takeLayoutChanges(changes)) {
        layout.run(*view, width, height);
      } else {
        std::vector<hl::Element*> els;
        for (const hl::ElementRef& e : changes) els.push_back(e.get());
        for (const hl::ElementRef& e : styled) els.push_back(e.get());
        layout.update(*view, els, width, height);
      }
      if (everywhere) {
        for (int y = 0; y < height; y += 37)
          for (int x = 0; x < width; x += 53) probe(x, y);
        return;
      }
      if (changed && changed->view() == view) {
        const hl::LRect r = layout.borderBox(changed);
        probe((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        probe(r.left, r.top);
        probe(r.right - 1, r.bottom - 1);
      }
      for (int k = 0; k < 6; ++k) {
        seed = seed * 1103515245u + 12345u;
        probe(static_cast<int>((seed >> 8) % static_cast<uint32_t>(width)),
              static_cast<int>((seed >> 20) % static_cast<uint32_t>(height)));
      }
    };
    settle(nullptr, 0, opCount == 0);
    // The layout follows a change whose first byte has its two high bits
    // set; after the others it waits for the next one, as a window lays out
    // once for the changes made before its paint (a layout after every
    // change made an input cost some three times as much).  What reads the
    // layout (scrolling, the pointer) brings it up to date first, and the
    // last change is always followed by one.
    bool waiting = false;
    for (size_t i = 0; i < opCount && i < 64; ++i) {
      const uint8_t* op = ops + 4 * i;
      std::vector<hl::Element*> els;
      collect(view->root(), els);
      if (els.empty()) break;
      hl::ElementRef e(els[op[1] % els.size()]);
      const uint8_t a = op[2], b = op[3];
      const uint32_t seed = static_cast<uint32_t>(op[0]) << 24 | static_cast<uint32_t>(op[1]) << 16 | a << 8 | b;
      const int kind = op[0] % 16;
      if (waiting && (kind == 6 || kind == 7 || kind == 9 || kind == 10)) {
        settle(nullptr, seed, false);
        waiting = false;
      }
      switch (kind) {
        case 0: {
          const std::string v = pick(kValues, b);
          hl::View::setAttr(e.get(), pick(kAttrs, a), &v);
          break;
        }
        case 1: {
          const std::string v = std::string(pick(kStyles, a)) + ":" + pick(kStyleValues, b);
          hl::View::setAttr(e.get(), "style", &v);
          break;
        }
        case 2: hl::View::setText(e.get(), std::string(static_cast<size_t>(a % 40), static_cast<char>('a' + b % 26))); break;
        case 3: hl::View::setState(e.get(), 1u << (a % 24), 1u << (b % 24)); break;
        case 4: hl::View::setHtml(e.get(), pick(kFragments, a), b % 6); break;
        case 5:
          if (e.get() != view->root()) hl::View::remove(e.get());
          break;
        case 6: layout.scrollBy(e.get(), (a % 9 - 4) * 40, (b % 9 - 4) * 40); break;
        case 7: layout.scrollIntoView(e.get()); break;
        case 8: view->keyInput(KEY_DOWN, a, b % 8); break;
        case 9: {
          hl::Layout::Hit h = layout.hitTest(a * width / 256, b * height / 256);
          if (h.element) {
            const HL_POINT p{a * width / 256, b * height / 256};
            view->mouseInput(MOUSE_DOWN, h.element, 1, 0, p);
            view->mouseInput(MOUSE_UP, h.element, 1, 0, p);
          }
          break;
        }
        case 10: {
          hl::Layout::Hit h = layout.hitTest(a * width / 256, b * height / 256);
          if (h.element) view->mouseInput(MOUSE_WHEEL, h.element, 0, 0, HL_POINT{a, b}, (b & 1) ? 1 : -1);
          break;
        }
        case 11:
          width = 1 + a * 4;
          height = 1 + b * 4;
          break;
        case 12: view->setTimer(e.get(), (a % 4) * 25u, b % 3); break;  // 0 ms stops it
        case 13:
          clock.t += a * 8u;
          view->runTimers(clock.t);
          break;
        case 14:
          // the pointer rests on e: its tooltip shows after the delay, or is hidden at once
          view->setHover(e.get());
          if (b & 1) clock.t += hl::View::kTooltipDelay;
          if (b & 2) view->hideTooltip();
          view->runTimers(clock.t);
          break;
        default: {
          view->setFocus(e.get());
          const uint32_t key = kKeys[a % (sizeof kKeys / sizeof kKeys[0])];
          view->keyInput(KEY_DOWN, key, b % 8);
          if (key == 'A' || key == 'V') view->keyInput(KEY_CHAR, key + 32, b % 8);
          view->keyInput(KEY_UP, key, b % 8);
          break;
        }
      }
      view->runPosted(1000);
      const bool last = i + 1 == opCount || i + 1 == 64;
      waiting = (op[0] & 0xC0) != 0xC0 && !last;
      if (!waiting) settle(e.get(), seed, last);
    }
  }
  view->destroy();
  return 0;
}
