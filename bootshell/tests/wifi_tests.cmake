# Wi-Fi join against a scripted Wireless Extensions driver (needs root: the
# joins run in children on pseudo-terminals).
vk_test(wifi_tests wifi_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(wifi_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests)
