# Packages and the boot medium (needs root: namespaces, mounts, chroot).
vk_test(packages_tests packages_test.cpp LIBS vkpacker ${VK_LIB})
