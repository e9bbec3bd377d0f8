# ids_names: the id tables of module and driver files, and the display names
# of PCI and USB ids.
list(APPEND VK_TERMLIB_SOURCES elf.cpp fill_pciids.cpp)
