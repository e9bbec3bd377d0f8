# The templates tab over the real main window: drags, menus and the screen
# commands read back from the saved config.vkc, the option widget and the
# version marks with both option libraries installed in the build tree
# (Bin\5.0.7 and Bin\5.0.10).
vkc_window_test(templatespanel_tests ${CMAKE_CURRENT_LIST_DIR}/tests/templatespanel_test.cpp)
# The version mark's tooltip rests the display's one pointer on the window.
set_tests_properties(templatespanel_tests PROPERTIES RESOURCE_LOCK velkor_pointer)
