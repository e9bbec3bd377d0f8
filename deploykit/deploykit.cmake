# deploykit.dll, the installer's library: its pieces as objects (the DLL
# and the tests take the same ones), the DLL with its by-name exports, and
# the tests with their stand-ins (a firewall COM server, a service, a
# loader that calls the exports as the installer does).
add_library(vkdeploykit OBJECT firewall.cpp services.cpp interfaces.cpp)
target_include_directories(vkdeploykit PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkdeploykit PUBLIC vkdhcpnet vknetif vkcommon ole32 oleaut32 uuid ws2_32 advapi32)

add_library(deploykit SHARED dllmain.cpp deploykit.def)
target_link_libraries(deploykit PRIVATE vkdeploykit)
set_target_properties(deploykit PROPERTIES PREFIX "" OUTPUT_NAME deploykit)
# The DHCP server search lives in a static library: nothing here calls it,
# so its exports are asked for by name.
target_link_options(deploykit PRIVATE -Wl,--undefined=getDHCPList -Wl,--undefined=getDHCPListW)

include(tests/deploykit_tests.cmake)
