# The USB/IP messages: natively and under Wine.
vk_test(usbip_common_tests usbip_common_test.cpp LIBS ${VK_LIB})
vk_fuzz_replay(usbip_fuzz_replay usbip_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/usbip)
