# Remote commands on TCP 514: served in-process on loopback (root: a network
# namespace), and end to end against the real supervisor in the lab, with the
# system's rsh client as a peer.
vk_test(rshd_tests rshd_test.cpp LIBS vksupervisorlab vktolvane ${VK_LIB})
add_executable(rshd_fuzz_replay rshd_fuzz.cpp ${CMAKE_SOURCE_DIR}/termlib/tests/fuzz_replay.cpp)
target_link_libraries(rshd_fuzz_replay PRIVATE vktolvane ${VK_LIB})
add_test(NAME rshd_fuzz_replay COMMAND rshd_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/rshd)
