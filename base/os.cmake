# Streams, files and directories, processes and signals, system utilities.
list(APPEND VK_OS_SOURCES
  misc2.cpp
  fstream.cpp
  files.cpp
  process.cpp
  signals.cpp
  pfacctl.cpp
)
