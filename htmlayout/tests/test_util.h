// Shared helpers of the engine's tests: a view with a page, and a recorder
// of the events that reach handlers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls.h"
#include "tester.h"
#include "htmlayout/core/text.h"
#include "view.h"

namespace hltest {

// A view of its own (no window) holding one page.
struct Page {
  explicit Page(std::string_view html) : view(hl::View::create(nullptr)), driver(view) {
    view->loadUtf8(html);
  }
  ~Page() {
    if (view) view->destroy();
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  hl::Element* find(std::string_view sel) const { return driver.find(sel); }
  hl::View* view;
  hl::Driver driver;
};

struct Seen {
  std::string who;  // "window" or the element's id
  uint32_t group;
  uint32_t cmd;
  std::string target;  // id of the event's first element (heTarget / target)
  std::string second;  // id of the second element (he / dragging)
};

inline std::string idOf(HELEMENT h) { return h ? hl::fromH(h)->attrOr("id") : std::string("-"); }

// Records behavior, mouse, key, scroll and focus events; answers "handled"
// for the codes in handleCodes (whole code of the bubbling pass).
struct Recorder : hl::Handler {
  explicit Recorder(std::vector<Seen>* log, std::string who) : log_(log), who_(std::move(who)) {}
  bool handle(hl::Element*, uint32_t group, void* params) override {
    Seen s{who_, group, 0, "", ""};
    switch (group) {
      case HANDLE_BEHAVIOR_EVENT: {
        auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
        s.cmd = p->cmd, s.target = idOf(p->heTarget), s.second = idOf(p->he);
        break;
      }
      case HANDLE_MOUSE: {
        auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
        s.cmd = p->cmd, s.target = idOf(p->target), s.second = p->dragging ? idOf(p->dragging) : "";
        break;
      }
      case HANDLE_KEY: {
        auto* p = static_cast<HL_KEY_PARAMS*>(params);
        s.cmd = p->cmd, s.target = idOf(p->target), s.second = std::to_string(p->keyCode);
        break;
      }
      case HANDLE_SCROLL: {
        auto* p = static_cast<HL_SCROLL_PARAMS*>(params);
        s.cmd = p->cmd, s.target = idOf(p->target), s.second = std::to_string(p->pos);
        break;
      }
      case HANDLE_FOCUS: {
        auto* p = static_cast<HL_FOCUS_PARAMS*>(params);
        s.cmd = p->cmd, s.target = idOf(p->target);
        break;
      }
      default: return false;
    }
    if (log_) log_->push_back(s);
    bool handled = false;
    for (uint32_t c : handleCodes)
      if (s.cmd == c) handled = true;
    if (onEvent) handled = onEvent(s) || handled;
    return handled;
  }
  std::vector<uint32_t> handleCodes;
  std::function<bool(const Seen&)> onEvent;

 private:
  std::vector<Seen>* log_;
  std::string who_;
};

inline std::shared_ptr<Recorder> recordWindow(hl::View* v, std::vector<Seen>* log, uint32_t mask = HANDLE_ALL) {
  auto r = std::make_shared<Recorder>(log, "window");
  r->mask = mask;
  v->attachWindowHandler(r);
  return r;
}

inline std::shared_ptr<Recorder> recordElement(hl::Element* e, std::vector<Seen>* log, uint32_t mask = HANDLE_ALL) {
  auto r = std::make_shared<Recorder>(log, e->attrOr("id", e->tag()));
  r->mask = mask;
  hl::View::attachHandler(e, r);
  return r;
}

// The behavior events of a log (bubbling pass only), as "code:target:second".
inline std::vector<std::string> behaviorEvents(const std::vector<Seen>& log, const std::string& who = "window") {
  std::vector<std::string> out;
  for (const Seen& s : log) {
    if (s.who != who || s.group != HANDLE_BEHAVIOR_EVENT || (s.cmd & SINKING)) continue;
    char code[16];
    snprintf(code, sizeof code, "%X", s.cmd & ~HANDLED);
    out.push_back(std::string(code) + ((s.cmd & HANDLED) ? "h" : "") + ":" + s.target + ":" + s.second);
  }
  return out;
}

}  // namespace hltest
