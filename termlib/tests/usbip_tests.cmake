# USB/IP device export (needs root: mount and network namespaces).
vk_test(usbip_tests usbip_test.cpp LIBS ${VK_LIB})
