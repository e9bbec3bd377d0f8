# ids_names: module id tables assembled at test time, and id names from small
# id lists.
vk_test(ids_names_tests elf_test.cpp LIBS ${VK_LIB})
