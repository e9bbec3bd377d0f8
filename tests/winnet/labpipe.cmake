# vkc.exe's lab pipe driven by vkcdrive.exe, both of the Windows tree (built
# with VELKOR_TEST_AND_LAB), in a server namespace with a prefix of its own.
vk_test(winnet_labpipe_tests winlab.cpp labpipe_test.cpp)
set_tests_properties(winnet_labpipe_tests PROPERTIES LABELS winnet)
