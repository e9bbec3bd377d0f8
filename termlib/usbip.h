// Export of one of the terminal's USB devices over USB/IP.
//
// The kernel's usbip-host driver takes the device over, the terminal's usbipd
// serves it on TCP 3240, and the USB/IP initiator on the server imports it.
// usbip_redirect decides from the policy files whether a device may go, moves
// its interfaces from their drivers to usbip-host through sysfs and tells the
// initiator "USBIP: add <bus id>" on TCP 780.
//
// Policy files, written by others and read fresh on every call:
//   /tmp/usbip_running_list       pairs of u16 vendor, u16 product in the
//                                 terminal's (little-endian) order: when it
//                                 exists, exactly the listed devices go, and
//                                 the token and class rules do not apply
//   /tmp/usbip_running_smartcard  marker: smart-card tokens never go
//   /tmp/usbip_running_printer    marker: printer interfaces (07) do not go
//   /tmp/usbip_running_usbdisk    marker: mass-storage interfaces (08) do not go
//   /tmp/usbip_running_server     the initiator's IPv4 address, 4 bytes in
//                                 network order; without it nobody is told
//                                 (nor with a cut one, which reads as 0)
//
// Interface names are "<bus id>:<configuration>.<interface>" in decimal, as
// /sys/bus/usb/devices lists them.  Refusals are log lines; sysfs and file
// failures are internal-error reports of the source "usbip" at fixed lines.
#pragma once

#include "fstream.h"
#include "usbip_common.h"
#include "usbvk.h"

// The marker the boot shell leaves when the terminal serves a USB printer.
#define USBIP_PRINTER_MARKER "/tmp/usbip_running_printer"

constexpr int USBIP_INITIATOR_PORT = 780;

// Exports the device.  True when it is now bound to usbip-host, whether or
// not the initiator could be told; false when the policy refuses it or a
// step failed.  A failed bind removes the match entry again; interfaces
// already unbound when a later unbind fails stay without a driver.
bool usbip_redirect(const usb_device_data& device);

// The steps of usbip_redirect.  They take the bus id as it is: usbip_redirect
// refuses an empty one, one of 32 characters or more and one holding "/"
// before any step runs.
namespace usbip {

// The class policy: true when every interface of the active configuration
// may go.  Each interface's driver is logged; one driven by "usbfs" (a
// program holds it) refuses the device without a further line.
bool _auto_solution(const usb_device_data& device);
// Writes each interface's name into its driver's unbind file (interfaces
// without a driver are left alone).
bool _unbind(const usb_device_data& device, int configuration, int interfaces);
// Writes "add <bus id>" or "del <bus id>" into usbip-host's match_busid.
bool _modify(const usb_device_data& device, bool add);
// Writes each interface's name into usbip-host's bind file, one write per
// interface; on a failure the match entry is removed again (_modify del).
bool _bind(const usb_device_data& device, int configuration, int interfaces);

}  // namespace usbip

// The USB/IP messages over a TCP stream of the terminal library.  The stream
// stays the caller's; its failures are logged (and close it) as streamTCP
// does.
class usbipTCPStream : public usbipStream {
 public:
  explicit usbipTCPStream(streamTCP& tcp) : tcp(tcp) {}
  bool sendExactly(const void* data, int n) override;
  bool recvExactly(void* buffer, int n) override;

 private:
  streamTCP& tcp;
};
