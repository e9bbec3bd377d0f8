# The service pages and the link speed test.
#
# vksvcservice.exe (not shipped): a real service of the test prefix that
# stands in for the TFTP or the DHCP service, its behaviour chosen on its
# command line.
add_executable(vksvcservice ${CMAKE_CURRENT_LIST_DIR}/tests/svc_service_standin.cpp)
target_link_libraries(vksvcservice PRIVATE vkmailslot vkcommon ws2_32 advapi32)
target_link_options(vksvcservice PRIVATE -municode)

# Under Wine and Xvfb, over the real main window: the service pages against
# the prefix's service control manager with the stand-in and the real
# vkusbip.exe registered under the system's service names (the run leaves
# tool_service_running.png, tool_service_stopped.png and
# tool_service_norights.png beside the test) ...
vkc_window_test(toolservices_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolservices_test.cpp)
add_dependencies(toolservices_tests vksvcservice vkusbip)
target_compile_definitions(toolservices_tests PRIVATE
  VK_SERVICE_STANDIN_DIR="Z:$<TARGET_FILE_DIR:vksvcservice>"
  VK_USBIP_EXE="Z:$<TARGET_FILE:vkusbip>")
# The services' names are the prefix's, and the USB/IP service's log comes
# to TCP 779 on the loopback address.
set_property(TEST toolservices_tests APPEND PROPERTY RESOURCE_LOCK velkor_prefix_services velkor_port779)

# ... and the speed test against a scripted terminal end over the
# channel's stream form (tool_speed_result.png).
vkc_window_test(toolspeed_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolspeed_test.cpp)

# speedbench.exe (not shipped): the speed test's phases over the channel's
# stream form against bare sockets, for scripts/bench/speedtest.sh.
add_executable(speedbench ${CMAKE_CURRENT_LIST_DIR}/tests/speed_bench.cpp)
target_link_libraries(speedbench PRIVATE vkcmain)
add_custom_command(TARGET speedbench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:speedbench>)
