# The incompatible version dialog and the new file name dialog over the real
# main window; the build tree is the install (Bin\skin, Bin\5.0.7 and
# Bin\5.0.10 with their spec.dll).
vk_test(filedialogs_tests ${CMAKE_CURRENT_LIST_DIR}/tests/filedialogs_test.cpp LIBS vkcmain)
target_include_directories(filedialogs_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(filedialogs_tests PRIVATE
  VK_CONFIG_GOLDEN_DIR="Z:${CMAKE_SOURCE_DIR}/config/tests/data/configurator"
  VK_BUILD_ROOT="Z:${CMAKE_BINARY_DIR}")
add_dependencies(filedialogs_tests spec_5_0_7 spec_5_0_10 vkc)
if(TARGET vkcskin)
  add_dependencies(filedialogs_tests vkcskin)
endif()
add_custom_command(TARGET filedialogs_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:filedialogs_tests>)
set_tests_properties(filedialogs_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8"
  RESOURCE_LOCK "velkor_prefix_registry;velkor_bindip")
