# The options dialogs (full and plain page), the incompatible version dialog
# and the new file name dialog, part of the main window's library.
target_sources(vkcmain PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/optionsDialogState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optionsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optionsGrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plainOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/incompatibleVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inputFileName.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/optionsdialog_tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/filedialogs_tests.cmake)
