# The server's interfaces and neighbours: the IP Helper tables behind a
# replaceable seam, the interface list with its sockets, the ARP lookups.
add_library(vknetif STATIC
  ipHelper.cpp
  sysiplist.cpp
  arpTable.cpp)
target_include_directories(vknetif PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vknetif PUBLIC vkcommon iphlpapi ws2_32 advapi32)

vk_test(netif_tests tests/netif_test.cpp LIBS vknetif)
target_include_directories(netif_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
