// Fuzz entry of the engine's changes of many nodes at once: setHtml and
// setText take out and put in all their nodes in one pass, with one note of
// the parent's changed content.  Two views of the same page take the same
// script: one through setHtml and setText, the other node by node through
// remove() and insert(), as those did before.  After each change their
// trees, states and computed styles must be the same, and after the script
// their laid-out boxes (the second view's with each element's style
// resolved on its own, not shared by elements alike).  The bytes up to the first NUL are the page (UTF-8);
// each later group of four bytes is one change (which; on which element;
// two arguments).  Built with libFuzzer by scripts/fuzz/run.sh htmlbulk;
// the replay driver runs the corpus in every test run of the native trees.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "controls.h"
#include "fuzz_page.h"
#include "layout.h"
#include "view.h"

namespace {

using hlfuzz::collect;
using hlfuzz::FixedMeasurer;

// Markup that reaches what a change of many nodes touches: rows of a long
// list, selectors that see places and emptiness, a style element, focusable
// controls, plain text.
const char* const kFragments[] = {
    "<tr tlgID=a><td id=mac>a</td><td id=host title=x>x</td></tr>\n<tr tlgID=b tmplt=1><td>b</td></tr>",
    "<li>one</li><li class=last>two</li><li>three</li>",
    "<style>li:first-child{color:red} li+li{margin-left:3px} p:empty{height:9px}</style><p></p>",
    "<input id=i type=text value=v><button>b</button>",
    "text only",
    "",
    "<div><span>a</span>b<span>c</span></div>",
    "<select><option>one<option selected>two</select>",
    "<table fixedrows=1><tr><th>h</th></tr><tr><td>r</td></tr></table>",
};

// What setHtml and setText did node by node.
void oneByOneSetHtml(hl::Element* e, std::string_view utf8, uint32_t where) {
  if (!e || e->isText()) return;
  const bool outer = where == SOH_REPLACE || where == SOH_INSERT_BEFORE || where == SOH_INSERT_AFTER;
  const hl::Element* into = outer ? e->parent() : e;
  std::vector<hl::ElementRef> nodes = hl::parseFragment(utf8, into ? std::string_view(into->tag()) : std::string_view());
  hl::Element* parent = e;
  size_t at = 0;
  switch (where) {
    case SIH_REPLACE_CONTENT: {
      std::vector<hl::ElementRef> old(e->nodes().begin(), e->nodes().end());
      for (const hl::ElementRef& o : old)
        if (!o->synthetic) hl::View::remove(o.get());
      at = e->nodes().size();
      break;
    }
    case SIH_INSERT_AT_START:
      while (at < e->nodes().size() && e->nodes()[at]->synthetic) ++at;
      break;
    case SIH_APPEND_AFTER_LAST: at = e->nodes().size(); break;
    case SOH_REPLACE:
    case SOH_INSERT_BEFORE:
    case SOH_INSERT_AFTER:
      if (!e->parent()) return;
      parent = e->parent();
      at = e->nodeIndex() + (where == SOH_INSERT_AFTER ? 1 : 0);
      break;
    default: return;
  }
  hl::ElementRef keep(e);
  for (const hl::ElementRef& n : nodes) hl::View::insert(parent, at++, n.get());
  if (where == SOH_REPLACE) hl::View::remove(e);
  if (hl::View* v = parent->view()) v->ensureStyles();
}

void oneByOneSetText(hl::Element* e, std::string_view utf8) {
  if (!e || e->isText() || dynamic_cast<hl::EditData*>(e->control.get())) {
    hl::View::setText(e, utf8);  // an edit's value: no nodes change
    return;
  }
  std::vector<hl::ElementRef> old(e->nodes().begin(), e->nodes().end());
  for (const hl::ElementRef& o : old)
    if (!o->synthetic) hl::View::remove(o.get());
  if (!utf8.empty()) hl::View::insert(e, e->nodes().size(), hl::Element::makeText(utf8));
}

std::string describe(hl::Element* e, bool boxes) {
  std::string out = e->html(true);
  std::vector<hl::Element*> els;
  collect(e, els);
  for (hl::Element* el : els) {
    out += "\n" + el->tag() + " state=" + std::to_string(el->state);
    for (const auto& [name, value] : el->style) out += " " + name + ":" + value;
    if (boxes)
      out += " box=" + std::to_string(el->box.left) + "," + std::to_string(el->box.top) + "," +
             std::to_string(el->box.right) + "," + std::to_string(el->box.bottom);
  }
  return out;
}

void mustMatch(hl::View* bulk, hl::View* single, const char* when, bool boxes) {
  const std::string a = describe(bulk->root(), boxes), b = describe(single->root(), boxes);
  if (a == b) return;
  std::fprintf(stderr, "%s: the change of many nodes at once differs from node by node\n--- at once\n%s\n--- node by node\n%s\n",
               when, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [html, ops, opCount] = hlfuzz::splitScript(data, size);

  hl::View* bulk = hl::View::create(nullptr);
  hl::View* single = hl::View::create(nullptr);
  bulk->loadUtf8(html);
  single->loadUtf8(html);
  bulk->ensureStyles();
  single->ensureStyles();
  mustMatch(bulk, single, "loaded", false);
  for (size_t i = 0; i < opCount && i < 32; ++i) {
    const uint8_t* op = ops + 4 * i;
    std::vector<hl::Element*> a, b;
    collect(bulk->root(), a);
    collect(single->root(), b);
    if (a.empty() || a.size() != b.size()) break;
    hl::Element* ea = a[op[1] % a.size()];
    hl::Element* eb = b[op[1] % b.size()];
    const char* fragment = kFragments[op[2] % (sizeof kFragments / sizeof kFragments[0])];
    switch (op[0] % 4) {
      case 0:
      case 1:
        hl::View::setHtml(ea, fragment, op[3] % 6);
        oneByOneSetHtml(eb, fragment, op[3] % 6);
        break;
      case 2: {
        const std::string text(static_cast<size_t>(op[3] % 12), static_cast<char>('a' + op[2] % 26));
        hl::View::setText(ea, text);
        oneByOneSetText(eb, text);
        break;
      }
      default:
        // the focus and the pointer inside what the next change may take out
        bulk->setFocus(ea);
        single->setFocus(eb);
        bulk->setHover(ea);
        single->setHover(eb);
        break;
    }
    bulk->runPosted(1000);
    single->runPosted(1000);
    bulk->ensureStyles();
    single->ensureStyles();
    mustMatch(bulk, single, "after a change", false);
  }
  {
    FixedMeasurer measurer;
    hl::Layout la(measurer), lb(measurer);
    // (and the styles resolved once for elements alike against each
    // element's own)
    lb.shareResolvedStyles(false);
    la.run(*bulk, 800, 600);
    lb.run(*single, 800, 600);
    mustMatch(bulk, single, "laid out (the second view's styles each resolved alone)", true);
  }
  bulk->destroy();
  single->destroy();
  return 0;
}
