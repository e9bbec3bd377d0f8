# Console screen, keys, menus and font.
list(APPEND VK_OS_SOURCES
)
