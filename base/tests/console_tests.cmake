# console_tests (screen, keys, menus, font)
