// The list menu of the Wi-Fi set-up and the video wizard.  It looks and moves
// like the library's process-wide menu (menu2Run) and shares its drawing and
// cursor code, but keeps its items in the object, shows the current item
// without its colour codes and can take F1 and F10.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "error.h"
#include "menu.h"
#include "misc.h"
#include "vkvector.h"

template <typename T>
class menu5 {
 public:
  static constexpr int FLAG_F1 = 2;
  static constexpr int FLAG_F10 = 4;
  // Results of run.
  static constexpr int ENTER = 0, ESC = 1, F1 = 2, F10 = 4;

  static constexpr int MAX_ITEMS = 64;
  static constexpr int TEXT = 128;  // at most 127 characters

  // The id the separators carry and run's "nothing chosen" / "no preselect".
  static constexpr T NONE = static_cast<T>(-1);

  struct Item {
    T id;
    char text[TEXT];   // shown when not current; may carry colour codes
    char plain[TEXT];  // text without colour codes, shown when current
    int length;        // of plain
  };

  int top = 1;      // first row of the frame
  int bottom = 25;  // last row
  unsigned flags = 0;

  // Copies text (cut to 127 characters).  False, with the reports, when the
  // menu already holds 64 items.
  bool add(T id, const char* text) { return addItem(id, text, "add", 100); }
  bool addSeparator() { return addItem(NONE, "-", "addSeparator", 122); }
  int count() const { return items_.count; }
  const Item* item(int i) const { return items_[i]; }

  // selected is set to -1 first and receives the chosen id.  preselect is the
  // id to start on, or -1 to start where the cursor stood after the last run
  // (an id not in the menu does the same).  Enter gives ENTER, Esc ESC, F1
  // and F10 give F1 and F10 when flags accept them; other keys ring the bell.
  // An empty menu, or a console that gives no more input, is reported and
  // gives ENTER with selected -1.
  int run(T& selected, T preselect) {
    selected = NONE;
    const int n = items_.count;
    if (n == 0) {
      internalErrorAt("menu5", "run", 348);
      return ENTER;
    }
    for (int i = 0; i < n; ++i)
      if (const Item* it = items_[i]; it && it->length > widest_) widest_ = it->length;
    const Items view(*this);
    ListMenuView v;
    listMenuLayout(v, top, bottom, n, widest_);
    if (current_ >= n) current_ = first_ = 0;
    v.current = current_;
    v.first = first_;
    if (preselect != NONE) {
      for (int i = 0; i < n; ++i) {
        const Item* it = items_[i];
        if (it && it->id == preselect) {
          listMenuStartAt(v, i);
          break;
        }
      }
    }

    for (;;) {
      current_ = v.current;
      first_ = v.first;
      listMenuDraw(v, view);
      char key[100];
      std::memset(key, 0, sizeof key);
      ssize_t got;
      while ((got = read(0, key, sizeof key)) < 0 && errno == EINTR) {
      }
      if (got <= 0) {
        internalErrorAt("menu5", "run", 412);
        return ENTER;
      }
      if (listMenuMove(v, view, key)) continue;
      if (keyEnter(key)) {
        current_ = v.current;
        first_ = v.first;
        const Item* it = items_[v.current];
        if (!it) {
          internalErrorAt("menu5", "run", 438);
          return ENTER;
        }
        selected = it->id;
        return ENTER;
      }
      if (keyEsc(key)) return ESC;
      if (keyF1(key) && (flags & FLAG_F1)) return F1;
      if (keyF10(key) && (flags & FLAG_F10)) return F10;
      bell();
    }
  }

 private:
  // The items as the shared frame code sees them.
  class Items final : public ListMenuItems {
   public:
    explicit Items(const menu5& m) : m_(m) {}
    int itemCount() const override { return m_.items_.count; }
    bool isSeparator(int i) const override {
      const Item* it = m_.items_[i];
      return it && it->id == NONE;
    }
    void drawItem(int i, bool current, int width) const override {
      const Item* it = m_.items_[i];
      if (!it) {
        // The row keeps its width; the report says which menu lost an item.
        internalErrorAt("menu5", "_draw", 165);
        listMenuItemText("", 0, width, false);
      } else if (std::strcmp(it->plain, "-") == 0) {
        listMenuRule(width);
      } else {
        listMenuItemText(current ? it->plain : it->text, it->length, width, false);
      }
    }

   private:
    const menu5& m_;
  };

  bool addItem(T id, const char* text, const char* operation, int line) {
    Item* it = new Item;
    it->id = id;
    SCOPY(it->text, text);
    SCOPY(it->plain, text);
    stripColors(it->plain);
    it->length = static_cast<int>(std::strlen(it->plain));
    if (!items_.add(it)) {
      delete it;
      internalErrorAt("menu5", operation, line);
      return false;
    }
    return true;
  }

  nospacesvect<Item, MAX_ITEMS, true> items_;
  int widest_ = 0;   // W, kept from earlier runs
  int current_ = 0;  // cursor and first shown item, kept between runs
  int first_ = 0;
};
