// Fuzz entry of the USB/IP operation messages as the importing side reads a
// host's replies: the first byte picks the reply awaited (a device list, an
// import, or any code), the rest is what the connection delivers.  Every
// record read is written back and must give the same bytes (but the two text
// fields' last byte, which reading terminates), and the bus ids read are
// sent in an import request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "error.h"
#include "fuzz_quiet.h"
#include "usbip_common.h"

namespace {

class memoryStream : public usbipStream {
 public:
  memoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool sendExactly(const void* data, int n) override {
    if (n < 0) __builtin_trap();
    sent.append(static_cast<const char*>(data), static_cast<size_t>(n));
    return true;
  }
  bool recvExactly(void* buffer, int n) override {
    if (n < 0 || static_cast<size_t>(n) > size_ - at_) return false;
    std::memcpy(buffer, data_ + at_, static_cast<size_t>(n));
    last_ = data_ + at_;
    at_ += static_cast<size_t>(n);
    return true;
  }
  const uint8_t* last() const { return last_; }
  std::string sent;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  const uint8_t* last_ = nullptr;
};

void checkDevice(const usb_device& device, const uint8_t* wire) {
  unsigned char out[USBIP_DEVICE_SIZE];
  usbipPutDevice(device, out);
  for (int i = 0; i < USBIP_DEVICE_SIZE; ++i)
    if (i != 255 && i != 256 + USBIP_BUSID_SIZE - 1 && out[i] != wire[i]) __builtin_trap();
  if (device.path[sizeof device.path - 1] != 0 || device.busid[sizeof device.busid - 1] != 0) __builtin_trap();
}

void importDevice(const usb_device& device) {
  memoryStream out(nullptr, 0);
  const bool sent = usbip_send_import(out, device.busid);
  const size_t length = std::strlen(device.busid);
  if (sent != (length > 0 && length < USBIP_BUSID_SIZE)) __builtin_trap();
  if (sent && out.sent.size() != USBIP_HEADER_SIZE + USBIP_BUSID_SIZE) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quietLogger();
  if (size < 1) return 0;
  const uint8_t choice = data[0] & 3;
  memoryStream in(data + 1, size - 1);

  // The header alone, as its bytes go both ways.
  if (size >= 1 + USBIP_HEADER_SIZE) {
    unsigned char bytes[USBIP_HEADER_SIZE], back[USBIP_HEADER_SIZE];
    std::memcpy(bytes, data + 1, sizeof bytes);
    usbipPutHeader(usbipGetHeader(bytes), back);
    if (std::memcmp(bytes, back, sizeof bytes) != 0) __builtin_trap();
  }

  std::uint16_t code = choice == 0 ? OP_REP_DEVLIST : choice == 1 ? OP_REP_IMPORT : 0;
  if (!usbip_recv_common(in, choice == 3 ? nullptr : &code)) return 0;
  if (code == OP_REP_DEVLIST) {
    std::uint32_t count = 0;
    if (!usbip_recv_u32(in, count)) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      usb_device device;
      if (!usbip_recv_usb_device(in, device)) return 0;
      checkDevice(device, in.last());
      importDevice(device);
      for (int j = 0; j < device.bNumInterfaces; ++j) {
        usb_interface record;
        if (!usbip_recv_usb_interface(in, record)) return 0;
        unsigned char back[USBIP_INTERFACE_SIZE];
        usbipPutInterface(record, back);
        if (std::memcmp(back, in.last(), sizeof back) != 0) __builtin_trap();
      }
    }
  } else if (code == OP_REP_IMPORT) {
    usb_device device;
    if (!usbip_recv_usb_device(in, device)) return 0;
    checkDevice(device, in.last());
    importDevice(device);
  }
  return 0;
}
