# Portable code of the configurator, built in both trees and tested
# natively as well: the lines of a live log with the scrolling of its view.
add_library(vkclogbuffer STATIC ${CMAKE_CURRENT_LIST_DIR}/logBuffer.cpp)
target_include_directories(vkclogbuffer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkclogbuffer PRIVATE ${VK_LIB})

vk_test(logbuffer_tests ${CMAKE_CURRENT_LIST_DIR}/tests/logbuffer_test.cpp LIBS vkclogbuffer ${VK_LIB})
if(VK_WINDOWS)
  set_tests_properties(logbuffer_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
endif()

# What a terminal's reply to a command confirms, and whether the DHCP
# service's answer lists an address: bytes from outside read by portable
# code, so that they are fuzzed natively too (fuzz_native.cmake).
add_library(vkcrshreply STATIC ${CMAKE_CURRENT_LIST_DIR}/rshReply.cpp)
target_include_directories(vkcrshreply PUBLIC ${CMAKE_CURRENT_LIST_DIR})
add_library(vkcdhcpreply STATIC ${CMAKE_CURRENT_LIST_DIR}/dhcpServiceReply.cpp)
target_include_directories(vkcdhcpreply PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Their callers are the commands (links.cmake) and the DHCP service query
# (discovery.cmake).

# Where the configurator places a configuration's lines (the policy of the
# version tables), also natively for the fuzz entry of its files.
add_library(vkcplacement STATIC ${CMAKE_CURRENT_LIST_DIR}/optionPlacement.cpp)
target_include_directories(vkcplacement PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The option table names the engine's types (its editors): its header only.
target_include_directories(vkcplacement PUBLIC ${CMAKE_SOURCE_DIR}/htmlayout/include)
target_link_libraries(vkcplacement PUBLIC vkspecabi)
