#include "dhcpOffer.h"

#include <cstring>

bool isDhcpReply(const unsigned char* data, int length) {
  // Shorter than the fixed header and cookie, it is no DHCP message at all.
  if (!data || length < kDhcpOptionsOffset) return false;
  return data[0] == 2 && std::memcmp(data + kDhcpCookieOffset, kDhcpCookie, 4) == 0;
}
