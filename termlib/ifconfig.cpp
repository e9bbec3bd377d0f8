// eth0 through interface ioctls.
#include "ifconfig.h"

#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error.h"
#include "misc2.h"

namespace {

// Configures a network interface through ioctls on one datagram socket, which the constructor
// opens and the destructor closes. The interface name is written once into a shared ifreq; up,
// down, ip and mtu then reuse the value part beside it, while gateway fills a route record of its
// own. A negative fd marks an object without a socket, and each operation tests it first.
constexpr const char* kSource = "ifconfig";

// Must come straight after the failed ioctl: errno is read here, and another library call in
// between could change it.
void reportErrno(const char* function, int line) {
  dmessage("ERROR", kSource, function, line, VK_INTERNAL_ERROR_TEXT_N, errno);
}

void setAddress(sockaddr& target, unsigned address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = address;
  std::memcpy(&target, &in, sizeof in);
}

}  // namespace

ifconfig::ifconfig() : ifconfig("eth0") {}

ifconfig::ifconfig(const char* name) {
  std::memset(&request, 0, sizeof request);
  // The name needs room for its terminator: with the 16-byte ifr_name of Linux, 15 characters pass
  // and 16 are refused, which keeps the strcpy below in bounds.
  if (!name || !*name || std::strlen(name) >= sizeof request.ifr_name) {
    internalErrorAt(kSource, "ifconfig", __LINE__);
    return;
  }
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    internalErrorAt(kSource, "ifconfig", 9);
    return;
  }
  std::strcpy(request.ifr_name, name);
}

ifconfig::~ifconfig() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int ifconfig::ioctl(int code, void* argument) const {
  if (fd < 0) return internalErrorAt(kSource, "ioctl", 102), -1;
  return retryEINTR([&] { return ::ioctl(fd, code, argument); });
}

bool ifconfig::up() {
  if (fd < 0) return false;
  // The current flags are fetched first so that the bits other than these two go back unchanged.
  if (ioctl(SIOCGIFFLAGS, &request) < 0) return internalErrorAt(kSource, "up", 31), false;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(SIOCSIFFLAGS, &request) < 0) return internalErrorAt(kSource, "up", 33), false;
  return true;
}

bool ifconfig::down() {
  if (fd < 0) return false;
  if (ioctl(SIOCGIFFLAGS, &request) < 0) return internalErrorAt(kSource, "down", 44), false;
  request.ifr_flags &= ~(IFF_UP | IFF_RUNNING);
  if (ioctl(SIOCSIFFLAGS, &request) < 0) return internalErrorAt(kSource, "down", 46), false;
  return true;
}

bool ifconfig::ip(unsigned address, unsigned netmask) {
  if (fd < 0) return false;
  // ifr_addr and ifr_netmask share one union, so the address must have gone to the kernel before
  // the netmask overwrites it.
  setAddress(request.ifr_addr, address);
  if (ioctl(SIOCSIFADDR, &request) < 0) return reportErrno("ip", 57), false;
  if (address != 0) {
    setAddress(request.ifr_netmask, netmask);
    if (ioctl(SIOCSIFNETMASK, &request) < 0) return reportErrno("ip", 61), false;
  }
  return true;
}

bool ifconfig::mtu(int value) {
  if (fd < 0) return false;
  if (value == 0) return true;
  request.ifr_mtu = value;
  if (ioctl(SIOCSIFMTU, &request) < 0) return reportErrno("mtu", 71), false;
  return true;
}

bool ifconfig::gateway(unsigned router) {
  if (fd < 0) return false;
  rtentry route{};
  // Destination 0 with mask 0 matches every address, which is what makes this the default route.
  setAddress(route.rt_dst, 0);
  setAddress(route.rt_genmask, 0);
  setAddress(route.rt_gateway, router);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  route.rt_metric = 0;
  char device[] = "eth0";
  route.rt_dev = device;
  if (ioctl(SIOCADDRT, &route) < 0) return internalErrorAt(kSource, "gateway", 95), false;
  return true;
}
