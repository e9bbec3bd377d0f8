# ids_names: module id tables assembled at test time, and id names from small
# id lists.
vk_test(ids_names_tests elf_test.cpp LIBS ${VK_LIB})

# The id-table readers' fuzz entry, replayed over its corpus.
add_executable(elf_fuzz_replay elf_fuzz.cpp fuzz_replay.cpp)
target_link_libraries(elf_fuzz_replay PRIVATE ${VK_LIB})
add_test(NAME elf_fuzz_replay COMMAND elf_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/elf)
add_executable(pciids_fuzz_replay pciids_fuzz.cpp fuzz_replay.cpp)
target_link_libraries(pciids_fuzz_replay PRIVATE ${VK_LIB})
add_test(NAME pciids_fuzz_replay COMMAND pciids_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/pciids)
