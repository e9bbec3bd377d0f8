# The templates and screens tab: its panel, option widget, source lists and
# version marks, and the template and connection commands.
target_sources(vkcmain PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/templatesPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/templateCommands.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/templatespanel_tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/templatecommands_tests.cmake)
