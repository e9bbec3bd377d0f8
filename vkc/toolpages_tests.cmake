# Under Wine and Xvfb: the tool pages over the real main window (the main
# window fixture); the run leaves tool_setup_password.png and
# tool_hidden_terminals.png beside the test.
vkc_window_test(toolpages_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolpages_test.cpp)
