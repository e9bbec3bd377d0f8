# Option value readers, keyword tables and list readers.
list(APPEND VK_CONFIG_SOURCES
)
