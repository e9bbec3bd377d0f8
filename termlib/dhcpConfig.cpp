// The DHCP record, its two forms and its application to eth0.
#include "dhcpConfig.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ifconfig.h"
#include "misc2.h"

// Holds the terminal's one DHCP record, converts it to and from its two byte forms, and puts it
// into effect on eth0. A single field table drives write, read, toImage and fromImage, so both
// forms follow from the same list and cannot name different fields. The valid flag takes its own
// path in each of them, because a raw byte from outside must not be copied into a bool. apply
// works only from the record's values and changes nothing in it.
dhcpConfig g_dhcp_rw;
const dhcpConfig* const g_dhcp = &g_dhcp_rw;

namespace {

constexpr const char* kSource = "dhcpConfig";

// One field of the record: where it lies in memory, its size, and its offset
// in the image.  The stream form is the fields back to back in this order.
struct field {
  size_t member;
  int size;
  int imageOffset;
};

#define VK_FIELD(name, imageOffset) \
  field { offsetof(dhcpConfig, name), static_cast<int>(sizeof(dhcpConfig::name)), imageOffset }

// The order here is the stream order, so moving a row changes what other programs read. The two
// offsets part after slash: serverId lies at 188 in the image but at 185 in the stream, which has
// no padding.
constexpr field kFields[] = {
    VK_FIELD(ip, 0),         VK_FIELD(mask, 4),       VK_FIELD(router, 8),         VK_FIELD(dns, 12),
    VK_FIELD(hostname, 52),  VK_FIELD(domain, 84),    VK_FIELD(tftp, 116),         VK_FIELD(bootDir, 120),
    VK_FIELD(configsPrefix, 152), VK_FIELD(slash, 184), VK_FIELD(serverId, 188), VK_FIELD(passwordHash, 192),
    VK_FIELD(mtu, 228),      VK_FIELD(valid, 232),
};
#undef VK_FIELD

constexpr int streamSize() {
  int n = 0;
  for (const field& f : kFields) n += f.size;
  return n;
}
static_assert(sizeof kFields / sizeof kFields[0] == 14);
static_assert(streamSize() == DHCP_STREAM_SIZE, "the stream form is 227 bytes");
static_assert(sizeof(bool) == 1 && sizeof(unsigned) == 4);

const char* at(const dhcpConfig& record, const field& f) { return reinterpret_cast<const char*>(&record) + f.member; }
char* at(dhcpConfig& record, const field& f) { return reinterpret_cast<char*>(&record) + f.member; }

// A text field that did not come from our own writer may lack its terminator.
void terminateTexts(dhcpConfig& record) {
  record.hostname[sizeof record.hostname - 1] = 0;
  record.domain[sizeof record.domain - 1] = 0;
  record.bootDir[sizeof record.bootDir - 1] = 0;
  record.configsPrefix[sizeof record.configsPrefix - 1] = 0;
  record.passwordHash[sizeof record.passwordHash - 1] = 0;
}

}  // namespace

bool dhcpConfig::write(const streamOutFileOps& out) const {
  // Lines 71 to 84 name the fields in order.
  int line = 71;
  // The counter moves with the table, so a report names the failing field: hostname, the fifth
  // row, gives 75. Bytes already written stay in the stream.
  for (const field& f : kFields) {
    if (f.member == offsetof(dhcpConfig, valid)) {
      const unsigned char v = valid ? 1 : 0;
      if (!out.bin(&v, 1)) return internalErrorAt(kSource, "write", line), false;
    } else if (!out.bin(at(*this, f), f.size)) {
      return internalErrorAt(kSource, "write", line), false;
    }
    ++line;
  }
  return true;
}

bool dhcpConfig::read(const streamInFileOps& in) {
  // Lines 51 to 64 name the fields in order.
  int line = 51;
  for (const field& f : kFields) {
    // The flag goes through an unsigned char, and a nonzero byte counts as true; a bool holding
    // anything but 0 or 1 would be undefined behaviour.
    if (f.member == offsetof(dhcpConfig, valid)) {
      unsigned char v;
      if (!in.bin(&v, 1)) return terminateTexts(*this), internalErrorAt(kSource, "read", line), false;
      valid = v != 0;
    } else if (!in.bin(at(*this, f), f.size)) {
      terminateTexts(*this);
      return internalErrorAt(kSource, "read", line), false;
    }
    ++line;
  }
  terminateTexts(*this);
  return true;
}

void dhcpConfig::toImage(unsigned char (&image)[DHCP_IMAGE_SIZE]) const {
  // Zeroing first gives the gaps at 185 to 187, 225 to 227 and 233 to 235 a fixed content.
  std::memset(image, 0, sizeof image);
  for (const field& f : kFields) std::memcpy(image + f.imageOffset, at(*this, f), f.size);
  image[232] = valid ? 1 : 0;
}

void dhcpConfig::fromImage(const unsigned char (&image)[DHCP_IMAGE_SIZE]) {
  for (const field& f : kFields) {
    if (f.member == offsetof(dhcpConfig, valid)) continue;
    std::memcpy(at(*this, f), image + f.imageOffset, f.size);
  }
  valid = image[232] != 0;
  terminateTexts(*this);
}

bool dhcpConfig::apply() const {
  if (ip == 0 || mask == 0) return internalErrorAt(kSource, "apply", 13), false;
  {
    ifconfig eth;
    if (!eth.ip(ip, mask)) return internalErrorAt(kSource, "apply", 16), false;
    if (mtu != 0 && !eth.mtu(static_cast<int>(mtu))) return internalErrorAt(kSource, "apply", 20), false;
    // The route comes after the address, since the kernel refuses a gateway it cannot reach
    // through a configured network.
    if (router != 0 && !eth.gateway(router)) return internalErrorAt(kSource, "apply", 27), false;
  }
  // With neither a server nor a domain, an existing resolv.conf is left as it is.
  if (dns[0] == 0 && domain[0] == 0) return true;

  std::FILE* f = std::fopen("/etc/resolv.conf", "w");
  if (!f) {
    dmessage("ERROR", kSource, "apply", 30, "Failed to write /etc/resolv.conf, errno %d.", errno);
    return false;
  }
  for (int i = 0; i < DHCP_MAX_DNS && dns[i] != 0; ++i) {
    // Network order puts the first octet at the lowest address, so printing bytes in memory order
    // is right on either endianness.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&dns[i]);
    std::fprintf(f, "nameserver %u.%u.%u.%u\n", b[0], b[1], b[2], b[3]);
  }
  if (domain[0]) std::fprintf(f, "domain %s\n", domain);
  // The error flag must be read before fclose ends the stream. fclose is tested as well, because
  // buffered text may fail only when it is flushed there.
  const bool written = !std::ferror(f);
  if (std::fclose(f) != 0 || !written) {
    dmessage("ERROR", kSource, "apply", 30, "Failed to write /etc/resolv.conf, errno %d.", errno);
    return false;
  }
  return true;
}
