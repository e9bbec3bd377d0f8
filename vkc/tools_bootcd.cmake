# The boot CD tool's installation files in the build's Bin folder: the boot
# loader the CD starts with (Debian's ISOLINUX, as isolinux49.bin) and, for
# the tests only, mkisofs.exe played by genisoimage behind a small program.
set(VKC_ISOLINUX /usr/lib/ISOLINUX/isolinux.bin)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/Bin/isolinux49.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Bin
  COMMAND ${CMAKE_COMMAND} -E copy ${VKC_ISOLINUX} ${CMAKE_BINARY_DIR}/Bin/isolinux49.bin
  DEPENDS ${VKC_ISOLINUX}
  COMMENT "Installing the CD boot loader")
add_custom_target(vkcisolinux ALL DEPENDS ${CMAKE_BINARY_DIR}/Bin/isolinux49.bin)

add_executable(mkisofs_standin tests/mkisofs_standin.cpp)
set_target_properties(mkisofs_standin PROPERTIES OUTPUT_NAME mkisofs RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Bin)
target_link_options(mkisofs_standin PRIVATE -municode)
target_link_libraries(mkisofs_standin PRIVATE shell32)

# Under Wine and Xvfb: the page, the CD tree read back from real images, the
# boxes; the run leaves tool_boot_cd.png and tool_boot_cd_done.png beside
# the test and the media's settings and configuration it made in
# config/tests/data/configurator/media for the terminal's own readers.
vkc_window_test(toolcd_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolcd_test.cpp)
add_dependencies(toolcd_tests mkisofs_standin vkcisolinux)
# Not beside the USB tool's tests, which plug drives into the prefix through
# Wine's mount manager: under load an image made meanwhile once lacked its
# boot folder.
set_tests_properties(toolcd_tests PROPERTIES RESOURCE_LOCK velkor_prefix_drives)
