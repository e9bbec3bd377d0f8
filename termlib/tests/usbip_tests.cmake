# USB/IP device export (needs root: mount and network namespaces).
vk_test(usbip_tests usbip_test.cpp LIBS ${VK_LIB})
add_executable(usbippolicy_fuzz_replay usbippolicy_fuzz.cpp fuzz_replay.cpp)
target_link_libraries(usbippolicy_fuzz_replay PRIVATE ${VK_LIB})
add_test(NAME usbippolicy_fuzz_replay COMMAND usbippolicy_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/usbippolicy)
