# Option registry, option lists, reader, file model, writer, error handlers.
list(APPEND VK_CONFIG_SOURCES
)
