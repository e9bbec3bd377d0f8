# Under Wine and Xvfb: the tool pages over the real main window (the main
# window fixture); the run leaves tool_setup_password.png and
# tool_hidden_terminals.png beside the test.
vk_test(toolpages_tests ${CMAKE_CURRENT_LIST_DIR}/tests/toolpages_test.cpp LIBS vkcmain)
target_include_directories(toolpages_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(toolpages_tests PRIVATE
  VK_CONFIG_GOLDEN_DIR="Z:${CMAKE_SOURCE_DIR}/config/tests/data/configurator"
  VK_BUILD_ROOT="Z:${CMAKE_BINARY_DIR}")
add_dependencies(toolpages_tests spec_5_0_7 vkc)
if(TARGET vkcskin)
  add_dependencies(toolpages_tests vkcskin)
endif()
add_custom_command(TARGET toolpages_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:toolpages_tests>)
set_tests_properties(toolpages_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8"
  RESOURCE_LOCK "velkor_prefix_registry;velkor_bindip")
