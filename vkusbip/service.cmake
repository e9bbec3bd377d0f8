# The service frame with its log, and the request listener (library
# vkusbipservice); the program vkusbip.exe with the device import when the
# import area is part of the tree.
add_library(vkusbipservice STATIC serviceLog.cpp service.cpp listener.cpp)
target_include_directories(vkusbipservice PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkusbipservice PUBLIC vkusbiprequest vkcommon vkmailslot vknetif ${VK_LIB} ws2_32 advapi32 user32)

if(TARGET vkusbipimport)
  add_executable(vkusbip main.cpp listener_import.cpp)
  # The import logs through the service's log: the service library comes
  # after it on the link line.
  target_link_libraries(vkusbip PRIVATE vkusbipimport vkusbipservice)
else()
  add_executable(vkusbip main.cpp listener_noimport.cpp)
  target_link_libraries(vkusbip PRIVATE vkusbipservice)
endif()

# usbipsvcctl.exe (not shipped): registers vkusbip.exe beside it as a
# service of the prefix, starts and stops it, writes its log mailslot; the
# namespace tests of the Linux tree drive the service through it.
add_executable(usbipsvcctl tests/service_ctl.cpp)
# Its waits are guards that VK_TEST_TIME_SCALE scales (tests/support).
target_link_libraries(usbipsvcctl PRIVATE vkmailslot vkcommon advapi32 vktestsupport GTest::gtest)

vk_test(vkusbip_service_tests tests/service_log_test.cpp tests/listener_request_test.cpp LIBS vkusbipservice)
