// Printer daemons and printer ports.
#include "printerCtl.h"

#include <termios.h>

#include <cstdio>

#include "error.h"
#include "process.h"

namespace {

// Maps a configured printer port to what is needed to drive it: a daemon command line, a device
// node or termios settings. The three functions share no state and meet only in the port
// numbering, where 1 and 2 are parallel, 3 to 10 and 12 serial, and 11 USB.
constexpr const char* kSource = "printerCtl";

bool serialPort(int port) { return (port >= 3 && port <= 10) || port == 12; }

}  // namespace

bool printer_startDaemon(const printer_list_type& list, int i) {
  const printer_entry_type* entry = list[i];  // the vector reports an index out of range
  if (i < 0 || i >= list.size()) return internalErrorAt(kSource, "printer_startDaemon", __LINE__), false;
  if (!entry) return internalErrorAt(kSource, "printer_startDaemon", __LINE__), false;
  char command[128];
  // Three ints of at most 11 characters each keep the command near 50 characters, so 128 bytes
  // cannot cut it.
  std::snprintf(command, sizeof command, "/sbin/printer %d %d %d", i, entry->port, entry->number);
  return pfacExecute(command);
}

const deviceNode* printer_getDevice(printer_port port, int usbNumber) {
  static const deviceNode* const usb[4] = {&DEV_LPUSB0, &DEV_LPUSB1, &DEV_LPUSB2, &DEV_LPUSB3};
  if (port == 1) return &DEV_LP0;
  if (port == 2) return &DEV_LP1;
  // Port 3 is entry 0 of the serial table and port 10 is entry 7.
  if (port >= 3 && port <= 10) return g_serialDevices[port - 3];
  if (port == 11 && usbNumber >= 0 && usbNumber < 4) return usb[usbNumber];
  if (port == 12) return &DEV_TTYUSB0;
  internalErrorAt(kSource, "printer_getDevice", __LINE__);
  return nullptr;
}

void printer_extraCtl(int fd, printer_port port, int speed) {
  if (!serialPort(port)) return;
  speed_t code;
  switch (speed) {
    case 1200: code = B1200; break;
    case 1800: code = B1800; break;
    case 2400: code = B2400; break;
    case 4800: code = B4800; break;
    case 9600: code = B9600; break;
    case 19200: code = B19200; break;
    case 38400: code = B38400; break;
    case 57600: code = B57600; break;
    case 115200: code = B115200; break;
    // An unlisted speed is reported before the line's settings are read or changed.
    default: return internalErrorAt(kSource, "printer_extraCtl", __LINE__);
  }
  termios settings;
  if (tcgetattr(fd, &settings) != 0) return internalErrorAt(kSource, "printer_extraCtl", __LINE__);
  // The old speed bits are cleared first, as ORing two speed codes would give a third.
  settings.c_cflag = (settings.c_cflag & ~CBAUD) | code;
  // A break on the line is ignored and can neither flush the queues nor raise SIGINT.
  settings.c_iflag |= IGNBRK;
  settings.c_iflag &= ~BRKINT;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) internalErrorAt(kSource, "printer_extraCtl", __LINE__);
}
