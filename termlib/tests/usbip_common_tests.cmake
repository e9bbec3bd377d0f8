# The USB/IP messages: natively and under Wine.
vk_test(usbip_common_tests usbip_common_test.cpp LIBS ${VK_LIB})
