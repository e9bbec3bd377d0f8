# Packages and the boot medium (needs root: namespaces, mounts, chroot).
vk_test(packages_tests packages_test.cpp packer.cpp LIBS ${VK_LIB})
