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
# The tests write the BindIP setting into the prefix's registry, which every
# program of the prefix reads: tests that read it run apart from them.
set_tests_properties(netif_tests PROPERTIES RESOURCE_LOCK velkor_bindip)
