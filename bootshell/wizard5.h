// The video-card wizard.
#pragma once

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
