# The options dialog over the real main window, with both option libraries
# installed in the build tree (Bin\5.0.7 and Bin\5.0.10).
vkc_window_test(optionsdialog_tests ${CMAKE_CURRENT_LIST_DIR}/tests/optionsdialog_test.cpp)
