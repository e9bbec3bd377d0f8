# Configuration model: the same tests in both trees (under Wine on Windows).
vk_test(config_model_tests
  ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optionList_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configFile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configurator_files_test.cpp
  LIBS ${VK_LIB})
if(VK_WINDOWS)
  # Wine shows the Linux file system as drive Z:.
  set(VK_CONFIG_TEST_DATA "Z:${CMAKE_CURRENT_LIST_DIR}/data")
else()
  set(VK_CONFIG_TEST_DATA "${CMAKE_CURRENT_LIST_DIR}/data")
endif()
target_compile_definitions(config_model_tests PRIVATE VK_CONFIG_TEST_DATA="${VK_CONFIG_TEST_DATA}")

# The terminal's file access and error handlers (Linux, as root).
if(NOT VK_WINDOWS)
  vk_test(config_model_linux_tests
    ${CMAKE_CURRENT_LIST_DIR}/terminal_test.cpp
    LIBS ${VK_LIB})
  target_compile_definitions(config_model_linux_tests PRIVATE VK_CONFIG_TEST_DATA="${VK_CONFIG_TEST_DATA}")
endif()
