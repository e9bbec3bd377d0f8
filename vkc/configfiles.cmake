# The configuration files: a terminal's configuration (GUIConfigFile), the
# templates, the connections and the common policy, the version
# option tables and the checks against them.
add_library(vkcconfigfiles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/guiConfigFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optionSets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/versionSpecs.cpp)
target_include_directories(vkcconfigfiles PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# vkcplacement last: its include folders (base's among them) must not come
# before common's, whose files.h has a name of base's.
target_link_libraries(vkcconfigfiles PUBLIC vkcommon vkspecabi vkcplacement)
# "..\vkc\debug" is searched for spec.dll by debug builds only.
target_compile_definitions(vkcconfigfiles PRIVATE $<$<CONFIG:Debug>:VKC_DEBUG_SPEC_FOLDER>)

# Under Wine, with spec.dll of Bin\5.0.7 and Bin\5.0.10 copied into fixture
# folders beside folders without one.
vk_test(config_files_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_quarantine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_optionsets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_versions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_names_test.cpp
  LIBS vkcconfigfiles)
add_dependencies(config_files_tests spec_5_0_7 spec_5_0_10)
target_include_directories(config_files_tests PRIVATE ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(config_files_tests PRIVATE
  VK_SPEC_DLL_5_0_7="Z:$<TARGET_FILE:spec_5_0_7>"
  VK_SPEC_DLL_5_0_10="Z:$<TARGET_FILE:spec_5_0_10>"
  VK_CONFIG_GOLDEN_DIR="Z:${CMAKE_SOURCE_DIR}/config/tests/data/configurator")
add_custom_command(TARGET config_files_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:config_files_tests>)
# Non-ASCII file names need a UTF-8 character set on the Unix side.
set_tests_properties(config_files_tests PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
