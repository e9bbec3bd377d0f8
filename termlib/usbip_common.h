// USB/IP operation messages: the part of the protocol that lists the devices
// a host exports and imports one of them.  Shared by the terminal library and
// the Windows USB/IP initiator, so it knows no sockets: each side hands the
// functions a usbipStream over its own connection.
//
// All integers on the wire are big-endian.
//
//   header (8 bytes)     u16 version 0x0106, u16 code, u32 status (0 success)
//   OP_REQ_DEVLIST       header only
//   OP_REP_DEVLIST       header, u32 device count, then per device one
//                        usb_device and bNumInterfaces usb_interface records
//   OP_REQ_IMPORT        header, the bus id in a zero-filled 32-byte field
//   OP_REP_IMPORT        header, one usb_device (only when the status is 0)
//
// Records are turned into bytes and back field by field (usbipPut*/usbipGet*),
// never by copying the structs.  Failures are reported with the internal-error
// report of the source "usbip_common" at the fixed line each function names,
// so that a log line points at one place on both sides.
#pragma once

#include <cstdint>

constexpr std::uint16_t USBIP_VERSION = 0x0106;
constexpr std::uint16_t OP_REQ_DEVLIST = 0x8005;
constexpr std::uint16_t OP_REP_DEVLIST = 0x0005;
constexpr std::uint16_t OP_REQ_IMPORT = 0x8003;
constexpr std::uint16_t OP_REP_IMPORT = 0x0003;

constexpr int USBIP_HEADER_SIZE = 8;
constexpr int USBIP_DEVICE_SIZE = 312;
constexpr int USBIP_INTERFACE_SIZE = 4;
constexpr int USBIP_BUSID_SIZE = 32;  // the field; at most 31 characters

// One connection as the messages need it.  Implementations block until all
// bytes went or came; false on an error or the end of the connection.
class usbipStream {
 public:
  virtual ~usbipStream() = default;
  virtual bool sendExactly(const void* data, int n) = 0;
  virtual bool recvExactly(void* buffer, int n) = 0;
};

// ---- records ----------------------------------------------------------------

struct usbipCommonHeader {
  std::uint16_t version = USBIP_VERSION;
  std::uint16_t code = 0;
  std::uint32_t status = 0;
};

struct usb_device {
  char path[256];
  char busid[USBIP_BUSID_SIZE];
  std::uint32_t busnum;
  std::uint32_t devnum;
  std::uint32_t speed;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
  std::uint8_t bDeviceClass;
  std::uint8_t bDeviceSubClass;
  std::uint8_t bDeviceProtocol;
  std::uint8_t bConfigurationValue;
  std::uint8_t bNumConfigurations;
  std::uint8_t bNumInterfaces;
};
static_assert(sizeof(usb_device) == USBIP_DEVICE_SIZE);

struct usb_interface {
  std::uint8_t bInterfaceClass;
  std::uint8_t bInterfaceSubClass;
  std::uint8_t bInterfaceProtocol;
  std::uint8_t padding;
};
static_assert(sizeof(usb_interface) == USBIP_INTERFACE_SIZE);

// Wire bytes of each record.  usbipGetDevice terminates path and busid at
// their last byte: a peer may fill the whole field.
void usbipPutHeader(const usbipCommonHeader& header, unsigned char (&out)[USBIP_HEADER_SIZE]);
usbipCommonHeader usbipGetHeader(const unsigned char (&in)[USBIP_HEADER_SIZE]);
void usbipPutDevice(const usb_device& device, unsigned char (&out)[USBIP_DEVICE_SIZE]);
void usbipGetDevice(const unsigned char (&in)[USBIP_DEVICE_SIZE], usb_device& device);
void usbipPutInterface(const usb_interface& record, unsigned char (&out)[USBIP_INTERFACE_SIZE]);
void usbipGetInterface(const unsigned char (&in)[USBIP_INTERFACE_SIZE], usb_interface& record);

// ---- messages -----------------------------------------------------------------

// Sends one header (version 0x0106) in a single send; false when it failed
// (no report: the stream reports its own failures).
bool usbip_send_common(usbipStream& stream, std::uint16_t code, std::uint32_t status);

// Receives one header and checks it.  False with an internal-error report
// when the 8 bytes do not come (line 20), the version is not 0x0106 (line 22)
// or the code does not match (line 28); false after the line
// "ERROR: Status %d." for a non-zero status.  With code null the code is not
// checked; when *code is 0 it receives the header's code; otherwise the
// header's code must equal *code.
bool usbip_recv_common(usbipStream& stream, std::uint16_t* code = nullptr);

// Receives one usb_device (in host order, texts terminated); false with an
// internal-error report (line 43) when the 312 bytes do not come.
bool usbip_recv_usb_device(usbipStream& stream, usb_device& device);

// Receives one usb_interface; false with an internal-error report (line 55)
// when the 4 bytes do not come.
bool usbip_recv_usb_interface(usbipStream& stream, usb_interface& record);

// Receives the u32 that follows a device-list reply's header (the device
// count); false without a report, which is the caller's.
bool usbip_recv_u32(usbipStream& stream, std::uint32_t& value);

// Sends OP_REQ_IMPORT for busid: the header (a failure is reported, line 61,
// and gives false), then the zero-filled 32-byte field, whose send is the
// result.  A null or empty bus id, or one of more than 31 characters, is
// refused with a report (line 59) before anything is sent: cut short it could
// name another device.
bool usbip_send_import(usbipStream& stream, const char* busid);
