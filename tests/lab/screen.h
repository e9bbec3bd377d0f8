// The terminal's console as a newcomer reads it: the bytes the console code
// writes (8-bit text, the six frame characters, cursor moves, colours) kept
// as an 80 x 25 screen, read back as UTF-8 rows.
#pragma once

#include <string>

class consoleScreen {
 public:
  consoleScreen() { clear(); }

  // Takes the console's output.  beforeClear is called with the screen as it
  // stood whenever a clear is about to wipe something shown.
  template <class F>
  void feed(const std::string& bytes, F beforeClear) {
    for (const char c : bytes)
      if (put(static_cast<unsigned char>(c))) beforeClear(*this), wipe();
  }

  // Row y (1 to 25) in UTF-8, without trailing blanks.
  std::string row(int y) const;
  bool blank() const;
  // The rows that show something, as "NN │text" lines; "" for a blank screen.
  std::string text(const std::string& indent = "") const;

  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

 private:
  // One byte of output; true when it asks for a clear of a screen that
  // shows something (the clear is left to the caller).
  bool put(unsigned char c);
  void clear();  // blanks and the cursor home
  void wipe();   // blanks only
  void control(char final);
  void scroll();

  unsigned char cells[kRows][kColumns];
  int x = 1, y = 1;
  enum { TEXT, ESCAPE, CSI, SKIP_ONE } state = TEXT;
  std::string parameters;
};

// A byte of the console's 8-bit set as UTF-8.
std::string consoleCharacter(unsigned char c);
