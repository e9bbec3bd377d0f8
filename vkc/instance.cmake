# The single instance: the close requests between configurators and the
# waiting dialog.
enable_language(RC)

add_library(vkcinstance STATIC singleInstance.cpp)
target_include_directories(vkcinstance PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkcinstance PUBLIC vkmailslot vkcommon user32)
# The waiting dialog is a resource of the program that shows it: every
# executable that links the library compiles the script in.
target_sources(vkcinstance INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/singleInstance.rc)

# Mailslots and the exchange of two configurators under Wine: the tests
# start nethost.exe (beside them) twice in the test prefix.  The dialog
# needs the X display.
vk_test(instance_tests tests/instance_test.cpp LIBS vkcinstance)
target_include_directories(instance_tests PRIVATE ${CMAKE_SOURCE_DIR}/common/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(instance_tests nethost)
# They own the single instance's mailslot while they run, as a vkc.exe does.
set_tests_properties(instance_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8" RESOURCE_LOCK velkor_instance_slot)
