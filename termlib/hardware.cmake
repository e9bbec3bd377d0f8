# hardware: the module loader, the network and Wi-Fi steps, sound.
list(APPEND VK_TERMLIB_SOURCES hardware_net.cpp hardware_sound.cpp)
