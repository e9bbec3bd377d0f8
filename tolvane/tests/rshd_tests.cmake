# Remote commands on TCP 514: served in-process on loopback (root: a network
# namespace), and end to end against the real supervisor in the lab, with the
# system's rsh client as a peer.
vk_test(rshd_tests rshd_test.cpp LIBS vksupervisorlab vktolvane ${VK_LIB})
vk_fuzz_replay(rshd_fuzz_replay rshd_fuzz.cpp LIBS vktolvane ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/rshd)
