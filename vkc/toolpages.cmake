# The tool pages: their frame and dispatcher and the tools themselves.
target_sources(vkcmain PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/toolPages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolBootMedia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolBootCd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolBootUsb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolSetupPassword.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolInterfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolDhcpRanges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolIgnoredMacs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolDhcpSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolHiddenTerminals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolSpeedTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolVersions.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/toolpages_tests.cmake)
# Each tool's own build additions and tests (stand-in programs and the like).
foreach(part bootcd bootusb services netools macsversions)
  include(${CMAKE_CURRENT_LIST_DIR}/tools_${part}.cmake)
endforeach()
