# USB/IP device export (needs root: mount and network namespaces).
vk_test(usbip_tests usbip_test.cpp LIBS ${VK_LIB})
vk_fuzz_replay(usbippolicy_fuzz_replay usbippolicy_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/usbippolicy)
