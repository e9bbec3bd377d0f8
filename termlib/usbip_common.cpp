// USB/IP operation messages (see usbip_common.h).
#include "usbip_common.h"

#include <cstring>

#include "error.h"
#include "misc.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build and on both sides.
constexpr const char* kSource = "usbip_common";

// Shifts rather than a copy of the integer keep the result big-endian whatever the host's byte
// order: 0x0106 becomes 01 06.
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// Same order as put16, over four bytes: a status of 1 becomes 00 00 00 01.
void put32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Each byte is widened to 32 unsigned bits before its shift. As a plain int, a first byte of 0x80
// or more shifted by 24 would run into the sign bit.
std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Offsets of the usb_device fields on the wire.
enum : int {
  // Each offset is the one before plus the size of that field: 256 for the path, 32 for the bus id
  // (288), then three u32 (300) and three u16 (306). The six single bytes from kDeviceClass on end
  // the record at 312. A changed field moves all later ones, in usbipPutDevice and usbipGetDevice
  // alike.
  kPath = 0,
  kBusid = 256,
  kBusnum = 288,
  kDevnum = 292,
  kSpeed = 296,
  kIdVendor = 300,
  kIdProduct = 302,
  kBcdDevice = 304,
  kDeviceClass = 306,  // then subclass, protocol, configuration, configurations, interfaces
};

}  // namespace

// ---- records ----------------------------------------------------------------

void usbipPutHeader(const usbipCommonHeader& header, unsigned char (&out)[USBIP_HEADER_SIZE]) {
  put16(out, header.version);
  put16(out + 2, header.code);
  put32(out + 4, header.status);
}

// Converts only. The version is replaced by whatever the peer sent, so usbip_recv_common can check
// it.
usbipCommonHeader usbipGetHeader(const unsigned char (&in)[USBIP_HEADER_SIZE]) {
  usbipCommonHeader header;
  header.version = get16(in);
  header.code = get16(in + 2);
  header.status = get32(in + 4);
  return header;
}

// Both text fields go out at full width, including what stands after their terminating zero, so
// the caller should have zero-filled the record first.
void usbipPutDevice(const usb_device& device, unsigned char (&out)[USBIP_DEVICE_SIZE]) {
  std::memcpy(out + kPath, device.path, sizeof device.path);
  std::memcpy(out + kBusid, device.busid, sizeof device.busid);
  put32(out + kBusnum, device.busnum);
  put32(out + kDevnum, device.devnum);
  put32(out + kSpeed, device.speed);
  put16(out + kIdVendor, device.idVendor);
  put16(out + kIdProduct, device.idProduct);
  put16(out + kBcdDevice, device.bcdDevice);
  const std::uint8_t tail[] = {device.bDeviceClass,        device.bDeviceSubClass,    device.bDeviceProtocol,
                               device.bConfigurationValue, device.bNumConfigurations, device.bNumInterfaces};
  // Ties the offsets to the record size: 306 + 6 = 312. A byte added to the tail without a
  // matching size stops the build here instead of writing past out.
  static_assert(kDeviceClass + sizeof tail == USBIP_DEVICE_SIZE);
  std::memcpy(out + kDeviceClass, tail, sizeof tail);
}

void usbipGetDevice(const unsigned char (&in)[USBIP_DEVICE_SIZE], usb_device& device) {
  std::memcpy(device.path, in + kPath, sizeof device.path);
  // The last byte is overwritten even when the peer used it, so a path of 256 characters keeps its
  // first 255 and a bus id of 32 keeps 31.
  device.path[sizeof device.path - 1] = 0;
  std::memcpy(device.busid, in + kBusid, sizeof device.busid);
  device.busid[sizeof device.busid - 1] = 0;
  device.busnum = get32(in + kBusnum);
  device.devnum = get32(in + kDevnum);
  device.speed = get32(in + kSpeed);
  device.idVendor = get16(in + kIdVendor);
  device.idProduct = get16(in + kIdProduct);
  device.bcdDevice = get16(in + kBcdDevice);
  device.bDeviceClass = in[kDeviceClass];
  device.bDeviceSubClass = in[kDeviceClass + 1];
  device.bDeviceProtocol = in[kDeviceClass + 2];
  device.bConfigurationValue = in[kDeviceClass + 3];
  device.bNumConfigurations = in[kDeviceClass + 4];
  device.bNumInterfaces = in[kDeviceClass + 5];
}

void usbipPutInterface(const usb_interface& record, unsigned char (&out)[USBIP_INTERFACE_SIZE]) {
  out[0] = record.bInterfaceClass;
  out[1] = record.bInterfaceSubClass;
  out[2] = record.bInterfaceProtocol;
  out[3] = record.padding;
}

void usbipGetInterface(const unsigned char (&in)[USBIP_INTERFACE_SIZE], usb_interface& record) {
  record.bInterfaceClass = in[0];
  record.bInterfaceSubClass = in[1];
  record.bInterfaceProtocol = in[2];
  record.padding = in[3];
}

// ---- messages -----------------------------------------------------------------

bool usbip_send_common(usbipStream& stream, std::uint16_t code, std::uint32_t status) {
  usbipCommonHeader header;
  header.code = code;
  header.status = status;
  unsigned char bytes[USBIP_HEADER_SIZE];
  usbipPutHeader(header, bytes);
  return stream.sendExactly(bytes, sizeof bytes);
}

// The checks run from the outside in: length, version, code, status. Only the header is consumed,
// so after a false any bytes behind it are still unread in the stream.
bool usbip_recv_common(usbipStream& stream, std::uint16_t* code) {
  unsigned char bytes[USBIP_HEADER_SIZE];
  if (!stream.recvExactly(bytes, sizeof bytes)) {
    internalErrorAt(kSource, "usbip_recv_common", 20);
    return false;
  }
  const usbipCommonHeader header = usbipGetHeader(bytes);
  if (header.version != USBIP_VERSION) {
    internalErrorAt(kSource, "usbip_recv_common", 22);
    return false;
  }
  // Runs before the status check, so a caller that passed 0 learns the code even when the reply
  // carries an error status and the result is false.
  if (code) {
    if (*code == 0) {
      *code = header.code;
    } else if (*code != header.code) {
      internalErrorAt(kSource, "usbip_recv_common", 28);
      return false;
    }
  }
  if (header.status != 0) {
    // The cast shows the unsigned status as signed: 0xFFFFFFFF prints as -1.
    amessage("ERROR: Status %d.", static_cast<int>(header.status));
    return false;
  }
  return true;
}

// The bytes land in a local buffer first, so device stays untouched when the receive fails.
bool usbip_recv_usb_device(usbipStream& stream, usb_device& device) {
  unsigned char bytes[USBIP_DEVICE_SIZE];
  if (!stream.recvExactly(bytes, sizeof bytes)) {
    internalErrorAt(kSource, "usbip_recv_usb_device", 43);
    return false;
  }
  usbipGetDevice(bytes, device);
  return true;
}

bool usbip_recv_usb_interface(usbipStream& stream, usb_interface& record) {
  unsigned char bytes[USBIP_INTERFACE_SIZE];
  if (!stream.recvExactly(bytes, sizeof bytes)) {
    internalErrorAt(kSource, "usbip_recv_usb_interface", 55);
    return false;
  }
  usbipGetInterface(bytes, record);
  return true;
}

bool usbip_recv_u32(usbipStream& stream, std::uint32_t& value) {
  unsigned char bytes[4];
  if (!stream.recvExactly(bytes, sizeof bytes)) return false;
  value = get32(bytes);
  return true;
}

bool usbip_send_import(usbipStream& stream, const char* busid) {
  char field[USBIP_BUSID_SIZE] = {};
  const int length = SLEN(busid, USBIP_BUSID_SIZE);
  // At least one zero must remain in the field to end the text: 31 characters pass, 32 do not.
  if (length == 0 || length >= USBIP_BUSID_SIZE) {
    internalErrorAt(kSource, "usbip_send_import", 59);
    return false;
  }
  std::memcpy(field, busid, length);
  if (!usbip_send_common(stream, OP_REQ_IMPORT, 0)) {
    internalErrorAt(kSource, "usbip_send_import", 61);
    return false;
  }
  // Second of two sends, 8 + 32 = 40 bytes in all. If this one fails the peer may already hold a
  // header without its bus id, so the connection cannot carry another request.
  return stream.sendExactly(field, sizeof field);
}
