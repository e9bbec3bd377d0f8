# Option registry, option lists, reader, file model, writer, error handlers.
# Portable: built into libvk and into the Windows programs.
list(APPEND VK_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/configKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optionList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configIO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configErrors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textConfigFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configSaver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configFile.cpp
)
if(VK_WINDOWS)
  # The Windows programs' file access and error policy.
  list(APPEND VK_CONFIG_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/configIO_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errorHandlers_windows.cpp
  )
else()
  # The terminal's file access (mm_file) and error handlers (console).
  add_library(vkconfigterm OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/configIO_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errorCFHandler_linux.cpp
  )
  target_include_directories(vkconfigterm PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vkconfigterm PUBLIC vkbase)
  set_property(GLOBAL APPEND PROPERTY VK_TERMINAL_OBJECT_LIBS vkconfigterm)
endif()
