# Streams, files, processes and system utilities (Linux only; need root).
vk_test(stream_tests misc2_test.cpp fstream_test.cpp unix_listener_test.cpp LIBS ${VK_LIB})
vk_test(files_tests files_test.cpp LIBS ${VK_LIB})
vk_test(process_tests process_test.cpp LIBS ${VK_LIB})
vk_test(catctl_tests catctl_test.cpp LIBS ${VK_LIB})
