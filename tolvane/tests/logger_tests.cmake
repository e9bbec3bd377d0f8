# Log collection: the sink and its spool, the file dump, the kernel log,
# syslog and the named pipes (root: mount namespaces, FIFOs, sockets).
vk_test(logger_tests logger_test.cpp LIBS vktolvane ${VK_LIB})
target_include_directories(logger_tests PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests ${CMAKE_SOURCE_DIR}/base/tests)
vk_fuzz_replay(tolvlogger_fuzz_replay tolvlogger_fuzz.cpp LIBS vktolvane ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/tolvlogger)
target_include_directories(tolvlogger_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/termlib/tests)
