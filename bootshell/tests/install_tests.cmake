# Installation on a local disk: loop-device disks, stand-ins of the disk
# tools on the terminal root's /usr, packages from the medium or by TFTP
# (root: namespaces, loop devices, mounts, a pty).
vk_test(install_tests install_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(install_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
