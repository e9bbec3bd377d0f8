// Readers of the option values that hold a list or a compound value in one
// line: servers, users, printers, serial ports, shared USB devices, disks,
// languages, TCP keep-alive and keyboard rate.  They follow the rules of the
// single-value readers (optionReaders.h).
//
// A list reader takes the value item by item; any failure ends it with false,
// and the entries added before the failure stay in the list.
#pragma once

#include "keywordTables.h"
#include "misc.h"
#include "stroka.h"
#include "vkvector.h"

// ---- items -------------------------------------------------------------------

// Separators of the items of a value: ';' when the value holds one (the items
// may then contain ','), ',' otherwise.
constexpr int read_block_lookLimit = 4096;  // characters looked at per item

// Takes the next item of a list into buf (N = 32, 64 or 256 units): blanks
// before it are skipped and blanks at its end dropped; an empty item, an item
// of blanks only and an item of N or more characters fail.  On success text
// moves behind the item's separator, or becomes null after the last item.
//
// separator is the value's separator: pass 0 with the first item, and the
// reader decides it from the text and keeps it for the following items, so
// that "a;b,c" gives "a" and then "b,c".
template <class T, int N>
bool read_block(const T*& text, T (&buf)[N], T& separator) {
  static_assert(N >= 2, "room for a character and the 0");
  if (!text) return false;
  const T* p = text;
  while (vk_detail::isBlank(*p)) ++p;
  text = p;
  int length = 0;
  while (length < read_block_lookLimit && p[length]) ++length;
  if (!separator) {
    separator = T(',');
    for (int i = 0; i < length; ++i)
      if (p[i] == T(';')) {
        separator = T(';');
        break;
      }
  }
  int end = 0;
  while (end < length && p[end] != separator) ++end;
  if (end == length && p[end]) return false;  // longer than anything looked at
  int item = end;
  while (item > 0 && vk_detail::isBlank(p[item - 1])) --item;
  if (item == 0 || item >= N) return false;
  for (int i = 0; i < item; ++i) buf[i] = p[i];
  buf[item] = 0;
  text = p[end] ? p + end + 1 : nullptr;
  return true;
}

// One item on its own: the separator is decided from the rest of the text.
template <class T, int N>
bool read_block(const T*& text, T (&buf)[N]) {
  T separator = 0;
  return read_block(text, buf, separator);
}

// ---- servers -------------------------------------------------------------------

enum server_type : int { SERVER_NONE = 0, SERVER_RDP = 1, SERVER_VI = 2, SERVER_VNC = 3, SERVER_XPU = 4 };

struct server_entry_type_ {
  int port;
  stroka_base<char> host;  // ASCII, may be empty
};
typedef nospacesvect<server_entry_type_, 8, true> server_list_type;

// The row of table whose prefix begins text (ASCII case ignored), with text
// moved behind the prefix; without a prefix, the first row and text as it is.
template <int N>
void get_server_type(const unsigned short*& text, const server_type_enumeration*& row,
                     const server_type_enumeration (&table)[N]) {
  for (int i = 0; i < N; ++i) {
    if (beginCASEcmp_shiftInput(text, table[i].prefix)) {
      row = &table[i];
      return;
    }
  }
  row = &table[0];
}

// "[prefix]host[:port][;,]host[:port]...": type from the prefix, up to 8
// servers.  The empty value gives SERVER_NONE and no server.
template <int N>
bool COR_server_enum(const unsigned short* value, server_type& type, server_list_type& list,
                     const server_type_enumeration (&table)[N]);
bool COR_server(const unsigned short* value, server_type& type, server_list_type& list);

// ---- users ---------------------------------------------------------------------

struct user_entry_type {
  stroka_base<unsigned short> name;
  stroka_base<unsigned short> bracketed;  // the text between '[' and ']'
  stroka_base<unsigned short> domain;     // the text before the backslash
  stroka_base<unsigned short> tail;       // the text after ':'
};
typedef nospacesvect<user_entry_type, 64, true> user_list_type;

// Items "[domain\]name[[bracketed]][:tail]"; the name "--new--" is empty.
bool COR_user(const unsigned short* value, user_list_type& list);

// ---- printers --------------------------------------------------------------------

enum printer_port : int {
  PRINTER_LPT1 = 1,
  PRINTER_LPT2 = 2,
  PRINTER_COM1 = 3,  // to PRINTER_COM1 + 7 for COM8
  PRINTER_USB = 11,
  PRINTER_USB_COM = 12,  // USB-to-serial adapter, "usb-com"
};

struct printer_entry_type {
  int port;    // printer_port
  int number;  // speed in bit/s for serial ports, running number of a USB
               // printer, 0 for the parallel ports
};
typedef nospacesvect<printer_entry_type, 4, true> printer_list_type;

// "off", or items lpt, lpt1, lpt2, usb, usb-com[(speed)], com1..com8[(speed)]
// and server_only; serverOnly tells that the printers are for the server only.
bool COR_printer(const unsigned short* value, printer_list_type& list, bool& serverOnly);

// ---- serial ports ------------------------------------------------------------------

constexpr int COR_serial_ports = 8;

// Items com1..com8, each optionally followed by "(usb)"; ports[0..7] receive
// the state of COM1..COM8.
bool COR_serial(const unsigned short* value, serial_entry_type* ports);

// ---- shared USB devices --------------------------------------------------------------

struct shared_usb_device {
  unsigned short vendor;
  unsigned short product;
};

struct shared_usb_type {
  bool enabled;
  char server[64];
  obvect<shared_usb_device, 6> devices;  // devices.count is the device count
};

// Items "on", "server:<name>" and "<vendor>:<product>" (hexadecimal).  The
// devices are added to those already in usb.
bool COR_shared_usb(const unsigned short* value, shared_usb_type& usb);

// ---- disks --------------------------------------------------------------------------

struct redirect_disk_type {
  bool enabled;
  bool floppy;
  bool floppyReadOnly;
  bool cdrom;
  bool usb;
  bool usbReadOnly;
};
struct shared_disk_type : redirect_disk_type {};
static_assert(sizeof(shared_disk_type) == sizeof(redirect_disk_type));

// "off", or items off, floppy, floppy(ro), floppy(r/o), cdrom, usb, usb(ro),
// usb(r/o).
bool COR_disk(const unsigned short* value, redirect_disk_type& disk);
bool COR_shared_disk(const unsigned short* value, shared_disk_type& disk);

// ---- languages, keep-alive, keyboard rate --------------------------------------------------

enum language_id : int { LANGUAGE_EN = 0, LANGUAGE_RU = 1, LANGUAGE_HU = 2 };

struct language_type {
  int language;    // language_id
  bool isDefault;  // the item "default"
};

bool COR_language(const unsigned short* value, language_type& language);

// The TCP keep-alive triple in the order written: idle time, interval, count.
struct keepalive_type {
  int first;
  int second;
  int third;
};

// "off" and the empty text give 0, 0, 0; "on" gives 10, 3, 5; otherwise three
// numbers, all 0 or each 1..10000.
bool COR_keepalive(const unsigned short* value, keepalive_type& keepalive);

struct kbdrate_type {
  int rate;   // 2..100
  int delay;  // 100..1000
};

bool COR_kbdrate(const unsigned short* value, kbdrate_type& kbdrate);
