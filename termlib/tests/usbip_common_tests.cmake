# The USB/IP messages: natively and under Wine.
vk_test(usbip_common_tests usbip_common_test.cpp LIBS ${VK_LIB})
add_executable(usbip_fuzz_replay usbip_fuzz.cpp fuzz_replay.cpp)
target_link_libraries(usbip_fuzz_replay PRIVATE ${VK_LIB})
add_test(NAME usbip_fuzz_replay COMMAND usbip_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/usbip)
