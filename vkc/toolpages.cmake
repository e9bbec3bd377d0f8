# The tool pages: their frame and dispatcher and the tools themselves.
target_sources(vkcmain PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/toolPages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolSetupPassword.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolHiddenTerminals.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/toolpages_tests.cmake OPTIONAL)
