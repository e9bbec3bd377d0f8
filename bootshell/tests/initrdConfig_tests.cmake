# The local boot settings, their saving, the setup entry and its password
# gate (root: namespaces, mounts, a veth pair, a pty).
vk_test(initrdConfig_tests initrdConfig_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(initrdConfig_tests PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests)
vk_test(setupEntry_tests setupEntry_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(setupEntry_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
# The configurator's files as the Windows tree's tests write them.
target_compile_definitions(setupEntry_tests PRIVATE
  VK_CONFIGURATOR_GOLDEN="${CMAKE_SOURCE_DIR}/config/tests/data/configurator")
