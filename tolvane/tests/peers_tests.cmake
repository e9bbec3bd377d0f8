# The address-conflict watch and scanner sharing of the real supervisor
# against real peers: arping from another host, Debian's saned and scanimage.
vk_test(peers_e2e_tests peers_test.cpp LIBS vksupervisorlab ${VK_LIB})
# The paths the supervisor's services use.
target_include_directories(peers_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tolvane)
