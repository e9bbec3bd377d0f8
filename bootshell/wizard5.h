// The video-card wizard: the driver, screen resolution, colour depth and a few
// display settings, each written at once into the compiled configuration
// (/etc/config.compiled) so that the graphical session that follows sees it.
#pragma once

#include "menu5.h"

// One PCI id a video driver serves: vendor in the low 16 bits, device in the
// high 16 (0xFFFF: any device of the vendor); kind 'f' framebuffer or 'x'
// X.org.
struct videoDriverId {
  unsigned pciId;
  const char* driver;
  unsigned kind;
};
extern const videoDriverId videoDriverIdTable[];
extern const int videoDriverIdTableSize;

// Runs the wizard until the user leaves, then creates /etc/wizard.flag.
void wizard5();
// The index into g_videoDrivers of the driver name of that kind, or -1.
int findVideoDriver(const char* name, char kind);

// ---- the pieces of the wizard ------------------------------------------------------

// The driver list's lines before they go into the menu: at most 64, each
// with its g_videoDrivers index as id.
struct wizardDriverList {
  static constexpr int maxItems = 64;
  struct item {
    int id;
    char text[128];
  };
  item items[maxItems];
  int count = 0;
};

// Adds the line of the driver (name and kind letter, 'F'/'f' or 'X'/'x'):
// bright white "name(K)", then ", " and the description.  A driver the list
// of drivers does not know, a line already there (ignoring case) or a full
// list adds nothing (the first and the last with a report); true when added.
bool _addDriverItem(wizardDriverList& list, const char* name, char kind);
// Every driver a PCI device of /sys/bus/pci/devices can use (rows of
// videoDriverIdTable matching its vendor and device), then VESA(F) and
// vesa(X).
void _fillDriverList(wizardDriverList& list);

// The resolutions of slots first to first + 3 (of 16: 0-3 standard, 4-9
// wide screen, 12-15 additional; 10 and 11 are empty and add nothing), each
// "WIDTHxHEIGHT" with id firstId + its place among the four.
void _addResolutionItems(menu5<int>& list, int first, int firstId);
// The menu id of a resolution, or -1 when the list has none such.
int _resolutionId(int width, int height);
// The menu id of a colour depth: 16 -> 1, 32 -> 2, anything else 0.
int _bppId(int bpp);

// The additional settings: refresh rate, DDC, second video output.
void _cheats();

// The wizard's title row.
void wizard5_topline();
// Clear screen, title, text framed below it, "Нажмите Enter" on the status
// row, then a key.
void wizard5_message(const char* text);
