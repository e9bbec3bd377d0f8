# USB/IP operation messages (both trees).
list(APPEND VK_USBIP_COMMON_SOURCES usbip_common.cpp)
