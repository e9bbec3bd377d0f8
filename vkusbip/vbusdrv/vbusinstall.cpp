// vbusinstall.exe: makes the bus driver stand-in (vbusdrv.sys beside this
// program) the system's virtual USB bus in the current Wine prefix: the
// device interface of the bus class registered with SetupAPI and linked,
// the driver registered as a kernel-driver service and started.  Prints
// "installed" once the driver's test control answers, else what failed.
#include <windows.h>
// after windows.h, which it needs
#include <setupapi.h>

#include <cstdio>
#include <cwchar>

#include "vbus.h"
#include "vbusdrv_ioctl.h"

namespace {

constexpr wchar_t kService[] = L"vkvbus";

int failed(const char* what) {
  std::printf("failed %s (%lu)\n", what, GetLastError());
  return 1;
}

bool registerInterface() {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kVbusInterfaceClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool ok = SetupDiCreateDeviceInfoW(set, L"ROOT\\VKVBUS\\0000", &kVbusInterfaceClass, nullptr, nullptr, 0, &device) ||
            SetupDiOpenDeviceInfoW(set, L"ROOT\\VKVBUS\\0000", nullptr, 0, &device);
  if (ok) SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
  SP_DEVICE_INTERFACE_DATA item{};
  item.cbSize = sizeof item;
  ok = ok && SetupDiCreateDeviceInterfaceW(set, &device, &kVbusInterfaceClass, nullptr, 0, &item);
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

// SetupAPI lists an interface as present only once its Control key says
// it is linked, as the system's device manager would have set it.
bool linkInterfaces() {
  HKEY classKey;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"System\\CurrentControlSet\\Control\\DeviceClasses\\{d35f7840-6a0c-11d2-b841-00c04fad5171}", 0,
                    KEY_READ, &classKey) != ERROR_SUCCESS)
    return false;
  bool any = false;
  wchar_t name[512];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name / sizeof name[0];
    if (RegEnumKeyExW(classKey, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    wchar_t control[600];
    std::swprintf(control, sizeof control / sizeof control[0], L"%ls\\#\\Control", name);
    HKEY key;
    if (RegCreateKeyExW(classKey, control, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) continue;
    const DWORD linked = 1;
    any = RegSetValueExW(key, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked) ==
              ERROR_SUCCESS ||
          any;
    RegCloseKey(key);
  }
  RegCloseKey(classKey);
  return any;
}

bool startDriver() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (!slash) return false;
  std::wcscpy(slash + 1, L"vbusdrv.sys");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  SC_HANDLE service =
      CreateServiceW(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) service = OpenServiceW(manager, kService, SERVICE_ALL_ACCESS);
  bool ok = service && (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

}  // namespace

int main() {
  if (!registerInterface()) return failed("registering the interface");
  if (!linkInterfaces()) return failed("linking the interface");
  if (!startDriver()) return failed("starting the driver");
  for (int i = 0; i < 100; ++i) {
    HANDLE control = CreateFileW(VKB_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control != INVALID_HANDLE_VALUE) {
      CloseHandle(control);
      std::printf("installed\n");
      return 0;
    }
    Sleep(50);
  }
  return failed("waiting for the driver");
}
