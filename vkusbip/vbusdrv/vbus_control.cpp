#include "vbus_control.h"

#include <cstdint>
#include <cstring>

#include "vbusdrv_ioctl.h"

namespace {

constexpr DWORD kLargest = 0x100000 + 64;

}  // namespace

vbusControl::~vbusControl() {
  if (m_control != INVALID_HANDLE_VALUE) CloseHandle(m_control);
}

bool vbusControl::open() {
  m_control = CreateFileW(VKB_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return m_control != INVALID_HANDLE_VALUE;
}

bool vbusControl::inject(int port, const std::string& request) {
  // The driver strips these four port bytes: a 48-byte request goes in as 52 and arrives as 48.
  std::string in(4, 0);
  const std::uint32_t p = static_cast<std::uint32_t>(port);
  std::memcpy(in.data(), &p, 4);
  in += request;
  DWORD got = 0;
  return DeviceIoControl(m_control, VKB_CTL_INJECT, in.data(), static_cast<DWORD>(in.size()), nullptr, 0, &got,
                         nullptr);
}

std::vector<std::string> vbusControl::replies(int port) {
  std::vector<std::string> out;
  std::string buffer(kLargest, 0);
  // Reading removes nothing: index 0 is the oldest reply, and the first index past the last fails,
  // ending the loop.
  for (std::uint32_t index = 0;; ++index) {
    const std::uint32_t in[2] = {static_cast<std::uint32_t>(port), index};
    DWORD got = 0;
    if (!DeviceIoControl(m_control, VKB_CTL_REPLY, const_cast<std::uint32_t*>(in), sizeof in, buffer.data(), kLargest,
                         &got, nullptr))
      break;
    out.emplace_back(buffer.data(), got);
  }
  return out;
}

std::vector<std::pair<int, std::string>> vbusControl::plugins() {
  std::vector<std::pair<int, std::string>> out;
  char buffer[16 * 128];
  DWORD got = 0;
  if (!DeviceIoControl(m_control, VKB_CTL_PLUGINS, nullptr, 0, buffer, sizeof buffer, &got, nullptr)) return out;
  // With got = 32, i takes 0 and 16, and the ports are bytes 15 and 31.
  for (DWORD i = 0; i + 16 <= got; i += 16)
    out.emplace_back(static_cast<unsigned char>(buffer[i + 15]), std::string(buffer + i, 16));
  return out;
}

bool vbusControl::setPortUsed(int port, bool used) {
  const std::uint32_t in[2] = {static_cast<std::uint32_t>(port), used ? 1u : 0u};
  DWORD got = 0;
  return DeviceIoControl(m_control, VKB_CTL_SET_PORT, const_cast<std::uint32_t*>(in), sizeof in, nullptr, 0, &got,
                         nullptr);
}

bool vbusControl::reset() {
  DWORD got = 0;
  // A port still plugged in keeps its replies and queued requests; its used mark is cleared.
  return DeviceIoControl(m_control, VKB_CTL_RESET, nullptr, 0, nullptr, 0, &got, nullptr);
}
