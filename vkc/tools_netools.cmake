# Under Wine and Xvfb: the bound interfaces, DHCP ranges and DHCP server
# search pages over the real main window, with the server's interfaces
# injected and the services and search recorded; the run leaves
# tool_interfaces.png, tool_dhcp_ranges.png and tool_dhcp_search.png beside
# the test.  It writes the BindIP setting under the prefix's install key,
# which the main window's start-up cases empty for a while: it holds both
# locks.
vkc_window_test(toolnet_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolnet_test.cpp)
set_tests_properties(toolnet_tests PROPERTIES RESOURCE_LOCK "velkor_prefix_registry;velkor_bindip")
