# The TFTP client, the boot medium and packages.
list(APPEND VK_TERMLIB_SOURCES
  tftp.cpp
  z.cpp
  download.cpp
)
