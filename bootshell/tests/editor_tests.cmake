# The configuration editor on pseudo-terminals (root: private mount
# namespaces for the console device, a loop device for a full medium).  It
# needs nothing of the boot shell but its own source.
vk_test(editor_tests editor_test.cpp ${CMAKE_SOURCE_DIR}/bootshell/editor.cpp LIBS ${VK_LIB})
target_include_directories(editor_tests PRIVATE ${CMAKE_SOURCE_DIR}/bootshell ${CMAKE_SOURCE_DIR}/base/tests
                                                ${CMAKE_SOURCE_DIR}/termlib/tests)
