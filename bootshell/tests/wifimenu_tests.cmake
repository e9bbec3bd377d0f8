# The Wi-Fi scan and menu against a scripted Wireless Extensions driver (root:
# pseudo-terminals, private mount namespaces for the boot medium).
vk_test(wifimenu_tests wifimenu_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(wifimenu_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
# The scan reader's fuzz entry, replayed over its corpus.
vk_fuzz_replay(wifiscan_fuzz_replay wifiscan_fuzz.cpp LIBS vkbootshell ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/wifiscan)
