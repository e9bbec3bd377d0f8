# The configurator's boot USB disk tool on a real FAT disk: a FAT32 image
# mounted through fusefat, Debian's syslinux behind the test installation's
# syslinux.exe, the real main window (mainhost) driving the installation.
vk_test(winnet_bootusb_tests winlab.cpp bootusb_test.cpp)
set_tests_properties(winnet_bootusb_tests PROPERTIES LABELS winnet)
