# The TFTP client against real servers and a scripted one (needs root).
vk_test(tftp_tests tftp_test.cpp LIBS vknetpeers ${VK_LIB})
set(VK_TOOLS_DIR ${CMAKE_BINARY_DIR}/../tools CACHE PATH "Test peers unpacked by scripts/fetch-tools.sh")
target_compile_definitions(tftp_tests PRIVATE VKDRIVE_PATH="$<TARGET_FILE:vkdrive>" VK_TOOLS_DIR="${VK_TOOLS_DIR}")
add_dependencies(tftp_tests vkdrive)

# Fuzz entries of the packet loop and the unpacker, replayed over their corpora.
vk_fuzz_replay(tftp_fuzz_replay tftp_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/tftp)
vk_fuzz_replay(packages_fuzz_replay packages_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/packages)
