// Display names of PCI and USB ids, from the public id lists /usr/pci.ids and
// /usr/usb.ids.
//
// Those lists are plain text: a vendor line ("8086  Intel Corporation") at
// the line start, its device lines one TAB in ("\t100e  82540EM ..."), and
// subsystem lines two TABs in; class lines ("C 02  Network controller") with
// their subclass lines one TAB in.  Ids are written in lower case.
#pragma once

#include "stroka.h"
#include "vkvector.h"

// One id and its names; every text is 0-terminated 8-bit.  An id of 0 has the
// empty text.
struct _fill_id_type {
  char vendorId[5];        // 4 lower-case hexadecimal digits
  char vendorName[64];     // at most 63 characters
  char deviceId[5];        // 4 digits
  char deviceName[64];
  char classId[3];         // PCI base class, 2 digits
  char className[64];
  char subclassId[3];      // PCI subclass, 2 digits
  char subclassName[64];

  _fill_id_type() { _clean(); }
  // The four id texts and no names.  A class or subclass above 0xFF gives "?"
  // and its lowest digit.
  _fill_id_type(unsigned short classCode, unsigned short subclass, unsigned short vendor, unsigned short device);

  // Empties all eight texts.
  void _clean();

  // "C cc:ss vvvv:dddd" (each part only when its id is set) and, after one
  // blank that is always there, the names that are set, joined by blanks.
  stroka_base<char> id_text() const;

  // The same four ids, compared without regard to case; names do not count.
  bool operator==(const _fill_id_type& other) const;
};

static_assert(sizeof(_fill_id_type) == 272);

using fillIdList = obvect<_fill_id_type, 20>;

// Fills the names of every record of list from /usr/pci.ids (pci true) or
// /usr/usb.ids (pci false).  An empty list does not open the file; a file
// that cannot be opened is reported and leaves the names as they were.
void fill_ids(fillIdList& list, bool pci);
