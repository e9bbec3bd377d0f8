# The page host: the page frame and its copies, the engine's host callback
# (log view control, skin files, links, resources) and the program's
# behaviors, shared by the main window and every dialog.
add_library(vkcpagehost STATIC ${CMAKE_CURRENT_LIST_DIR}/pageHost.cpp)
target_include_directories(vkcpagehost PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The host hands the engine's control requests to the log view.
target_link_libraries(vkcpagehost PUBLIC vkclogview htmlayout vkcommon shell32 user32 gdi32)

# Under Wine and Xvfb: a window of the test with the real host callback,
# pages from a skin folder of its own, resources compiled into the test.
enable_language(RC)
vk_test(pagehost_tests ${CMAKE_CURRENT_LIST_DIR}/tests/pagehost_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/pagehost/pagehost_test.rc LIBS vkcpagehost)
target_include_directories(pagehost_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/pagehost)
add_custom_command(TARGET pagehost_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:pagehost_tests>)
set_tests_properties(pagehost_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
