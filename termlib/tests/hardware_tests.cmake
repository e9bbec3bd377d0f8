# Hardware detection (needs root: namespaces and mounts).
vk_test(hardware_tests hardware_test.cpp LIBS ${VK_LIB})
