# Device nodes, disks and mounts, printers.
list(APPEND VK_TERMLIB_SOURCES
  deviceNode.cpp
  printerCtl.cpp
)
