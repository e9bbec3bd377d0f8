# The template and connection commands over the real main window, with the
# fixture's data root and the option libraries of the build tree.
vk_test(templatecommands_tests ${CMAKE_CURRENT_LIST_DIR}/tests/templatecommands_test.cpp LIBS vkcmain)
target_include_directories(templatecommands_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(templatecommands_tests PRIVATE
  VK_CONFIG_GOLDEN_DIR="Z:${CMAKE_SOURCE_DIR}/config/tests/data/configurator"
  VK_BUILD_ROOT="Z:${CMAKE_BINARY_DIR}")
add_dependencies(templatecommands_tests spec_5_0_7 spec_5_0_10 vkc)
if(TARGET vkcskin)
  add_dependencies(templatecommands_tests vkcskin)
endif()
add_custom_command(TARGET templatecommands_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:templatecommands_tests>)
set_tests_properties(templatecommands_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8"
  RESOURCE_LOCK "velkor_prefix_registry;velkor_bindip")
