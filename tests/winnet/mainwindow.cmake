# The configurator's main window in a network: mainhost of the Windows tree
# in a server namespace, against the scripted terminal and the real
# supervisor of the supervisor lab.
if(TARGET vkterm-script AND TARGET vksupervisorlab)
  vk_test(winnet_mainwindow_tests winlab.cpp supervisor_wine.cpp mainwindow_test.cpp LIBS vksupervisorlab ${VK_LIB})
  target_include_directories(winnet_mainwindow_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(winnet_mainwindow_tests PROPERTIES LABELS winnet)
  target_compile_definitions(winnet_mainwindow_tests PRIVATE VKTERM_SCRIPT="$<TARGET_FILE:vkterm-script>")
  add_dependencies(winnet_mainwindow_tests vkterm-script)
endif()
