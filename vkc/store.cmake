# The terminals store: the terminal records and their list, the folder of
# each terminal with its small files, and the live-log buffer.
add_library(vkcstore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/terminalList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminalStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pageHooks.cpp)
target_include_directories(vkcstore PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The configuration files and the DHCP option values are areas of their own,
# defined after this file.
target_link_libraries(vkcstore PUBLIC vkcconfigfiles vkcdhcp vkcommon vkspecabi)

# Under Wine: the list's finders and order, and a data root of fixture
# folders loaded and saved.
vk_test(store_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/store_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/store_folder_test.cpp
  LIBS vkcstore)
target_include_directories(store_tests PRIVATE ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(store_tests PRIVATE
  VK_STORE_GOLDEN_DIR="Z:${CMAKE_CURRENT_LIST_DIR}/tests/store_golden")
add_custom_command(TARGET store_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:store_tests>)
set_tests_properties(store_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")

# A console host, not shipped: prints a data root's terminals as text, or
# loads and saves them all.
add_executable(storehost ${CMAKE_CURRENT_LIST_DIR}/tests/store_host.cpp)
target_link_libraries(storehost PRIVATE vkcstore)
target_link_options(storehost PRIVATE -municode)
add_custom_command(TARGET storehost POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:storehost>)
