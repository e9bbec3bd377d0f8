# The replay of every parser of what comes from outside (terminals,
# services, files): each entry's corpus in tests/corpus/<entry>/ and a fixed
# number of seeded mutations of it, under Wine.  scripts/fuzz/windows.sh runs
# it by hand for longer.
set(VK_FUZZ_ENTRIES discovery loglink servicelog logline session rshreply dhcpreply dhcpoffer files speedtest)
set(VK_FUZZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_replay_main.cpp)
foreach(entry ${VK_FUZZ_ENTRIES})
  list(APPEND VK_FUZZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_${entry}.cpp)
endforeach()
vk_test(parsers_fuzz_replay ${VK_FUZZ_SOURCES}
  LIBS vkcmain vkcdiscovery vkclinks vkcchannel vkcdispatch vkclistener vkcstore vkcconfigfiles vkcdhcp vkdhcpnet)
target_include_directories(parsers_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
target_compile_definitions(parsers_fuzz_replay PRIVATE
  VK_FUZZ_CORPUS_DIR="Z:${CMAKE_CURRENT_LIST_DIR}/tests/corpus"
  VK_FUZZ_FINDINGS_DIR="Z:${CMAKE_SOURCE_DIR}/build/fuzz"
  VK_SPEC_DLL_5_0_7="Z:$<TARGET_FILE:spec_5_0_7>")
add_dependencies(parsers_fuzz_replay spec_5_0_7)
add_custom_command(TARGET parsers_fuzz_replay POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:parsers_fuzz_replay>)
set_tests_properties(parsers_fuzz_replay PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8" TIMEOUT 300)
