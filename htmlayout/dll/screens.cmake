# The configurator's own pages (main page with 2,000 terminals, options
# dialog, logs tab) drawn by the DLL under Wine and Xvfb, styled by the skin
# of tests/data/pages (the options dialog by the configurator's skin); the
# run leaves htmlayout_main.png, htmlayout_options.png and htmlayout_log.png
# beside the executable.  The main page, the options dialog and the edit
# menus are read from the configurator's page snapshots
# (vkc/tests/window/skin, which its skin_pages_tests hold to its page
# builders): files only, none of its code.
vk_test(htmlayout_screens_tests ../tests/screens_test.cpp LIBS htmlayout gdi32 user32)
target_compile_definitions(htmlayout_screens_tests PRIVATE
  HL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/../tests/data"
  HL_TEST_OUT="${CMAKE_CURRENT_BINARY_DIR}"
  HL_VKC_PAGES="${CMAKE_SOURCE_DIR}/vkc/tests/window/skin"
  HL_VKC_SKIN="${CMAKE_SOURCE_DIR}/vkc/skin")
set_target_properties(htmlayout_screens_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
