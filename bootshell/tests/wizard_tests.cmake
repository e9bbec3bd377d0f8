# The video-card wizard: its driver table, the driver list of a fake PCI tree
# and whole runs on pseudo-terminals (root: private mount namespaces for the
# console device, /etc and /sys/bus).
vk_test(wizard_tests wizard_test.cpp LIBS vkbootshell ${VK_LIB})
target_include_directories(wizard_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests ${CMAKE_SOURCE_DIR}/termlib/tests)
