// Fuzz entry of the USB/IP export policy: the input describes the policy
// files and a device as sysfs shows it, laid out in a throw-away root (sysfs
// there is a plain tree of the same names), and usbip_redirect decides on it
// and makes its sysfs writes into that tree.  The initiator's address file
// is never written: nobody is told over the network.
//   u8 flags (1 list file, 2 smart-card, 4 printer, 8 disk marker)
//   u16 vendor, u16 product, then texts (u8 length, bytes): bus id,
//   bConfigurationValue, bNumInterfaces, bDeviceClass, and per interface
//   (at most 8) its bInterfaceClass and driver name (empty: no driver);
//   the rest is the list file.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "termlib/usbip.h"
#include "usbvk.h"

namespace {

class reader {
 public:
  reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::string text() {
    if (at_ >= size_) return "";
    size_t n = data_[at_++];
    if (n > size_ - at_) n = size_ - at_;
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  unsigned u16() {
    if (at_ + 2 > size_) return 0;
    const unsigned v = data_[at_] | (data_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void put(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!content.empty() && write(fd, content.data(), content.size()) < 0) {
  }
  close(fd);
}

// A name that stays one entry of its folder.
bool plainName(const std::string& name) {
  return !name.empty() && name.size() < 32 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

int removeOne(const char* path, const struct stat*, int, FTW*) { return remove(path); }

void removeTree(const char* path) { nftw(path, removeOne, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  if (size < 1) return 0;
  reader in(data + 1, size - 1);
  const uint8_t flags = data[0];
  usb_device_data device;
  device.idVendor = static_cast<unsigned short>(in.u16());
  device.idProduct = static_cast<unsigned short>(in.u16());
  const std::string busid = in.text();
  std::memcpy(device.busid, busid.data(), std::min(busid.size(), sizeof device.busid - 1));
  const std::string configuration = in.text(), interfaces = in.text(), deviceClass = in.text();

  removeTree("/sys");
  for (const char* dir : {"/sys", "/sys/bus", "/sys/bus/usb", "/sys/bus/usb/devices", "/sys/bus/usb/drivers",
                          "/sys/bus/usb/drivers/usbip-host"})
    mkdir(dir, 0755);
  put("/sys/bus/usb/drivers/usbip-host/match_busid", "");
  put("/sys/bus/usb/drivers/usbip-host/bind", "");
  const std::string id = device.busid;
  const bool laid = plainName(id);
  const std::string devices = "/sys/bus/usb/devices/";
  if (laid) {
    mkdir((devices + id).c_str(), 0755);
    put(devices + id + "/bConfigurationValue", configuration);
    put(devices + id + "/bNumInterfaces", interfaces);
    put(devices + id + "/bDeviceClass", deviceClass);
  }
  const std::string active = std::to_string(std::atoi(configuration.c_str()));
  for (int i = 0; i < 8; ++i) {
    const std::string interfaceClass = in.text(), driver = in.text();
    if (!laid) continue;
    const std::string dir = devices + id + ":" + active + "." + std::to_string(i);
    mkdir(dir.c_str(), 0755);
    put(dir + "/bInterfaceClass", interfaceClass);
    if (!plainName(driver)) continue;
    const std::string target = "/sys/bus/usb/drivers/" + driver;
    mkdir(target.c_str(), 0755);
    put(target + "/unbind", "");
    if (symlink(("../../drivers/" + driver).c_str(), (dir + "/driver").c_str()) != 0) {
    }
  }
  const std::string list = in.rest();
  unlink("/tmp/usbip_running_server");
  unlink("/tmp/usbip_running_list");
  if (flags & 1) put("/tmp/usbip_running_list", list);
  for (const auto& [bit, path] : {std::pair{2, "/tmp/usbip_running_smartcard"}, std::pair{4, USBIP_PRINTER_MARKER},
                                  std::pair{8, "/tmp/usbip_running_usbdisk"}}) {
    if (flags & bit)
      put(path, "");
    else
      unlink(path);
  }
  usbip_redirect(device);
  return 0;
}
