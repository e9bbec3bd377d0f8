#include "vbus.h"

#include <setupapi.h>

#include <cstdlib>
#include <cwchar>

const GUID kVbusInterfaceClass = {0xD35F7840, 0x6A0C, 0x11D2, {0xB8, 0x41, 0x00, 0xC0, 0x4F, 0xAD, 0x51, 0x71}};

namespace {

// Device paths are copied into a buffer of this many units with the 0.
constexpr size_t kPathUnits = 255;

class systemBus : public vbusOps {
 public:
  HANDLE open(int* failedStep) override {
    wchar_t path[kPathUnits] = {};
    if (!findPath(path, failedStep)) return INVALID_HANDLE_VALUE;
    HANDLE bus =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (bus == INVALID_HANDLE_VALUE) *failedStep = 315;
    return bus;
  }

  BOOL control(HANDLE bus, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* returned) override {
    // The handle is overlapped: the call still needs an OVERLAPPED of its
    // own, and is waited for here.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) return FALSE;
    BOOL done = DeviceIoControl(bus, code, const_cast<void*>(in), inSize, out, outSize, returned, &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) done = GetOverlappedResult(bus, &overlapped, returned, TRUE);
    CloseHandle(overlapped.hEvent);
    return done;
  }

  BOOL read(HANDLE bus, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    return ReadFile(bus, buffer, size, done, overlapped);
  }

  BOOL write(HANDLE bus, const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    return WriteFile(bus, buffer, size, done, overlapped);
  }

  // The read still pending is cancelled first: its completion must reach
  // the caller's OVERLAPPED before the caller lets it go, whenever the
  // system gets round to the closing.
  void close(HANDLE bus) override {
    CancelIoEx(bus, nullptr);
    CloseHandle(bus);
  }

 private:
  // The first present device of the bus interface class; the list is
  // released on every way out.
  static bool findPath(wchar_t (&path)[kPathUnits], int* failedStep) {
    HDEVINFO list = SetupDiGetClassDevsW(&kVbusInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
      *failedStep = 292;
      return false;
    }
    bool found = false;
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    DWORD size = 0;
    SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = nullptr;
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &kVbusInterfaceClass, 0, &item)) {
      *failedStep = 297;
    } else if (SetupDiGetDeviceInterfaceDetailW(list, &item, nullptr, 0, &size, nullptr) ||
               GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      *failedStep = 301;
    } else if (!(detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::calloc(1, size)))) {
      *failedStep = 304;
    } else {
      detail->cbSize = sizeof *detail;
      if (!SetupDiGetDeviceInterfaceDetailW(list, &item, detail, size, nullptr, nullptr)) {
        *failedStep = 308;
      } else {
        std::wcsncpy(path, detail->DevicePath, kPathUnits - 1);
        found = true;
      }
    }
    std::free(detail);
    SetupDiDestroyDeviceInfoList(list);
    return found;
  }
};

}  // namespace

vbusOps& vbusSystem() {
  static systemBus bus;
  return bus;
}
