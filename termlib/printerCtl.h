// The terminal's printers: one printer daemon (/sbin/printer, outside this
// system) per configured printer, started through the process factory; the
// device node of a printer port; the line speed of a serial printer port.
#pragma once

#include "deviceNode.h"
#include "listReaders.h"

// Asks the process factory to start "/sbin/printer <i> <port> <number>" for
// entry i; true when the request reached it.
bool printer_startDaemon(const printer_list_type& list, int i);
// The node of a port (11: the USB printer usbNumber 0..3); null when none.
const deviceNode* printer_getDevice(printer_port port, int usbNumber);
// Sets the line speed of a serial port (3..10, 12) open as fd; the other
// ports are left alone.
void printer_extraCtl(int fd, printer_port port, int speed);
