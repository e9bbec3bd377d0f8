# The records the terminal programs hand each other, and eth0's set-up.
list(APPEND VK_TERMLIB_SOURCES
  diskDevice.cpp
  bootWay.cpp
  hardware.cpp
  dhcpConfig.cpp
  ifconfig.cpp
  catctlRecords.cpp
)
