# Console screen, keys, menus and font (Linux only; the terminal tests need
# root: pseudo-terminals, private mount namespaces and a spare virtual
# console, which they skip when the machine has none).
vk_test(console_tests
  console_text_test.cpp
  console_pty_test.cpp
  console_vt_test.cpp
  LIBS ${VK_LIB})
