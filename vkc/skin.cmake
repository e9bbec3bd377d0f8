# The skin and the help pages, laid out as an installation has them: the
# style sheets and images in Bin\skin\ beside the programs, the help pages
# in Docs\ beside Bin\ (the build root is the programs folder).
file(GLOB VKC_SKIN_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/skin/*)
file(GLOB VKC_DOCS_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/docs/*)
set(VKC_SKIN_STAMP ${CMAKE_CURRENT_BINARY_DIR}/vkcskin.stamp)
add_custom_command(OUTPUT ${VKC_SKIN_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/Bin/skin ${CMAKE_BINARY_DIR}/Docs
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_LIST_DIR}/skin ${CMAKE_BINARY_DIR}/Bin/skin
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_LIST_DIR}/docs ${CMAKE_BINARY_DIR}/Docs
  COMMAND ${CMAKE_COMMAND} -E touch ${VKC_SKIN_STAMP}
  DEPENDS ${VKC_SKIN_FILES} ${VKC_DOCS_FILES}
  COMMENT "Installing the skin and the help pages")
add_custom_target(vkcskin ALL DEPENDS ${VKC_SKIN_STAMP})

# Under Wine: the main page in both modes, built of the installed style
# sheets, with a host that serves the installed skin and counts every file
# it lacks; the run leaves screenshots beside the test: skin_main.png (the
# list with a current row), skin_text.png, skin_logs.png, skin_menu.png (the
# column menu), skin_list_menu.png, skin_edit_menu.png and skin_tools.png.
vk_test(skin_tests ${CMAKE_CURRENT_LIST_DIR}/tests/skin_test.cpp LIBS htmlayout gdi32 user32)
add_dependencies(skin_tests vkcskin)
target_include_directories(skin_tests PRIVATE ${CMAKE_SOURCE_DIR}/htmlayout/tests)
target_compile_definitions(skin_tests PRIVATE
  VK_SKIN_DIR="${CMAKE_BINARY_DIR}/Bin/skin"
  VK_DOCS_DIR="${CMAKE_BINARY_DIR}/Docs"
  VK_SKIN_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tests/skin"
  VK_SKIN_OUT="${CMAKE_CURRENT_BINARY_DIR}")
add_custom_command(TARGET skin_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:skin_tests>)
# The page takes its pointer from the test alone, never the display's one
# pointer that the other test programs move: no lock against them.
set_tests_properties(skin_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")

# The page snapshots of tests/skin/ (which skin_tests and the engine's
# screens tests load) held to what the real main window builds; a window
# test, declared once the window's library and its test function exist.
function(vkc_skin_pages_test)
  vkc_window_test(skin_pages_tests ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/skin_pages_test.cpp)
  target_compile_definitions(skin_pages_tests PRIVATE VK_SKIN_FIXTURES="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/skin")
endfunction()
cmake_language(DEFER CALL vkc_skin_pages_test)
