# The import of a device onto the virtual USB bus (library vkusbipimport),
# the console host that runs imports outside the service, and the bus
# driver stand-in for runs against the system's bus under Wine.
add_library(vkusbipimport STATIC usbip.cpp vbus.cpp)
target_include_directories(vkusbipimport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkusbipimport PUBLIC vkcommon setupapi ws2_32)

# usbiphost.exe: imports against an address with the in-process bus or the
# driver stand-in; one fact per line (the namespace tests read them).
add_executable(usbiphost tests/usbiphost.cpp tests/fake_vbus.cpp tests/usbip_logsink.cpp vbusdrv/vbus_control.cpp)
# Its script's waits are guards that VK_TEST_TIME_SCALE scales (tests/support).
target_link_libraries(usbiphost PRIVATE vkusbipimport vktestsupport GTest::gtest)
target_include_directories(usbiphost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/vbusdrv)
set_target_properties(usbiphost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests)

# The bus driver stand-in (a kernel driver for Wine's winedevice) and its
# installer into a test prefix; built where mingw-w64's kernel headers are.
# The kernel headers include each other without their folder.
find_path(VK_MINGW_DDK_DIR ntddk.h PATHS /usr/share/mingw-w64/include/ddk /usr/x86_64-w64-mingw32/include/ddk
          NO_CMAKE_FIND_ROOT_PATH)
if(VK_MINGW_DDK_DIR)
  add_library(vbusdrv SHARED vbusdrv/vbusdrv.c)
  set_target_properties(vbusdrv PROPERTIES PREFIX "" SUFFIX ".sys" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests)
  target_include_directories(vbusdrv SYSTEM PRIVATE ${VK_MINGW_DDK_DIR})
  target_compile_options(vbusdrv PRIVATE -fno-stack-protector)
  target_link_options(vbusdrv PRIVATE -nostdlib -Wl,--subsystem,native -Wl,--entry,DriverEntry)
  target_link_libraries(vbusdrv PRIVATE ntoskrnl)
  add_executable(vbusinstall vbusdrv/vbusinstall.cpp vbus.cpp)
  target_include_directories(vbusinstall PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/vbusdrv)
  target_link_libraries(vbusinstall PRIVATE setupapi advapi32)
  set_target_properties(vbusinstall PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests)
endif()
