# The fuzz entries whose code is portable, natively (the sanitizer tree among
# the native trees): the configurator's files as the configuration model and
# the option library read them, the lines of a live log, a terminal's reply
# to a command, the DHCP service's answer about its addresses and a datagram
# during the DHCP server search.  Each replays the corpus of its entry under
# Wine (fuzz.cmake), so that both trees keep what the fuzzers found;
# scripts/fuzz/run.sh vkcfiles|vkclogline|vkcrshreply|vkcdhcpreply|vkcdhcpoffer
# fuzzes them.
if(NOT VK_WINDOWS)
  vk_fuzz_replay(vkcfiles_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_files_native.cpp LIBS vkcplacement vkspec htmlcore ${VK_LIB}
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/files)
  target_include_directories(vkcfiles_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

  vk_fuzz_replay(vkclogline_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_logline_native.cpp LIBS vkclogbuffer ${VK_LIB}
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/logline)
  target_include_directories(vkclogline_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

  vk_fuzz_replay(vkcrshreply_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_rshreply_native.cpp LIBS vkcrshreply
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/rshreply)
  target_include_directories(vkcrshreply_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

  vk_fuzz_replay(vkcdhcpreply_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_dhcpreply_native.cpp LIBS vkcdhcpreply
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/dhcpreply)
  target_include_directories(vkcdhcpreply_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

  vk_fuzz_replay(vkcdhcpoffer_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_dhcpoffer_native.cpp LIBS vkdhcpoffer
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/corpus/dhcpoffer)
  target_include_directories(vkcdhcpoffer_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
endif()
