# The virtual channels of the remote-desktop session and the terminal that
# shows the configurator's session: its identity, the caption and the import
# of its setup wizard's settings.
add_library(vkcchannel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/virtualChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sessionTerminal.cpp)
target_include_directories(vkcchannel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkcchannel PUBLIC vkcstore vkcommon ws2_32)

# Under Wine, against a scripted terminal end on 127.0.0.1.
vk_test(channel_tests ${CMAKE_CURRENT_LIST_DIR}/tests/channel_test.cpp LIBS vkcchannel)
target_include_directories(channel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(channel_tests PRIVATE
  VK_SPEC_DIR_5_0_7="Z:$<TARGET_FILE_DIR:spec_5_0_7>")
add_dependencies(channel_tests spec_5_0_7)
add_custom_command(TARGET channel_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:channel_tests>)
set_tests_properties(channel_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")

# The wizard import's quarantine, under Wine, without a terminal end.
vk_test(wizard_quarantine_tests ${CMAKE_CURRENT_LIST_DIR}/tests/wizard_quarantine_test.cpp LIBS vkcchannel)
target_include_directories(wizard_quarantine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
add_custom_command(TARGET wizard_quarantine_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:wizard_quarantine_tests>)
