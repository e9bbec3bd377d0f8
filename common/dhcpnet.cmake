# The DHCP address ranges and the DHCP server search.  The search's object
# carries the by-name exports getDHCPList and getDHCPListW, which end up in
# the export table of whatever program links it.
add_library(vkdhcpnet STATIC
  sysiprange.cpp
  dhcpSearch.cpp)
target_include_directories(vkdhcpnet PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkdhcpnet PUBLIC vkdhcpoffer vknetif vkcommon ws2_32)

vk_test(dhcpnet_tests tests/dhcpnet_test.cpp LIBS vkdhcpnet)
target_include_directories(dhcpnet_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# The ranges are built over lists that read the BindIP setting, which the
# interface tests write: never at the same time.
set_tests_properties(dhcpnet_tests PROPERTIES RESOURCE_LOCK velkor_bindip)
