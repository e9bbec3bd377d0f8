vk_test(supervisor_tests supervisor_test.cpp LIBS vktolvane ${VK_LIB})
target_include_directories(supervisor_tests PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests ${CMAKE_SOURCE_DIR}/base/tests)
# The program under test runs inside a terminal root that binds the build tree in.
target_compile_definitions(supervisor_tests PRIVATE VK_TOLVANE="$<TARGET_FILE:tolvane>"
                                                    VK_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(supervisor_tests tolvane)

# The lab of the end-to-end tests: the real supervisor as the init of a
# terminal namespace, peers in other namespaces.
add_library(vksupervisorlab STATIC supervisor_lab.cpp)
target_include_directories(vksupervisorlab PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/termlib/tests
                                                  ${CMAKE_SOURCE_DIR}/base/tests)
target_compile_definitions(vksupervisorlab PRIVATE VK_TOLVANE="$<TARGET_FILE:tolvane>"
                                                   VK_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(vksupervisorlab PUBLIC vktestsupport ${VK_LIB} GTest::gtest)
add_dependencies(vksupervisorlab tolvane)

# The supervisor against a configurator played from a server namespace.
vk_test(link_e2e_tests link_e2e_test.cpp LIBS vknetpeers vksupervisorlab ${VK_LIB})
# The address-conflict watch on a packet socket (root: a network namespace).
vk_test(arp_tests arp_test.cpp LIBS vktolvane ${VK_LIB})
# Scanner sharing with a stand-in daemon (root: a network namespace, a mount).
vk_test(saned_tests saned_test.cpp LIBS vktolvane ${VK_LIB})
vk_fuzz_replay(arp_fuzz_replay arp_fuzz.cpp LIBS vktolvane ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/arp)
target_include_directories(arp_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests)
