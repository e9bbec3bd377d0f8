# nethost: the console host of the server network pieces (not shipped).
# Each area puts its commands in tests/net_host_<area>.cpp; the host takes
# every such file and the areas' libraries that are built.
file(GLOB VK_NETHOST_COMMANDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/net_host_*.cpp)
add_executable(nethost ${CMAKE_CURRENT_LIST_DIR}/tests/net_host.cpp ${VK_NETHOST_COMMANDS})
target_include_directories(nethost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nethost PRIVATE vkcommon)
target_link_options(nethost PRIVATE -municode)
foreach(lib vknetif vkmailslot vkdhcpnet vkcinstance vkclistener vkcdiscovery vkclinks vkcchannel vkcdispatch)
  if(TARGET ${lib})
    target_link_libraries(nethost PRIVATE ${lib})
  endif()
endforeach()
