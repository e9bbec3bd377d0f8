# The ignored MACs and terminal versions tools under Wine and Xvfb over the
# real main window; the runs leave tool_ignored_macs.png and
# tool_versions.png beside the tests.
vkc_window_test(toolmacs_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolmacs_test.cpp)
vkc_window_test(toolversions_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolversions_test.cpp)
