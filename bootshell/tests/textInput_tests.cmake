# The text entry screen and the list menu, on pseudo-terminals (root: private
# mount namespaces for the console device).
vk_test(textInput_tests textInput_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(textInput_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
