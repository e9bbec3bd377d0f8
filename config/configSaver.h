// The .vkc writer: UTF-16LE with the mark FF FE, one setting per line, lines
// ended by CR LF, nothing after the last line end.
//
// The format has no escapes, so the writer refuses (save error, nothing
// written) every line that the reader would not give back unchanged: a value
// or name holding '#', CR or LF, a blank followed by a backslash, a leading
// '=' or blank, a trailing blank, a key that is not 1 to 63 ASCII characters
// without blanks, '=' or '#', or a line longer than the reader takes.
#pragma once

#include "configErrors.h"
#include "configIO.h"
#include "optionList.h"

// 8-bit text widened to UTF-16 as the writer widens it (signed bytes: 0x80
// becomes 0xFF80).  At most 4096 characters.
stroka_base<unsigned short> configWiden(const char* text);

// The line key + sep + value as UTF-16, without its line end.
stroka_base<unsigned short> configLineText(const char* key, const char* sep,
                                           const unsigned short* value);

// Why the line key + sep + value would not read back as that key and value;
// null when it would.  sep is "=" for options, " " for the structure lines.
const char* configLineProblem(const char* key, const char* sep, const unsigned short* value);

// The saver: a base of configFile and of the other writers; no data.
class CS : public iErrorSCFHandler {
 public:
  // Opens a new file that will replace path when closed with keep (the bytes
  // go to a temporary beside it).  Failure: saveError(path, "Failed to open
  // file.") and null.
  configOutFile* fileOpen(const configPath& path) const;
  // keep: puts the file in place of path (saveError and false when that
  // fails); otherwise drops it, path untouched.  Frees file.
  bool fileClose(configOutFile* file, const configPath& path, bool keep) const;

  // Writes the line's units (2 bytes each, little-endian, no terminator).
  bool wPutLine(const stroka_base<unsigned short>& line, configOutFile* file,
                const configPath& path) const;
  // Writes name=value CR LF for every option in order.  A list holding a line
  // that cannot be written faithfully is refused before anything is written.
  bool saveOptionList(const optionList& list, configOutFile* file, const configPath& path) const;
  // Writes the mark FF FE; a short write is reported (saveError) and false.
  bool writeMark(configOutFile* file, const configPath& path) const;
  // A whole file of one option list (local boot settings, templates,
  // connection files): fileOpen, the mark, saveOptionList, then fileClose
  // putting the file in place only when everything was written.
  bool saveOptionFile(const optionList& list, const configPath& path) const;

 protected:
  // Checks the list's lines; on the first bad one: refuseLine, false.
  bool checkOptionList(const optionList& list, const configPath& path) const;
  // Logs why the line is refused and reports it through saveLineError.
  bool refuseLine(const configPath& path, const char* key, const char* sep,
                  const unsigned short* value, const char* problem) const;
  // Writes line and CR LF; a short write is reported (internal error, then
  // saveLineError with the line) and gives false.
  bool putLine(const stroka_base<unsigned short>& line, configOutFile* file,
               const configPath& path) const;
  // Writes units as little-endian bytes; false on a short write.
  static bool putUnits(configOutFile* file, const unsigned short* units, int count);
};
