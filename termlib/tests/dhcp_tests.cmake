# The test driver of the network-boot pieces (also used by the lab and the
# benchmarks); not a test itself.
add_executable(vkdrive vkdrive.cpp vkdrive_usbip.cpp vkdrive_hw.cpp)
target_link_libraries(vkdrive PRIVATE vkpacker ${VK_LIB})

# The DHCP client (needs root: namespaces, packet sockets, mounts).
vk_test(dhcp_tests dhcp_test.cpp LIBS vknetpeers ${VK_LIB})
target_compile_definitions(dhcp_tests PRIVATE VKDRIVE_PATH="$<TARGET_FILE:vkdrive>")
add_dependencies(dhcp_tests vkdrive)

# The reply parser's fuzz entry, replayed over its corpus.
vk_fuzz_replay(dhcp_fuzz_replay dhcp_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/dhcp)

# The configurator's DHCP option files (its goldens) served by dnsmasq to the
# DHCP client (needs root: namespaces, packet sockets, mounts).
# The converter of option files lives with the lab, whose DHCP service it is.
vk_test(dhcp_options_e2e_tests dhcp_options_e2e_test.cpp LIBS labdhcp ${VK_LIB})
target_compile_definitions(dhcp_options_e2e_tests PRIVATE
  VK_CONFIGURATOR_GOLDEN="${CMAKE_SOURCE_DIR}/config/tests/data/configurator")
