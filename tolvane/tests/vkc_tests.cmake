vk_test(vkc_tests vkc_test.cpp listen_again_test.cpp LIBS vktolvane ${VK_LIB})
target_include_directories(vkc_tests PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests ${CMAKE_SOURCE_DIR}/base/tests)
