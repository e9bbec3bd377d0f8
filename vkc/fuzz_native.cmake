# The fuzz entries whose code is portable, natively (the sanitizer tree among
# the native trees): the configurator's files as the configuration model and
# the option library read them, and the lines of a live log.  Each replays
# the corpus of its entry under Wine (fuzz.cmake), so that both trees keep
# what the fuzzers found; scripts/fuzz/run.sh vkcfiles|vkclogline fuzzes them.
if(NOT VK_WINDOWS)
  vk_fuzz_replay(vkcfiles_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_files_native.cpp LIBS vkspec htmlcore ${VK_LIB}
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/files)
  target_include_directories(vkcfiles_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

  vk_fuzz_replay(vkclogline_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_logline_native.cpp LIBS vkclogbuffer ${VK_LIB}
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/logline)
  target_include_directories(vkclogline_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
endif()
