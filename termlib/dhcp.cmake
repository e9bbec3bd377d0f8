# The DHCP client.
list(APPEND VK_TERMLIB_SOURCES
  dhcp_common.cpp
  dhcp-client.cpp
)
