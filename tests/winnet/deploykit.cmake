# The installer's library in a network: the loader of the Windows tree on a
# server namespace with two cards, its services run by the prefix's service
# control manager, their ports held by Linux programs.
vk_test(winnet_deploykit_tests winlab.cpp deploykit_test.cpp)
set_tests_properties(winnet_deploykit_tests PROPERTIES LABELS winnet)
