# The option value readers, keyword tables and list readers (both trees).
vk_test(config_values_tests
  ${CMAKE_CURRENT_LIST_DIR}/values_readers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values_tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values_lists_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values_registry_test.cpp
  LIBS ${VK_LIB})
