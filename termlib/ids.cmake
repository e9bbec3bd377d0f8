# ids: PCI and USB devices from sysfs and the id list of the failure screens.
list(APPEND VK_TERMLIB_SOURCES pcidevice.cpp usbvk.cpp dumpIDs.cpp)
