# The compiled configuration, its accessors and its download.
list(APPEND VK_TERMLIB_SOURCES
  globalConfig.cpp
  configDownload.cpp
)
