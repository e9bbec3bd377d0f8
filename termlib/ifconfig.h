// The terminal's one wired interface "eth0" (or another interface by name,
// while the network steps sort the cards out): up, down, address and netmask,
// MTU and the default route, through interface ioctls on a datagram socket.
// Made on the stack for one job; every operation gives false at once when the
// socket could not be opened.  Failures are reported (source "ifconfig").
#pragma once

#include <net/if.h>

class ifconfig {
 public:
  ifconfig();
  // The interface of that name; a null name or one too long for an interface
  // name is reported and leaves the object without a socket.
  explicit ifconfig(const char* name);
  ~ifconfig();
  ifconfig(const ifconfig&) = delete;
  ifconfig& operator=(const ifconfig&) = delete;

  // ioctl() on the socket; with no socket an internal-error report and -1.
  int ioctl(int request, void* argument) const;
  // IFF_UP and IFF_RUNNING set, or both cleared.
  bool up();
  bool down();
  // Sets the address (network order); only a non-zero address also sets the
  // netmask.  Address 0 clears the interface before DHCP asks.
  bool ip(unsigned address, unsigned netmask);
  // 0 leaves the MTU alone (true).
  bool mtu(int value);
  // Adds the default route through router on eth0, whatever the object names.
  bool gateway(unsigned router);

 private:
  int fd = -1;
  ifreq request;
};
