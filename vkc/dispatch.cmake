# The dispatch of every log record on the window thread: the services' and
# the terminals' lines into their log buffers, the news the lines carry
# about terminals, and the terminals that discovery and the links report.
add_library(vkcdispatch STATIC ${CMAKE_CURRENT_LIST_DIR}/logDispatch.cpp)
target_include_directories(vkcdispatch PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The record layouts come from the listener's and the live log's headers
# only; their code is not needed here.
# The appends split lines and move the view with the portable buffer code.
target_link_libraries(vkcdispatch PUBLIC vkclogbuffer vkcstore vknetif vkcommon)

# Under Wine: records dispatched over a fixture data root with made-up
# interface and ARP tables and the 5.0.7 option table installed.
vk_test(dispatch_tests ${CMAKE_CURRENT_LIST_DIR}/tests/dispatch_test.cpp LIBS vkcdispatch vkclistener)
add_dependencies(dispatch_tests spec_5_0_7)
target_include_directories(dispatch_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(dispatch_tests PRIVATE VK_SPEC_DLL_5_0_7="Z:$<TARGET_FILE:spec_5_0_7>")
# The tests see which heap blocks the handlers release.
target_link_options(dispatch_tests PRIVATE -Wl,--wrap=free)
add_custom_command(TARGET dispatch_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:dispatch_tests>)
set_tests_properties(dispatch_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
