# USB/IP device export (the terminal side).
list(APPEND VK_TERMLIB_SOURCES usbip.cpp)
