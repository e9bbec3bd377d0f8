# The setup menu on a pseudo-terminal bound over the console, in a terminal
# root whose boot medium is an ext2 image on a loop device (root: namespaces,
# mounts, loop devices, a pty).
vk_test(setupmenu_tests setupmenu_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(setupmenu_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
