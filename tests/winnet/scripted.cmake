# The scripted terminal: the tests of the configurator's links against what a
# real terminal never sends, and the lab's command-line terminal.
vk_test(winnet_scripted_tests scripted_test.cpp scripted_terminal.cpp winlab.cpp)
set_tests_properties(winnet_scripted_tests PROPERTIES LABELS winnet)

add_executable(vkterm-script scripted_terminal_main.cpp scripted_terminal.cpp)
find_package(Threads REQUIRED)
target_link_libraries(vkterm-script PRIVATE Threads::Threads)
# The tests run the lab's terminal too.
target_compile_definitions(winnet_scripted_tests PRIVATE VKTERM_SCRIPT="$<TARGET_FILE:vkterm-script>")
add_dependencies(winnet_scripted_tests vkterm-script)
# The byte-to-text helpers are the configurator tests' own.
target_include_directories(winnet_scripted_tests PRIVATE ${CMAKE_SOURCE_DIR}/vkc/tests)
target_include_directories(vkterm-script PRIVATE ${CMAKE_SOURCE_DIR}/vkc/tests)
