# The template and connection commands over the real main window, with the
# fixture's data root and the option libraries of the build tree.
vkc_window_test(templatecommands_tests ${CMAKE_CURRENT_LIST_DIR}/tests/templatecommands_test.cpp)
