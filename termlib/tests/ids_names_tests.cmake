# ids_names: module id tables assembled at test time, and id names from small
# id lists.
vk_test(ids_names_tests elf_test.cpp LIBS ${VK_LIB})

# The id-table readers' fuzz entry, replayed over its corpus.
vk_fuzz_replay(elf_fuzz_replay elf_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/elf)
vk_fuzz_replay(pciids_fuzz_replay pciids_fuzz.cpp LIBS ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/pciids)
