# The configurator's links against the real supervisor: the supervisor lab's
# terminal, the Windows programs in its server namespace.
vk_test(winnet_supervisor_tests supervisor_test.cpp supervisor_wine.cpp winlab.cpp LIBS vksupervisorlab ${VK_LIB})
target_include_directories(winnet_supervisor_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(winnet_supervisor_tests PROPERTIES LABELS winnet)
