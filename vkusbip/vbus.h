// The virtual USB bus driver as the import sees it: four operations on one
// handle (open, control, read, write), the reads overlapped with events.
//
// The production form (vbusSystem) finds the first present device of the
// bus interface class through SetupAPI and uses CreateFileW,
// DeviceIoControl, ReadFile and WriteFile.  Tests put an in-process bus of
// their own behind the same operations.  An overlapped operation completes
// the way the kernel completes one: status and count in the OVERLAPPED's
// Internal and InternalHigh, then its event signalled, so the caller fetches
// the result with GetOverlappedResult whichever bus is behind.
//
// Windows only.
#pragma once

#include <windows.h>

// {D35F7840-6A0C-11D2-B841-00C04FAD5171}
extern const GUID kVbusInterfaceClass;

constexpr DWORD IOCTL_VBUS_PLUGIN = 0x2A4000;    // 16 bytes in: a vbusPlugin record
constexpr DWORD IOCTL_VBUS_PORT_MAP = 0x2A400C;  // 128 bytes out: a byte per port, non-zero in use
constexpr int kVbusPorts = 128;                  // port 0 is never used

// The plug-in record, host order, 16 bytes.
#pragma pack(push, 1)
struct vbusPlugin {
  unsigned int devid;  // busnum << 16 | devnum
  unsigned short idVendor;
  unsigned short idProduct;
  unsigned short bcdDevice;
  unsigned char speed;
  unsigned char numInterfaces;
  unsigned char interfaceClass;
  unsigned char interfaceSubClass;
  unsigned char interfaceProtocol;
  unsigned char port;
};
#pragma pack(pop)
static_assert(sizeof(vbusPlugin) == 16);

class vbusOps {
 public:
  virtual ~vbusOps() = default;

  // Finds the bus and opens it for overlapped reading and writing.  On
  // failure INVALID_HANDLE_VALUE, and *failedStep is the step that failed:
  // 292 listing the devices, 297 no device, 301 the size query, 304 the
  // allocation, 308 the detail record, 315 the open.
  virtual HANDLE open(int* failedStep) = 0;
  // DeviceIoControl without overlapping: the call is done when it returns.
  virtual BOOL control(HANDLE bus, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) = 0;
  // ReadFile / WriteFile with an OVERLAPPED whose hEvent the caller made.
  virtual BOOL read(HANDLE bus, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
  virtual BOOL write(HANDLE bus, const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
  // Closing is the only end signal the driver gets: it unplugs the port.  A
  // read still pending on the handle completes, cancelled.
  virtual void close(HANDLE bus) = 0;
};

// SetupAPI and the file calls on the real driver.
vbusOps& vbusSystem();
