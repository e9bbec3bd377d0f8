// Building and walking DHCP options; the packet headers and checksums.
#include "dhcp_common.h"

#include <arpa/inet.h>

#include <cstring>

#include "dhcpConfig.h"
#include "error.h"
#include "hardware.h"

namespace {

constexpr const char* kSource = "dhcp_common";
constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr int kLastEndMark = 306;  // our own requests keep their end mark here or earlier

void put16(uint8_t* at, unsigned v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

// Where the walk of the area stands: the offset of the end mark, or -1 when
// the list runs off the area (reported).
int endMark(const uint8_t* options) {
  int at = 0;
  while (at < DHCP_OPTIONS_SIZE) {
    const int code = options[at];
    if (code == DHO_END) return at;
    if (code == DHO_PAD) {
      ++at;
      continue;
    }
    if (at + 1 >= DHCP_OPTIONS_SIZE || at + 2 + options[at + 1] > DHCP_OPTIONS_SIZE) break;
    at += 2 + options[at + 1];
  }
  internalErrorAt(kSource, "getOption", 87);
  return -1;
}

}  // namespace

uint16_t _IP_check(const void* data, int n) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < n; i += 2) sum += (static_cast<uint32_t>(b[i]) << 8) | b[i + 1];
  if (i < n) sum += static_cast<uint32_t>(b[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

const uint8_t* _type_dhcpData::getOption(int code, int* length) const {
  int at = 0;
  while (at < DHCP_OPTIONS_SIZE) {
    const int c = options[at];
    if (c == DHO_END) return nullptr;
    if (c == DHO_PAD) {  // a pad has no length byte
      ++at;
      continue;
    }
    // An option counts only when its length byte and its whole value lie
    // inside the area; anything else ends the walk as "not found".
    if (at + 1 >= DHCP_OPTIONS_SIZE || at + 2 + options[at + 1] > DHCP_OPTIONS_SIZE) break;
    const int n = options[at + 1];
    if (c == code) {
      if (length) *length = n;
      return options + at + 2;
    }
    at += 2 + n;
  }
  internalErrorAt(kSource, "getOption", 87);
  return nullptr;
}

int _type_dhcpData::messageType() const {
  int n = 0;
  const uint8_t* v = getOption(DHO_MESSAGE_TYPE, &n);
  return v && n > 0 ? v[0] : 0;
}

bool _type_dhcpData::add(int code, int length, const void* value) {
  if (length < 0 || length > 255) return internalErrorAt(kSource, "add", 66), false;
  const int end = endMark(options);
  if (end < 0) return false;
  if (getOption(code, nullptr)) return true;  // already there: not added twice
  if (end + 2 + length > kLastEndMark) {
    internalErrorAt(kSource, "add", 66);
    return false;
  }
  options[end] = static_cast<uint8_t>(code);
  options[end + 1] = static_cast<uint8_t>(length);
  if (length) std::memcpy(options + end + 2, value, length);
  options[end + 2 + length] = DHO_END;
  return true;
}

void _type_dhcpData::header(int type, unsigned id) {
  op = 1;
  htype = 1;
  hlen = 6;
  xid = id;
  std::memcpy(chaddr, g_hw_rw.mac, 6);
  std::memcpy(cookie, kCookie, 4);
  options[0] = DHO_END;
  const uint8_t t = static_cast<uint8_t>(type);
  add(DHO_MESSAGE_TYPE, 1, &t);
  const int hostLength = static_cast<int>(strnlen(g_dhcp_rw.hostname, sizeof g_dhcp_rw.hostname - 1));
  if (hostLength) add(DHO_HOST_NAME, hostLength, g_dhcp_rw.hostname);
  add(DHO_VENDOR_CLASS, 6, "velkor");
  const uint8_t wanted[] = {1, 3, 6, 12, 15, 18, 26, 66, 67};
  add(DHO_PARAMETER_LIST, sizeof wanted, wanted);
}

void _type_dhcpPacket::fillHeaders(unsigned source, unsigned destination) {
  constexpr unsigned udpLength = DHCP_PACKET_SIZE - 20;
  std::memset(ip, 0, sizeof ip);
  std::memset(udp, 0, sizeof udp);
  // First the pseudo-header: the zeroed IP header with the protocol, the two
  // addresses and the UDP length in the total-length field sums like it.
  ip[9] = 17;
  std::memcpy(ip + 12, &source, 4);
  std::memcpy(ip + 16, &destination, 4);
  put16(ip + 2, udpLength);
  put16(udp + 0, 68);
  put16(udp + 2, 67);
  put16(udp + 4, udpLength);
  uint16_t sum = _IP_check(this, DHCP_PACKET_SIZE);
  if (sum == 0) sum = 0xFFFF;  // 0 would mean "no checksum"
  put16(udp + 6, sum);
  // Then the real IPv4 header.
  ip[0] = 0x45;
  put16(ip + 2, DHCP_PACKET_SIZE);
  ip[8] = 64;
  put16(ip + 10, _IP_check(ip, 20));
}

unsigned _type_dhcpPacket::sourceAddress() const {
  unsigned a;
  std::memcpy(&a, ip + 12, 4);
  return a;
}
