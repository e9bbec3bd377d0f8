# Console screen, keys, menus and font.

# The built-in console font and its Unicode map, generated from an 8x16 PC
# Screen Font of Debian's console-setup-linux package.
set(VK_CONSOLE_FONT /usr/share/consolefonts/FullCyrSlav-VGA16.psf.gz
    CACHE FILEPATH "8x16 PSF font with a Unicode table for the built-in console font")
if(NOT EXISTS ${VK_CONSOLE_FONT})
  message(FATAL_ERROR "Console font ${VK_CONSOLE_FONT} not found: install console-setup-linux "
                      "(scripts/deps.sh) or set VK_CONSOLE_FONT to another 8x16 PSF font with a Unicode table")
endif()
add_custom_command(
  OUTPUT ${VK_GEN_DIR}/console_font_data.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_font.py
          --font ${VK_CONSOLE_FONT}
          --output ${VK_GEN_DIR}/console_font_data.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_font.py ${VK_CONSOLE_FONT}
  COMMENT "Generating the console font")

# Support contacts of the fatal-error screen (an installation's own).
set(VK_CONTACT_DOCS "http://velkor.example/docs/" CACHE STRING "Documentation address on the fatal-error screen")
set(VK_CONTACT_FORUM "http://velkor.example/forum/" CACHE STRING "Support forum on the fatal-error screen")
set(VK_CONTACT_EMAIL "support@velkor.example" CACHE STRING "Support e-mail address on the fatal-error screen")
set(VK_CONTACT_ICQ "000000000" CACHE STRING "Support messenger number on the fatal-error screen")
set_source_files_properties(console_error.cpp PROPERTIES COMPILE_DEFINITIONS
  "VK_CONTACT_DOCS=\"${VK_CONTACT_DOCS}\";VK_CONTACT_FORUM=\"${VK_CONTACT_FORUM}\";VK_CONTACT_EMAIL=\"${VK_CONTACT_EMAIL}\";VK_CONTACT_ICQ=\"${VK_CONTACT_ICQ}\"")

list(APPEND VK_OS_SOURCES
  console.cpp
  console_error.cpp
  console_keys.cpp
  console_font.cpp
  scancodes.cpp
  menu.cpp
  ${VK_GEN_DIR}/console_font_data.cpp
)
