/*
 * Turns one-line option texts into typed lists and structures. Most readers pass the text to
 * forEachItem, which cuts it into items with read_block and hands each to a lambda that fills the
 * caller's output by reference. The server, keep-alive and keyboard rate readers scan the text
 * themselves, because their separators or number of parts follow other rules. Output is written
 * while parsing, so after a false result it can be partly filled and should not be used as a
 * complete setting. The readers share only constant tables.
 */
#include "listReaders.h"

typedef unsigned short u16;

// A macro because it has to return from the calling reader; the do/while makes it a single
// statement. A null text is reported as an internal error, whereas malformed text just returns
// false.
#define REQUIRE_TEXT(value)  \
  do {                       \
    if (!(value)) {          \
      INTERNAL_ERROR();      \
      return false;          \
    }                        \
  } while (0)

namespace {

using vk_detail::isBlank;

// Relies on the terminating 0 not being a blank, which is what stops the loop at the end of the
// text.
const u16* skipBlanks(const u16* p) {
  while (isBlank(*p)) ++p;
  return p;
}

// Compares the whole text, so "usb" does not accept "usb(ro)". strCASEcmp is true on equality,
// hence no negation.
bool isKeyword(const u16* text, const char* keyword) { return strCASEcmp(text, keyword); }

// Returns a pointer into text, so callers get lengths by subtraction. Searching for 0 gives null,
// as the loop ends there.
const u16* findChar(const u16* text, u16 c) {
  for (; *text; ++text)
    if (*text == c) return text;
  return nullptr;
}

// Walks the items of a list value: for each item body(item) is called, and a
// false from it ends the walk with false.
template <int N, class Body>
bool forEachItem(const u16* value, Body body) {
  const u16* text = value;
  // Lives outside the loop because read_block stores its choice here. Reset for each item, the
  // rest "b,c" of "a;b,c" would be split at the comma.
  u16 separator = 0;
  u16 item[N];
  for (;;) {
    if (!text) return true;
    text = skipBlanks(text);
    // Accepts a blank value and a separator at the end: "en;" is one item. In "en;;ru" the second
    // item is empty, and read_block refuses it.
    if (!*text) return true;
    if (!read_block(text, item, separator)) return false;
    // The buffer is reused for the next item, so body must copy whatever it keeps.
    if (!body(static_cast<const u16*>(item))) return false;
  }
}

// Takes ownership of entry: appended to list, or destroyed when the list is
// full (the list reports that).
template <class T, int N>
bool append(nospacesvect<T, N, true>& list, T* entry) {
  if (list.add(entry)) return true;
  delete entry;
  return false;
}

// A UTF-16 text of n units as an owned string.
stroka_base<u16> part(const u16* text, int n) {
  // Room for 256 units and the 0. Longer parts are cut; n must not be negative. Items of COR_user
  // have at most 255 units, so they are never cut.
  u16 buf[257];
  if (n > 256) n = 256;
  for (int i = 0; i < n; ++i) buf[i] = text[i];
  buf[n] = 0;
  return stroka_base<u16>(buf);
}

}  // namespace

// ---- servers -------------------------------------------------------------------

template <int N>
bool COR_server_enum(const u16* value, server_type& type, server_list_type& list,
                     const server_type_enumeration (&table)[N]) {
  constexpr int maxItem = 511;
  list.clear();
  REQUIRE_TEXT(value);
  // The empty value alone gives SERVER_NONE. A bare "vnc:" passes this test and ends as SERVER_VNC
  // with an empty list.
  if (!*value) {
    type = SERVER_NONE;
    return true;
  }
  const u16* p = value;
  const server_type_enumeration* row = nullptr;
  // Moves p behind a prefix and sets row in either case. The prefix is looked for once, so it
  // covers the whole list: "vnc:a;b:5901" gives a port 5900 and b port 5901, both of type
  // SERVER_VNC.
  get_server_type<N>(p, row, table);
  type = static_cast<server_type>(row->type);
  for (;;) {
    p = skipBlanks(p);
    if (!*p) return true;
    // Unlike in read_block, ';' and ',' are equal here and may be mixed: "a;b,c" is three servers.
    // An item may be empty, which gives an entry with an empty host.
    const u16* item = p;
    while (*p && *p != ';' && *p != ',' && !isBlank(*p)) ++p;
    int length = static_cast<int>(p - item);
    if (length > maxItem) return false;
    p = skipBlanks(p);
    if (*p == ';' || *p == ',')
      p = skipBlanks(p + 1);
    else if (*p)
      return false;  // two items separated by blanks only

    char host[maxItem + 1];
    int hostLength = 0;
    // The first colon ends the host, so a host containing colons fails at the digits below. Units
    // from 0x80 are refused because the host is stored as char.
    while (hostLength < length && item[hostLength] != ':') {
      if (item[hostLength] >= 0x80) return false;
      host[hostLength] = static_cast<char>(item[hostLength]);
      ++hostLength;
    }
    host[hostLength] = 0;
    int port = row->defaultPort;
    if (hostLength < length) {  // ":port"
      const u16* digits = item + hostLength + 1;
      int count = length - hostLength - 1;
      // "host:" is refused instead of falling back to the default port.
      if (count == 0) return false;
      port = 0;
      for (int i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        port = port * 10 + (digits[i] - '0');
        // Checked after each digit, so port never exceeds 655359 and cannot overflow however many
        // digits follow.
        if (port > 65535) return false;
      }
      if (port < 1) return false;
    }
    // Allocated only after the item has passed its checks, so the returns above have nothing to
    // free.
    server_entry_type_* entry = new server_entry_type_;
    entry->port = port;
    entry->host = host;
    if (!append(list, entry)) return false;
  }
}

template bool COR_server_enum<4>(const u16*, server_type&, server_list_type&,
                                 const server_type_enumeration (&)[4]);

bool COR_server(const u16* value, server_type& type, server_list_type& list) {
  return COR_server_enum<4>(value, type, list, server_type_data);
}

// ---- users ---------------------------------------------------------------------

bool COR_user(const u16* value, user_list_type& list) {
  list.clear();
  REQUIRE_TEXT(value);
  return forEachItem<256>(value, [&](const u16* item) {
    user_entry_type* entry = new user_entry_type;
    const u16* rest = item;
    // The domain is split off first, and the bracket and colon are then searched in the rest. In
    // "corp\joe[x]:y" the domain is "corp", the name "joe", the bracketed text "x" and the tail
    // "y".
    if (const u16* backslash = findChar(item, '\\')) {
      entry->domain = part(item, static_cast<int>(backslash - item));
      rest = backslash + 1;
    }
    const u16* bracket = findChar(rest, '[');
    const u16* colon = findChar(rest, ':');
    const u16* nameEnd;
    // A colon before the bracket makes the bracket part of the tail: "joe:a[b]" has the tail
    // "a[b]" and no bracketed text. In "joe[a:b]" the colon comes later and stays inside the
    // brackets.
    if (!bracket || (colon && colon < bracket)) {
      nameEnd = colon ? colon : rest + SLEN(rest, 256);
      if (colon) entry->tail = colon + 1;
    } else {
      const u16* close = findChar(bracket + 1, ']');
      // Only ':' or the end may follow the closing bracket, so "joe[x]y" fails. Reading close[1]
      // stays within the text, since at least the 0 follows.
      const bool closed = close && (close[1] == ':' || close[1] == 0);
      if (!closed) {
        // The list does not own the entry until append, so it is freed here.
        delete entry;
        return false;
      }
      entry->bracketed = part(bracket + 1, static_cast<int>(close - bracket - 1));
      if (close[1] == ':') entry->tail = close + 2;
      nameEnd = bracket;
    }
    // Trims blanks on both sides. nameEnd is at a colon, a bracket or the terminating 0, so
    // skipping blanks cannot pass it and the length is never negative.
    const u16* name = skipBlanks(rest);
    while (nameEnd > name && isBlank(nameEnd[-1])) --nameEnd;
    entry->name = part(name, static_cast<int>(nameEnd - name));
    if (isKeyword(entry->name, "--new--")) entry->name.clear();
    return append(list, entry);
  });
}

// ---- printers --------------------------------------------------------------------

namespace {

// The speed text behind a serial port: empty (9600) or "(<speed>)".
bool printerSpeed(const u16* text, int& speed) {
  // The parentheses belong to the keyword, so "9600" without them and speeds not listed are
  // refused.
  static const keyword_entry speeds[] = {
      {1200, "(1200)"},   {1800, "(1800)"},   {2400, "(2400)"},
      {4800, "(4800)"},   {9600, "(9600)"},   {19200, "(19200)"},
      {38400, "(38400)"}, {57600, "(57600)"}, {115200, "(115200)"},
  };
  if (!*text) {
    speed = 9600;
    return true;
  }
  const keyword_entry* row = keyword_find(speeds, text);
  if (!row) return false;
  speed = row->value;
  return true;
}

// The port and number of a printer item; false when it names no port.
bool printerPort(const u16* item, int& port, int& number) {
  // Stays 0 for the parallel ports and for "usb", whose running number COR_printer adds, as it
  // depends on the list so far.
  number = 0;
  if (isKeyword(item, "lpt") || isKeyword(item, "lpt1")) {
    port = PRINTER_LPT1;
    return true;
  }
  if (isKeyword(item, "lpt2")) {
    port = PRINTER_LPT2;
    return true;
  }
  if (isKeyword(item, "usb")) {
    port = PRINTER_USB;
    return true;
  }
  const u16* rest = item;
  if (beginCASEcmp_shiftInput(rest, "usb-com")) {
    port = PRINTER_USB_COM;
    return printerSpeed(rest, number);
  }
  // Takes exactly one digit. "com3(19200)" gives PRINTER_COM1 + 2 and 19200; for "com12" the
  // remaining "2" is no speed, so it fails.
  if (beginCASEcmp_shiftInput(rest, "com") && rest[0] >= '1' && rest[0] <= '8') {
    port = PRINTER_COM1 + (rest[0] - '1');
    return printerSpeed(rest + 1, number);
  }
  return false;
}

}  // namespace

bool COR_printer(const u16* value, printer_list_type& list, bool& serverOnly) {
  static const char* const serverOnlyWords[] = {"server_only", "server-only", "serveronly"};
  static const char* const serverOnlyMarks[] = {",server_only", ",server-only", ",serveronly"};
  list.clear();
  serverOnly = false;
  REQUIRE_TEXT(value);
  if (isKeyword(value, "off")) return true;
  return forEachItem<32>(value, [&](const u16* text) {
    // A copy, because the mark is cut off in place below and text is const.
    u16 item[32];
    SCOPY(item, text);
    for (const char* word : serverOnlyWords) {
      if (isKeyword(item, word)) {
        serverOnly = true;
        return true;
      }
    }
    bool marked = false;
    for (const char* mark : serverOnlyMarks) {
      // Such a mark can occur only when ';' separates the items: "lpt1,server_only;usb" yields the
      // item "lpt1,server_only", cut to "lpt1". With commas alone, "server_only" arrives as its
      // own item and is handled above.
      if (endCASEcmp(item, mark)) {
        for (u16* c = item; *c; ++c)
          if (*c == ',') {
            *c = 0;
            break;
          }
        marked = true;
        break;
      }
    }
    int port = 0, number = 0;
    if (!printerPort(item, port, number)) {
      if (!marked) return false;
      serverOnly = true;  // a server-only item the terminal cannot use
      return true;
    }
    if (marked) serverOnly = true;
    if (port == PRINTER_USB) {
      // Counts the USB printers already listed, so the first gets 0 and the second 1. Other ports
      // may appear once; "lpt;lpt1" fails because both name PRINTER_LPT1.
      for (int i = 0; i < list.size(); ++i) number += list.items[i]->port == PRINTER_USB;
    } else {
      for (int i = 0; i < list.size(); ++i)
        if (list.items[i]->port == port) return false;
    }
    return append(list, new printer_entry_type{port, number});
  });
}

// ---- serial ports ------------------------------------------------------------------

bool COR_serial(const u16* value, serial_entry_type* ports) {
  // Tested before value because the reset that follows writes to ports.
  if (!ports) {
    INTERNAL_ERROR();
    return false;
  }
  for (int i = 0; i < COR_serial_ports; ++i) ports[i] = SERIAL_UNUSED;
  REQUIRE_TEXT(value);
  if (!*value || isKeyword(value, "off")) return true;
  return forEachItem<256>(value, [&](const u16* item) {
    // The prefix test comes first and guarantees three characters, so item[3] is at worst the 0.
    // The digits '1' to '8' become indexes 0 to 7.
    if (!beginCASEcmp(item, "com") || item[3] < '1' || item[3] > '8') return false;
    serial_entry_type& port = ports[item[3] - '1'];
    if (!item[4]) {
      port = SERIAL_PORT;
      return true;
    }
    if (!isKeyword(item + 4, "(usb)")) return false;
    // A later item for the same port wins: "com1;com1(usb)" leaves SERIAL_USB_PORT.
    port = SERIAL_USB_PORT;
    return true;
  });
}

// ---- shared USB devices --------------------------------------------------------------

namespace {

// Blanks, an optional sign, hexadecimal digits, blanks.  Magnitudes above
// 0xFFFF are refused rather than cut to 16 bits.
bool usbIdPart(const u16*& p, unsigned short& id) {
  p = skipBlanks(p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned v = 0;
  int digits = 0;
  for (int d; (d = _s2n_read_hex::digit(*p)) >= 0; ++p, ++digits) {
    v = v * 16 + unsigned(d);
    // Tested per digit, which keeps v small enough that the multiplication cannot wrap.
    if (v > 0xFFFFu) return false;
  }
  if (!digits) return false;
  p = skipBlanks(p);
  // A minus sign gives the 16-bit two's complement: "-1" becomes 0xFFFF and "-FFFF" becomes 1.
  id = static_cast<unsigned short>(negative ? 0u - v : v);
  return true;
}

}  // namespace

bool COR_shared_usb(const u16* value, shared_usb_type& usb) {
  usb.server[0] = 0;
  REQUIRE_TEXT(value);
  if (!*value || isKeyword(value, "off")) {
    usb.enabled = false;
    return true;
  }
  usb.enabled = true;
  return forEachItem<64>(value, [&](const u16* item) {
    // Nothing to store, as enabled was set before the walk.
    if (isKeyword(item, "on")) return true;
    const u16* rest = item;
    if (beginCASEcmp_shiftInput(rest, "server:")) {
      rest = skipBlanks(rest);
      if (!*rest) return false;
      // An item has at most 63 units including "server:", so the name fits into server[64].
      SCOPY(usb.server, rest);
      return true;
    }
    shared_usb_device device;
    const u16* p = item;
    // usbIdPart has skipped the blanks behind the digits, so p must now be at the colon; after the
    // second part it must be at the end.
    if (!usbIdPart(p, device.vendor) || *p != ':') return false;
    ++p;
    if (!usbIdPart(p, device.product) || *p) return false;
    return usb.devices.add(device);
  });
}

// ---- disks --------------------------------------------------------------------------

namespace {

bool loadDiskItem(const u16* item, redirect_disk_type& disk) {
  if (isKeyword(item, "off")) {
    // As one item among others, "off" clears enabled but keeps the other flags: "floppy;off"
    // leaves floppy set. Of repeated items the last decides, so "floppy(ro);floppy" is writable.
    disk.enabled = false;
  } else if (isKeyword(item, "floppy")) {
    disk.floppy = true;
    disk.floppyReadOnly = false;
  } else if (isKeyword(item, "floppy(ro)") || isKeyword(item, "floppy(r/o)")) {
    disk.floppy = disk.floppyReadOnly = true;
  } else if (isKeyword(item, "cdrom")) {
    disk.cdrom = true;
  } else if (isKeyword(item, "usb")) {
    disk.usb = true;
    disk.usbReadOnly = false;
  } else if (isKeyword(item, "usb(ro)") || isKeyword(item, "usb(r/o)")) {
    disk.usb = disk.usbReadOnly = true;
  } else {
    return false;
  }
  return true;
}

// readDisks takes a pointer to a function with the exact disk type, and such pointers do not
// convert from derived to base. Hence one wrapper per type around the shared loadDiskItem.
bool _load_disk(const u16* item, redirect_disk_type& disk) { return loadDiskItem(item, disk); }
bool _load_shared_disk(const u16* item, shared_disk_type& disk) { return loadDiskItem(item, disk); }

template <class D>
bool readDisks(const u16* value, D& disk, bool (*load)(const u16*, D&)) {
  disk.floppy = disk.floppyReadOnly = disk.cdrom = disk.usb = disk.usbReadOnly = false;
  if (!*value || isKeyword(value, "off")) {
    disk.enabled = false;
    return true;
  }
  // Set before the walk so that an "off" item can still clear it.
  disk.enabled = true;
  return forEachItem<256>(value, [&](const u16* item) { return load(item, disk); });
}

}  // namespace

bool COR_disk(const u16* value, redirect_disk_type& disk) {
  REQUIRE_TEXT(value);
  return readDisks(value, disk, _load_disk);
}

bool COR_shared_disk(const u16* value, shared_disk_type& disk) {
  REQUIRE_TEXT(value);
  return readDisks(value, disk, _load_shared_disk);
}

// ---- languages, keep-alive, keyboard rate --------------------------------------------------

bool COR_language(const u16* value, language_type& language) {
  language.language = LANGUAGE_EN;
  language.isDefault = false;
  REQUIRE_TEXT(value);
  return forEachItem<256>(value, [&](const u16* item) {
    static const keyword_entry languages[] = {{LANGUAGE_EN, "en"}, {LANGUAGE_RU, "ru"}, {LANGUAGE_HU, "hu"}};
    // The last language named wins. "default" sets its flag without touching the language, so
    // "ru;default" gives LANGUAGE_RU with isDefault true.
    if (const keyword_entry* row = keyword_find(languages, item)) {
      language.language = row->value;
      return true;
    }
    if (isKeyword(item, "default")) {
      language.isDefault = true;
      return true;
    }
    return false;
  });
}

namespace {

// A number in the integer form ended by ';' or ',' (blanks around it); p
// moves behind the separator.  ended tells whether the number ended the text
// instead.
bool readListedNumber(const u16*& p, int& number, bool& ended) {
  const u16* end = nullptr;
  s2n_type r = _s2n_R<u16, int>(p, number, &end);
  if (r == S2N_FAIL) return false;
  // S2N_WHOLE means the number reached the end of the text; p is then left where it was, as there
  // is no separator to pass.
  ended = r == S2N_WHOLE;
  if (ended) return true;
  if (*end != ';' && *end != ',') return false;
  p = end + 1;
  return true;
}

}  // namespace

bool COR_keepalive(const u16* value, keepalive_type& keepalive) {
  REQUIRE_TEXT(value);
  if (!*value || isKeyword(value, "off")) {
    keepalive = {0, 0, 0};
    return true;
  }
  if (isKeyword(value, "on")) {
    keepalive = {10, 3, 5};
    return true;
  }
  const u16* p = value;
  int n = 0;
  bool ended = false;
  if (!readListedNumber(p, n, ended)) return false;
  keepalive.first = n;
  // A number that ends the text here means a part is missing, so "10" and "10,3" fail. Each value
  // is stored before it is checked.
  if (ended) return false;
  if (!readListedNumber(p, n, ended)) return false;
  keepalive.second = n;
  if (ended) return false;
  if (_s2n_R<u16, int>(p, n) != S2N_WHOLE) return false;
  keepalive.third = n;
  const int values[] = {keepalive.first, keepalive.second, keepalive.third};
  // Three zeros are accepted before the range test, which would refuse them; a mixture such as
  // "10,0,5" fails there.
  if (values[0] == 0 && values[1] == 0 && values[2] == 0) return true;
  for (int v : values)
    if (v < 1 || v > 10000) return false;
  return true;
}

bool COR_kbdrate(const u16* value, kbdrate_type& kbdrate) {
  kbdrate.rate = kbdrate.delay = 0;
  REQUIRE_TEXT(value);
  if (!*value) return true;
  const u16* p = value;
  int n = 0;
  bool ended = false;
  if (!readListedNumber(p, n, ended)) return false;
  kbdrate.rate = n;
  // The delay is required, so a rate ending the text fails. "30,250" gives rate 30 and delay 250;
  // an empty value was accepted above with both at 0.
  if (ended || n < 2 || n > 100) return false;
  if (_s2n_R<u16, int>(p, n) != S2N_WHOLE) return false;
  kbdrate.delay = n;
  return n >= 100 && n <= 1000;
}
