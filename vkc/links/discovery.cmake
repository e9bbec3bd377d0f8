# Terminal discovery on UDP 779 and the DHCP service's view of a terminal's
# DHCP server.
add_library(vkcdiscovery STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dhcpServiceQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp)
target_include_directories(vkcdiscovery PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkcdiscovery PUBLIC vkcdhcpreply vkcstore vkcdhcp vkmailslot vknetif vkcommon ws2_32)

# Under Wine, on 127.0.0.x only: the record table against folder files, the
# probes to loopback receivers, the listener with a scripted terminal, and
# the DHCP service's answers from the stand-in service (built with the
# service-log listener's tests).
vk_test(discovery_tests ${CMAKE_CURRENT_LIST_DIR}/tests/discovery_test.cpp LIBS vkcdiscovery)
target_include_directories(discovery_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
if(TARGET vksvcstandin)
  add_dependencies(discovery_tests vksvcstandin)
endif()
# The store's page engine is a DLL; it goes beside the tests.
add_custom_command(TARGET discovery_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:discovery_tests>)
