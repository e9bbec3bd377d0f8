# DHCP option values and their files, and the ignored MAC addresses.
add_library(vkcdhcp STATIC
  dhcpOptions.cpp
  ignoredMacs.cpp)
target_include_directories(vkcdhcp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkcdhcp PUBLIC vkcommon)

vk_test(dhcp_tests
  tests/dhcp_options_test.cpp
  tests/dhcp_files_test.cpp
  tests/dhcp_ignore_test.cpp
  tests/dhcp_ignore_nul_test.cpp
  LIBS vkcdhcp)
target_include_directories(dhcp_tests PRIVATE ${CMAKE_SOURCE_DIR}/common/tests)
