/*
 * Turns the bytes of a settings file into logical lines, splits each into key and value, and hands
 * the pairs to a virtual add() that may refuse them. Control runs from load() through attach(),
 * which picks the 8-bit or the UTF-16 reader and gives it the bytes, to a loop of read() and
 * configline(). Those two share the reader's current line, so read() has to come first. A false
 * from read() covers both the end of the data and a bad line; eof() tells them apart.
 */
#include "textConfigFile.h"

#include "misc.h"

namespace {

template <class C>
constexpr bool isBlankChar(C c) {
  return c == C(' ') || c == C('\t');
}
template <class C>
constexpr bool isLineEnd(C c) {
  return c == C('\r') || c == C('\n');
}
template <class C>
constexpr bool isSeparator(C c) {
  return c == C(' ') || c == C('=') || c == C('\t');
}

}  // namespace

bool configIsUtf16(const unsigned char* data, int size) {
  if (!data || size < 2) return false;
  // Without a mark, a zero second byte gives UTF-16LE away: an ASCII first character such as 'k'
  // is stored as 6B 00.
  return (data[0] == 0xFF && data[1] == 0xFE) || data[1] == 0;
}

// ---- textConfigFile_tmpl ----------------------------------------------------

template <class S, class W>
S textConfigFile_tmpl<S, W>::at(int i) const {
  // Building the unit from two bytes, low one first, needs no alignment and does not depend on the
  // host's byte order: 41 04 becomes 0x0441.
  const unsigned char* d = file.data();
  if constexpr (sizeof(S) == 1)
    return static_cast<S>(d[i]);
  else
    return static_cast<S>(d[2 * i] | (d[2 * i + 1] << 8));
}

template <class S, class W>
void textConfigFile_tmpl<S, W>::skipMark() {
  position = 0;
  if constexpr (sizeof(S) == 1) {
    const unsigned char* d = file.data();
    if (file.size() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) position = 3;
  } else {
    while (position < units() && at(position) == 0xFEFF) ++position;
  }
}

template <class S, class W>
void textConfigFile_tmpl<S, W>::close() {
  file.close();
  position = 0;
  line.clear();
}

template <class S, class W>
bool textConfigFile_tmpl<S, W>::open(const configPath& path) {
  close();
  if (file.open(path) != configSource::OPENED) return false;
  skipMark();
  return true;
}

template <class S, class W>
void textConfigFile_tmpl<S, W>::attach(configSource& source) {
  close();
  file.swap(source);
  skipMark();
}

template <class S, class W>
bool textConfigFile_tmpl<S, W>::read(bool join, unsigned char* tabs) {
  if (tabs) *tabs = 0;
  const int end = units();
  if (!file.data() || position >= end) return false;

  W collected[CONFIG_LINE_MAX + 1];
  int n = 0;           // characters collected
  int pieceStart = 0;  // where the current physical piece began in collected
  bool comment = false;

  auto deliver = [&](bool result) {
    collected[n] = 0;
    line = collected;
    return result;
  };

  while (position < end) {
    S c = at(position);
    // A space and a backslash: join the next physical line.
    if (join && position + 1 < end && c == S(' ') && at(position + 1) == S('\\')) {
      while (n > 0 && isBlankChar(collected[n - 1])) --n;
      // The blanks before the backslash were just dropped and those opening the next piece will
      // be, so the pieces meet with nothing between them: "ports=1, \" followed by "  2" gives
      // "ports=1,2".
      position += 2;
      while (position < end && isBlankChar(at(position))) ++position;
      if (position >= end) break;  // nothing follows: the line ends with the data
      c = at(position);
      if (!isLineEnd(c)) return deliver(false);
      ++position;
      // CR LF counts as one end here; a leftover LF would finish the joined line early.
      if (c == S('\r') && position < end && at(position) == S('\n')) ++position;
      pieceStart = n;
      if (position >= end) break;
      c = at(position);
    }
    if (isLineEnd(c)) {
      // The line end stays unread; the next call meets it with nothing collected and passes over
      // it, so CR LF needs no special case here.
      if (n > 0) break;
      comment = false;  // an empty or comment-only line
      if (tabs) *tabs = 0;
    } else if (!comment) {
      if (c == S('#')) {
        comment = true;
      } else if (c == S('\t') && n == pieceStart) {
        if (tabs && *tabs < 255) ++*tabs;
      } else if (c == S(' ') && n == pieceStart) {
        // leading blank
      } else {
        // The character that does not fit stays unread, which keeps eof() false and so marks a bad
        // line, not the end.
        if (n >= CONFIG_LINE_MAX) return deliver(false);
        collected[n++] = vk_detail::convertChar<W>(c);
      }
    }
    ++position;
  }
  // Only running out of data gets here with nothing collected; line then keeps its earlier text.
  if (n == 0) return false;
  while (n > 0 && isBlankChar(collected[n - 1])) --n;
  return deliver(true);
}

template <class S, class W>
bool textConfigFile_tmpl<S, W>::configline(stroka_base<char>& key, stroka_base<W>& value) {
  const W* text = line.text;
  const int length = line.length;
  if (length == 0) return false;

  char keyText[CONFIG_KEY_MAX + 1];
  int i = 0;
  for (; i < length && !isSeparator(text[i]); ++i) {
    // The cast to char below would cut a wider unit to its low byte, so U+0141 would pass for 'A'.
    if constexpr (sizeof(W) > 1)
      if (static_cast<unsigned>(text[i]) >= 0x80u) return false;
    if (i >= CONFIG_KEY_MAX) {
      INTERNAL_ERROR();
      return false;
    }
    keyText[i] = static_cast<char>(text[i]);
  }
  keyText[i] = 0;
  key = keyText;
  while (i < length && isSeparator(text[i])) ++i;
  if (i >= length) return true;
  // A line from read() cannot trip this: of its 4096 characters at most, at least one was a
  // separator, which leaves 4095.
  if (length - i > CONFIG_VALUE_MAX) {
    INTERNAL_ERROR();
    return false;
  }
  value = text + i;
  return true;
}

// The member definitions live in this source file, so a new pair of character types needs its own
// line here, or its users fail to link.
template class textConfigFile_tmpl<char, unsigned short>;
template class textConfigFile_tmpl<unsigned short, unsigned short>;
template class textConfigFile_tmpl<char, char>;

// ---- anytextConfigFile ------------------------------------------------------

bool anytextConfigFile::read(bool join, unsigned char* tabs) {
  if (narrow) return narrow->read(join, tabs);
  if (wide) return wide->read(join, tabs);
  INTERNAL_ERROR();
  return false;
}

bool anytextConfigFile::configline(stroka_base<char>& key, stroka_base<unsigned short>& value) {
  if (narrow) return narrow->configline(key, value);
  if (wide) return wide->configline(key, value);
  INTERNAL_ERROR();
  return false;
}

bool anytextConfigFile::eof() const {
  if (narrow) return narrow->eof();
  if (wide) return wide->eof();
  INTERNAL_ERROR();
  return false;
}

const stroka_base<unsigned short>& anytextConfigFile::line() const {
  static const stroka_base<unsigned short> none;
  if (narrow) return narrow->line;
  if (wide) return wide->line;
  INTERNAL_ERROR();
  return none;
}

void anytextConfigFile::releaseFile() {
  if (narrow) narrow->releaseFile();
  if (wide) wide->releaseFile();
}

void anytextConfigFile::clearLine() {
  if (narrow) narrow->line.clear();
  if (wide) wide->line.clear();
}

// ---- CL ---------------------------------------------------------------------

bool CL::add(const char*, const stroka_base<unsigned short>&) { return false; }

void anytextReader::attach(configSource& source) {
  // The test must come before the attach, which takes the bytes out of source. Attach once per
  // object: the other pointer is not cleared, and narrow is tried first.
  if (configIsUtf16(source.data(), source.size())) {
    wide.attach(source);
    reader.wide = &wide;
  } else {
    narrow.attach(source);
    reader.narrow = &narrow;
  }
}

bool CL::load(const configPath& path, configSource* read) {
  configSource source;
  if (read && read->data())
    source.swap(*read);
  else if (source.open(path) != configSource::OPENED)
    return loadError(path, "Failed to open file.");

  anytextReader files;
  files.attach(source);
  anytextConfigFile& reader = files.reader;

  // The error operations may delete or replace the file: the reader lets go
  // of it first and keeps only the bad line.
  auto lineError = [&] {
    reader.releaseFile();
    return loadLineError(path, reader);
  };
  while (reader.read(true)) {
    stroka_base<char> key;
    stroka_base<unsigned short> value;
    if (!reader.configline(key, value)) return lineError();
    if (!add(key, value)) return lineError();
  }
  if (reader.eof()) return true;
  return lineError();
}
