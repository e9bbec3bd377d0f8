// The list menu of the Wi-Fi set-up and the video wizard.
#pragma once

template <typename T>
class menu5 {
 public:
  static constexpr int FLAG_F1 = 2;
  static constexpr int FLAG_F10 = 4;
  // Results of run.
  static constexpr int ENTER = 0, ESC = 1, F1 = 2, F10 = 4;

  int top = 1;      // first row of the frame
  int bottom = 25;  // last row
  unsigned flags = 0;

  bool add(T id, const char* text) { return (void)id, (void)text, false; }
  bool addSeparator() { return false; }
  int count() const { return 0; }
  // selected is set to -1 first and receives the chosen id.
  int run(T& selected, T preselect) { return (void)preselect, selected = static_cast<T>(-1), ESC; }
};
