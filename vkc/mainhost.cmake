# mainhost: the real main window run from a console with a script (not
# shipped); the network tests drive it in a server namespace.  The lab
# driver's build only.
if(TARGET vkclabdriver)
  add_executable(mainhost ${CMAKE_CURRENT_LIST_DIR}/tests/main_host.cpp)
  target_include_directories(mainhost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/htmlayout/tests)
  target_link_libraries(mainhost PRIVATE vkclabdriver)
  target_link_options(mainhost PRIVATE -municode)
  # The install it is run over is the build tree: the skin and the option
  # tables come with it.
  add_dependencies(mainhost spec_5_0_7)
  if(TARGET vkcskin)
    add_dependencies(mainhost vkcskin)
  endif()
  add_custom_command(TARGET mainhost POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:mainhost>)
endif()
