# The templates tab over the real main window: drags, menus and the screen
# commands read back from the saved config.vkc, the option widget and the
# version marks with both option libraries installed in the build tree
# (Bin\5.0.7 and Bin\5.0.10).
vk_test(templatespanel_tests ${CMAKE_CURRENT_LIST_DIR}/tests/templatespanel_test.cpp LIBS vkcmain)
target_include_directories(templatespanel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(templatespanel_tests PRIVATE
  VK_CONFIG_GOLDEN_DIR="Z:${CMAKE_SOURCE_DIR}/config/tests/data/configurator"
  VK_BUILD_ROOT="Z:${CMAKE_BINARY_DIR}")
add_dependencies(templatespanel_tests spec_5_0_7 spec_5_0_10 vkc)
if(TARGET vkcskin)
  add_dependencies(templatespanel_tests vkcskin)
endif()
add_custom_command(TARGET templatespanel_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:templatespanel_tests>)
set_tests_properties(templatespanel_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8"
  RESOURCE_LOCK "velkor_prefix_registry;velkor_bindip")
