# Streams, files and directories, processes and signals, system utilities.
list(APPEND VK_OS_SOURCES
)
