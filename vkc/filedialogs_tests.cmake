# The incompatible version dialog and the new file name dialog over the real
# main window; the build tree is the install (Bin\skin, Bin\5.0.7 and
# Bin\5.0.10 with their spec.dll).
vkc_window_test(filedialogs_tests ${CMAKE_CURRENT_LIST_DIR}/tests/filedialogs_test.cpp)
