// Address-conflict watch.
#include "arp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dhcpConfig.h"
#include "error.h"
#include "hardware.h"
#include "misc2.h"

int g_arpFD = -1;

namespace {

constexpr const char* kSource = "arp";
constexpr int kPacketSize = 28;

unsigned short be16(const unsigned char* p) { return static_cast<unsigned short>(p[0] << 8 | p[1]); }

}  // namespace

int initARPMain() {
  const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
  if (fd < 0) {
    INTERNAL_ERROR_N(errno);
    return -1;
  }
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ARP);
  where.sll_ifindex = 0;  // every interface
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    INTERNAL_ERROR_N(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void compareIPnMAC(unsigned address, const unsigned char* mac) {
  static const unsigned char zeros[6] = {};
  if (address != g_dhcp_rw.ip || std::memcmp(mac, zeros, 6) == 0 || std::memcmp(mac, g_hw_rw.mac, 6) == 0) return;
  if (fileExist(IP_REUSED_PATH)) return;
  amessage("FATAL ERROR.");
  amessage("Someone in the network with MAC %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  amessage("use same IP %s as this terminal.", ipText(g_dhcp_rw.ip).text);
  // Read by a program outside the system; root writes it, nobody else may,
  // and a link planted under the name is not followed.
  const int fd = open(IP_REUSED_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, mac, 6) != 6) INTERNAL_ERROR_N(errno);
  if (fd >= 0) close(fd);
}

void processARP(int fd) {
  unsigned char packet[1024];
  const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    dmessage("ERROR", kSource, "processARP", __LINE__, "ARP: read () return %d, errno %d.\n", static_cast<int>(n), errno);
    return;
  }
  if (n < kPacketSize) return;
  if (be16(packet) != 1 || be16(packet + 2) != 0x0800 || packet[4] != 6 || packet[5] != 4) return;
  const unsigned short operation = be16(packet + 6);
  if (operation != 1 && operation != 2) return;
  // Only the sender's pair says who uses an address: the target pair of a
  // request often holds a broadcast or stale MAC for the terminal's own
  // address, which is no conflict.
  unsigned sender;
  std::memcpy(&sender, packet + 14, 4);
  compareIPnMAC(sender, packet + 8);
}
