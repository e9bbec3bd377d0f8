# The links to running terminals: the live log (TCP 779) and the commands
# (rsh form on TCP 514), Wake-on-LAN and the log tab of a terminal's panel.
add_library(vkclinks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/terminalLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminalCommands.cpp)
target_include_directories(vkclinks PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkclinks PUBLIC vkcrshreply vkcstore vknetif vkcommon ws2_32)
# The DHCP service's view of a terminal's boot comes with discovery.
if(TARGET vkcdiscovery)
  target_link_libraries(vkclinks PUBLIC vkcdiscovery)
endif()

# Under Wine, with scripted terminals on loopback addresses of their own.
vk_test(links_tests ${CMAKE_CURRENT_LIST_DIR}/tests/links_test.cpp LIBS vkclinks)
target_include_directories(links_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
add_custom_command(TARGET links_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:links_tests>)
set_tests_properties(links_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
