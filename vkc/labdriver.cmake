# The test-and-lab driver of the main window (VELKOR_TEST_AND_LAB, on in the
# dev and test tree only): mainhost runs it from a console, vkc.exe lends it
# to vkcdrive over its lab pipe.  A release build has none of it.
if(NOT VELKOR_TEST_AND_LAB OR NOT TARGET vkcmain)
  return()
endif()
add_library(vkclabdriver STATIC ${CMAKE_CURRENT_LIST_DIR}/labDriver.cpp ${CMAKE_CURRENT_LIST_DIR}/labPipe.cpp)
target_include_directories(vkclabdriver PUBLIC ${CMAKE_CURRENT_LIST_DIR} PRIVATE ${CMAKE_SOURCE_DIR}/htmlayout/tests)
target_link_libraries(vkclabdriver PUBLIC vkcmain)

target_link_libraries(vkc PRIVATE vkclabdriver)
target_compile_definitions(vkc PRIVATE VELKOR_TEST_AND_LAB)

# The pipe's console client, beside vkc.exe.
add_executable(vkcdrive ${CMAKE_CURRENT_LIST_DIR}/tests/vkcdrive.cpp)
target_link_options(vkcdrive PRIVATE -municode)
set_target_properties(vkcdrive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Bin)

# vkc.exe as a release builds it (no lab driver): the winnet lab pipe test
# checks that it holds none of the pipe.
add_executable(vkc_release WIN32 ${CMAKE_CURRENT_LIST_DIR}/vkcMain.cpp ${CMAKE_CURRENT_LIST_DIR}/res/vkc.rc)
target_link_libraries(vkc_release PRIVATE vkcmain)
target_link_options(vkc_release PRIVATE -municode)

# The driver's answers to boxes and choosers and its bad lines, no window.
vk_test(labdriver_tests ${CMAKE_CURRENT_LIST_DIR}/tests/labdriver_test.cpp LIBS vkclabdriver)
add_custom_command(TARGET labdriver_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:labdriver_tests>)
set_tests_properties(labdriver_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
