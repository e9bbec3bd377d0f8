# The boot USB tool, for the tests only: syslinux.exe of the test
# installation in the build's Bin folder, a stand-in that records its
# command line and plays the boot loader's installer (on a real disk the
# network tests' step runs Debian's syslinux behind it).
add_executable(syslinux_standin ${CMAKE_CURRENT_LIST_DIR}/tests/syslinux_standin.cpp)
set_target_properties(syslinux_standin PROPERTIES OUTPUT_NAME syslinux RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Bin)
target_link_options(syslinux_standin PRIVATE -municode)
target_link_libraries(syslinux_standin PRIVATE shell32)

# Under Wine and Xvfb: the page, the drive list following drives plugged in
# and removed, and the installation on scratch drives with its boxes; the
# run leaves tool_boot_usb.png beside the test.
vkc_window_test(toolusb_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolusb_test.cpp)
# It plugs drives into the prefix through Wine's mount manager.
set_tests_properties(toolusb_tests PROPERTIES RESOURCE_LOCK velkor_prefix_drives)
add_dependencies(toolusb_tests syslinux_standin)
