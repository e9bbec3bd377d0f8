# The log view: the child window of the logs tab and the service pages that
# draws the shown log buffer, with its scrolling, saving and clearing.
add_library(vkclogview STATIC ${CMAKE_CURRENT_LIST_DIR}/logView.cpp)
target_include_directories(vkclogview PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkclogview PUBLIC vkcdispatch vkclogbuffer vkcommon gdi32 user32)

# Under Wine: a window of the engine with the view and its scroll bar; what
# the view draws is read back from the screen.
vk_test(logview_tests ${CMAKE_CURRENT_LIST_DIR}/tests/logview_test.cpp LIBS vkclogview)
target_include_directories(logview_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests
  ${CMAKE_SOURCE_DIR}/htmlayout/tests)
add_custom_command(TARGET logview_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:logview_tests>)
set_tests_properties(logview_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
