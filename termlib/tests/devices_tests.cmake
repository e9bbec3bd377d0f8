# Device nodes, disks and mounts, printers (needs root: namespaces, mounts, loop devices).
vk_test(devices_tests devices_test.cpp LIBS ${VK_LIB})
target_link_libraries(devices_tests PRIVATE util)
