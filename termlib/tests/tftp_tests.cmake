# The TFTP client against real servers and a scripted one (needs root).
vk_test(tftp_tests tftp_test.cpp LIBS vknetpeers ${VK_LIB})
set(VK_TOOLS_DIR ${CMAKE_BINARY_DIR}/../tools CACHE PATH "Test peers unpacked by scripts/fetch-tools.sh")
target_compile_definitions(tftp_tests PRIVATE VKDRIVE_PATH="$<TARGET_FILE:vkdrive>" VK_TOOLS_DIR="${VK_TOOLS_DIR}")
add_dependencies(tftp_tests vkdrive)

# Fuzz entries of the packet loop and the unpacker, replayed over their corpora.
add_executable(tftp_fuzz_replay tftp_fuzz.cpp fuzz_replay.cpp)
target_link_libraries(tftp_fuzz_replay PRIVATE ${VK_LIB})
add_test(NAME tftp_fuzz_replay COMMAND tftp_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/tftp)
add_executable(packages_fuzz_replay packages_fuzz.cpp fuzz_replay.cpp)
target_link_libraries(packages_fuzz_replay PRIVATE ${VK_LIB})
add_test(NAME packages_fuzz_replay COMMAND packages_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/packages)
