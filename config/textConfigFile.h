// The .vkc text format and its reader.
//
// A file is UTF-16LE (at least 2 bytes, starting FF FE or with a zero second
// byte; every leading U+FEFF is skipped) or 8-bit (a leading EF BB BF is
// skipped; each byte is one character).  It is read as logical lines:
//  - line ends are CR, LF or CR LF; empty and blank lines are skipped;
//  - blanks (space, TAB) at the start and the end of a line are dropped;
//  - '#' starts a comment up to the end of the physical line;
//  - a space and a backslash followed by nothing but blanks up to the line
//    end join the next physical line (its leading blanks skipped); followed
//    by anything else they make the line invalid;
//  - a logical line holds at most 4096 characters.
// A line is a key (up to the first space, '=' or TAB; at most 63 ASCII
// characters) and a value (after any mix of spaces, '=' and TABs; at most
// 4095 characters).
#pragma once

#include "configErrors.h"
#include "configIO.h"
#include "stroka.h"

constexpr int CONFIG_LINE_MAX = 4096;   // characters of a logical line
constexpr int CONFIG_KEY_MAX = 63;      // characters of a key
constexpr int CONFIG_VALUE_MAX = 4095;  // characters of a value

// A reader over one whole file.  S is the stored character (char for 8-bit
// files, unsigned short for UTF-16LE), W the character of the lines it gives.
// Instances: <char, unsigned short> and <unsigned short, unsigned short> for
// configuration files, <char, char> for plain system files.
template <class S, class W>
class textConfigFile_tmpl {
 public:
  textConfigFile_tmpl() = default;
  textConfigFile_tmpl(const textConfigFile_tmpl&) = delete;
  textConfigFile_tmpl& operator=(const textConfigFile_tmpl&) = delete;

  // Drops a previous file; false without a report when there is no file,
  // with an internal-error report when it cannot be read.  Skips the mark.
  bool open(const configPath& path);
  // Takes the bytes of an already read file (the mark is skipped).
  void attach(configSource& source);
  void close();
  // Lets go of the file's bytes but keeps the current line.
  void releaseFile() { file.close(); }

  // Reads the next logical line into line.  False at the end of the data and
  // for an invalid line (line then holds what was collected).  tabs, when
  // given, receives the number of TABs among the line's leading blanks.
  bool read(bool join, unsigned char* tabs = nullptr);
  // Splits the current line into key and value; value is left as passed when
  // the line has only a key.
  bool configline(stroka_base<char>& key, stroka_base<W>& value);
  // True when every character of the data was read.
  bool eof() const { return position >= units(); }

  configSource file;
  int position = 0;        // the next character, in units of S
  stroka_base<W> line;     // the current logical line

 private:
  int units() const { return file.size() / static_cast<int>(sizeof(S)); }
  S at(int i) const;
  void skipMark();
};

// The reader as the loader and the error operations see it: exactly one of
// the two configuration readers.
class anytextConfigFile {
 public:
  textConfigFile_tmpl<char, unsigned short>* narrow = nullptr;
  textConfigFile_tmpl<unsigned short, unsigned short>* wide = nullptr;

  bool read(bool join, unsigned char* tabs = nullptr);
  bool configline(stroka_base<char>& key, stroka_base<unsigned short>& value);
  bool eof() const;
  // The current logical line (the empty text with no reader).
  const stroka_base<unsigned short>& line() const;
  // Empties the current line.
  void clearLine();
  // Lets go of the file (the current line stays).
  void releaseFile();
};

// Both readers and the one of them that fits a file's bytes (UTF-16LE or
// 8-bit), as attach() decides.
struct anytextReader {
  textConfigFile_tmpl<char, unsigned short> narrow;
  textConfigFile_tmpl<unsigned short, unsigned short> wide;
  anytextConfigFile reader;
  void attach(configSource& source);
};

// The loader base: load() hands every setting of a file to add().
class CL : public iErrorLCFHandler {
 public:
  virtual ~CL() = default;
  // Refuses every key.
  virtual bool add(const char* key, const stroka_base<unsigned short>& value);
  // True when the whole file was read and every setting accepted.  A missing
  // or unreadable file goes to loadError, a bad line to loadLineError, whose
  // result is returned.  read, when given and holding bytes, is the file's
  // content read beforehand (by another thread, say): it is taken instead of
  // opening path again, and path only names the file to the error operations.
  bool load(const configPath& path, configSource* read = nullptr);
};

// True when the bytes are read as UTF-16LE.
bool configIsUtf16(const unsigned char* data, int size);
