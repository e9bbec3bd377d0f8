# The installer library's tests (Windows tree): a loader that calls the
# exports as the installer does, a stand-in firewall COM server and a
# stand-in service, and the test program that drives them under Wine.
add_executable(dkhost tests/dkhost.cpp)
target_link_options(dkhost PRIVATE -municode)
add_dependencies(dkhost deploykit)

add_library(fwstandin SHARED tests/fwstandin.cpp tests/fwstandin.def)
set_target_properties(fwstandin PROPERTIES PREFIX "")
target_link_libraries(fwstandin PRIVATE ole32 oleaut32 uuid)

add_executable(dksvcstandin tests/dksvcstandin.cpp)
target_link_libraries(dksvcstandin PRIVATE ws2_32 advapi32)
target_link_options(dksvcstandin PRIVATE -municode)

vk_test(deploykit_tests tests/deploykit_test.cpp LIBS vkdeploykit)
add_dependencies(deploykit_tests dkhost fwstandin dksvcstandin)
# The tests switch the prefix's edition, its firewall classes and the install
# folders (in the key that also holds BindIP), and register services: nothing
# else of the prefix may run meanwhile.
set_tests_properties(deploykit_tests PROPERTIES RESOURCE_LOCK "velkor_prefix_registry;velkor_bindip;velkor_prefix_services")

# The export table as the installer's loader sees it.
add_test(NAME deploykit_exports
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:deploykit>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/exports_check.cmake)
vk_default_timeout(deploykit_exports)
