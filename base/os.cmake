# Streams, files and directories, processes and signals, system utilities,
# the control-channel client.
list(APPEND VK_OS_SOURCES
  misc2.cpp
  fstream.cpp
  files.cpp
  process.cpp
  signals.cpp
  pfacctl.cpp
  catctl.cpp
)
