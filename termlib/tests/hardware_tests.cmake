# Hardware detection (needs root: namespaces and mounts).
vk_test(hardware_tests hardware_test.cpp LIBS ${VK_LIB})
vk_test(hardware_net_tests hardware_net_test.cpp LIBS vkpacker ${VK_LIB})
vk_test(hardware_sound_tests hardware_sound_test.cpp LIBS ${VK_LIB})
