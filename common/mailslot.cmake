# Mailslots between the programs of one server (single instance, DHCP
# service query, the services' log triggers).  Included in the Windows tree
# only; its tests run with the single instance's (vkc/tests/links).
add_library(vkmailslot STATIC mailslot.cpp)
target_include_directories(vkmailslot PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkmailslot PUBLIC vkcommon advapi32)
