# The records and eth0's set-up (need root: namespaces and mounts).
vk_test(records_tests records_test.cpp LIBS ${VK_LIB})
