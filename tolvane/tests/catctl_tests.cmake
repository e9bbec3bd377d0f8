vk_test(catctl_server_tests catctl_test.cpp LIBS vktolvane ${VK_LIB})
target_include_directories(catctl_server_tests PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests ${CMAKE_SOURCE_DIR}/base/tests)
vk_fuzz_replay(catctl_fuzz_replay catctl_fuzz.cpp LIBS vktolvane ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/catctl)
target_include_directories(catctl_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests)
