# The boot shell end to end (root: namespaces, mounts, a pty, dnsmasq).
vk_test(boot_tests boot_test.cpp LIBS vkpacker ${VK_LIB})
target_include_directories(boot_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
target_compile_definitions(boot_tests PRIVATE BOOTSHELL_PATH="$<TARGET_FILE:bootshell>" VK_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                              MOUNT_SHIM_PATH="$<TARGET_FILE:vkmountshim>")
add_dependencies(boot_tests bootshell vkmountshim)
