# The fuzz entries whose code is portable, natively (the sanitizer tree among
# the native trees): the configurator's files as the configuration model and
# the option library read them, and the lines of a live log.  Each replays
# the corpus of its entry under Wine (fuzz.cmake), so that both trees keep
# what the fuzzers found; scripts/fuzz/run.sh vkcfiles|vkclogline fuzzes them.
if(NOT VK_WINDOWS)
  add_executable(vkcfiles_fuzz_replay
    ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_files_native.cpp ${CMAKE_SOURCE_DIR}/termlib/tests/fuzz_replay.cpp)
  target_link_libraries(vkcfiles_fuzz_replay PRIVATE vkspec htmlcore ${VK_LIB})
  target_include_directories(vkcfiles_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  add_test(NAME vkcfiles_fuzz_replay COMMAND vkcfiles_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/files)

  add_executable(vkclogline_fuzz_replay
    ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_logline_native.cpp ${CMAKE_SOURCE_DIR}/termlib/tests/fuzz_replay.cpp)
  target_link_libraries(vkclogline_fuzz_replay PRIVATE vkclogbuffer ${VK_LIB})
  target_include_directories(vkclogline_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  add_test(NAME vkclogline_fuzz_replay COMMAND vkclogline_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/logline)
endif()
