// An image file attached to a free loop device for the length of a test.
// The device is marked to clear itself: it goes back to the system when the
// last user lets go (this object and any mount of it, also a mount left
// behind in a sandbox's namespace), so no test leaves a loop device behind,
// whatever root it ends in.  Linux only; needs root.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class loopDevice {
 public:
  // The whole image, or size bytes of it from offset on (a partition).
  explicit loopDevice(const std::string& image, long long offset = 0, long long size = 0) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return;
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    close(control);
    if (number < 0) return;
    const std::string name = "/dev/loop" + std::to_string(number);
    const int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
    fd_ = open(name.c_str(), O_RDWR | O_CLOEXEC);
    bool attached = file >= 0 && fd_ >= 0 && ioctl(fd_, LOOP_SET_FD, file) == 0;
    if (file >= 0) close(file);
    loop_info64 info{};
    attached = attached && ioctl(fd_, LOOP_GET_STATUS64, &info) == 0;
    info.lo_offset = static_cast<uint64_t>(offset);
    info.lo_sizelimit = static_cast<uint64_t>(size);  // 0: to the end
    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
    if (attached && ioctl(fd_, LOOP_SET_STATUS64, &info) == 0) {
      struct stat st;
      if (fstat(fd_, &st) == 0) {
        path_ = name;
        rdev_ = st.st_rdev;
        return;
      }
    }
    if (fd_ >= 0) {
      ioctl(fd_, LOOP_CLR_FD, 0);
      close(fd_);
      fd_ = -1;
    }
  }
  ~loopDevice() {
    if (fd_ < 0) return;
    ioctl(fd_, LOOP_CLR_FD, 0);  // at once when unused; else it clears itself later
    close(fd_);
  }
  loopDevice(const loopDevice&) = delete;
  loopDevice& operator=(const loopDevice&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  dev_t rdev() const { return rdev_; }

 private:
  int fd_ = -1;
  std::string path_;
  dev_t rdev_ = 0;
};
