# The configuration download and the accessors (needs root).
vk_test(config_download_tests config_test.cpp config_accessors_test.cpp LIBS vknetpeers ${VK_LIB})
target_compile_definitions(config_download_tests PRIVATE VKDRIVE_PATH="$<TARGET_FILE:vkdrive>")
add_dependencies(config_download_tests vkdrive)
