# ids: PCI and USB device identification on fake sysfs trees.
vk_test(ids_tests ids_test.cpp LIBS ${VK_LIB})
