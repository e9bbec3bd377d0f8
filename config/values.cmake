# Option value readers, keyword tables and list readers.
list(APPEND VK_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/optionReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keywordTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/videoDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listReaders.cpp
  ${VK_GEN_DIR}/timezones.cpp
)

# The time zone table, derived from the IANA rules of Debian's tzdata for one
# fixed year (see the script).
add_custom_command(
  OUTPUT ${VK_GEN_DIR}/timezones.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_timezones.py
          --zoneinfo /usr/share/zoneinfo
          --output ${VK_GEN_DIR}/timezones.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_timezones.py
  COMMENT "Generating the time zone table")
