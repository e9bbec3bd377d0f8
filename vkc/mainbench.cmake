# The main window's timings under Wine (scripts/bench/vkc.sh runs it by
# hand): start-up to the first paint over a large store, the engine's bare
# load of the same page, the store load alone, and the rows of a discovery
# burst painted.
add_executable(mainbench ${CMAKE_CURRENT_LIST_DIR}/tests/main_bench.cpp)
target_link_libraries(mainbench PRIVATE vkcmain)
target_include_directories(mainbench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
target_link_options(mainbench PRIVATE -municode)
add_dependencies(mainbench spec_5_0_7)
if(TARGET vkcskin)
  add_dependencies(mainbench vkcskin)
endif()
add_custom_command(TARGET mainbench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:mainbench>)
