// vkusbip.exe: the USB/IP initiator service "Velkor USBIP Initiator".
#include "listener.h"
#include "service.h"

// The device import this program was built with (listener_import.cpp, or
// listener_noimport.cpp where the import is not part of the build).
bool runDeviceImport(const char* busid, std::uint32_t terminal);

int main() {
  g_usbipImport = &runDeviceImport;
  return serviceProgramMain();
}
