vk_test(vkc_tests vkc_test.cpp listen_again_test.cpp LIBS vktolvane ${VK_LIB})
target_include_directories(vkc_tests PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests ${CMAKE_SOURCE_DIR}/base/tests)
vk_fuzz_replay(vkc_fuzz_replay vkc_fuzz.cpp LIBS vktolvane ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/vkc)
target_include_directories(vkc_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests)
