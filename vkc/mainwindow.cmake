# The main window: start-up and the window, the main page with the terminals
# and tools lists, the routing of its events, the text tab, the tabs' change
# flags and the version select, the dialogs' modal frame; the later tabs, dialogs and tool pages as
# empty bodies until they come.  vkc.exe is this library and its WinMain.
add_library(vkcmain STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panelTabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/versionSelect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/addFindTerminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copyToDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DHCP_IPDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhcpPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DHCP_optionsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhcpValueEditor.cpp)
target_include_directories(vkcmain PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkcmain PUBLIC vkcpagehost vkclogview vkcdispatch vkclinks vkcdiscovery vkcchannel vkclistener
  vkcinstance vkcstore vkcconfigfiles vkcdhcp vkdhcpnet vkcommon htmlayout ws2_32 iphlpapi user32 gdi32)

add_executable(vkc WIN32 ${CMAKE_CURRENT_LIST_DIR}/vkcMain.cpp ${CMAKE_CURRENT_LIST_DIR}/res/vkc.rc)
target_link_libraries(vkc PRIVATE vkcmain)
target_link_options(vkc PRIVATE -municode)
set_target_properties(vkc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Bin)
add_custom_command(TARGET vkc POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:vkc>)

# A test program over the real window under Wine and Xvfb, on a fixture data
# root; the build tree is the install (Bin\skin, Docs, Bin\5.0.7 and
# Bin\5.0.10 with their spec.dll) and the configurator's golden files stand
# beside it.  Such programs run side by side on one display: each keeps its
# window's placement under a key of its own and finds only its own dialogs.
function(vkc_window_test name source)
  vk_test(${name} ${source} LIBS vkcmain)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
  target_compile_definitions(${name} PRIVATE
    VK_CONFIG_GOLDEN_DIR="Z:${CMAKE_SOURCE_DIR}/config/tests/data/configurator"
    VK_BUILD_ROOT="Z:${CMAKE_BINARY_DIR}")
  add_dependencies(${name} spec_5_0_7 spec_5_0_10 vkc)
  if(TARGET vkcskin)
    add_dependencies(${name} vkcskin)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
endfunction()

# The main window: start-up, placement, the page, routing and the tabs.  Its
# start-up cases empty the prefix's install key for a while and start
# vkc.exe, which takes the single instance's mailslot and the services' log
# port and calls their log mailslots.
vkc_window_test(mainwindow_tests ${CMAKE_CURRENT_LIST_DIR}/tests/mainwindow_test.cpp)
set_tests_properties(mainwindow_tests PROPERTIES RESOURCE_LOCK "velkor_prefix_registry;velkor_port779;velkor_instance_slot")

# The dialogs' modal frame with dialogs of its own.
vk_test(dialogframe_tests ${CMAKE_CURRENT_LIST_DIR}/tests/dialogframe_test.cpp LIBS vkcmain)
add_custom_command(TARGET dialogframe_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:htmlayout> $<TARGET_FILE_DIR:dialogframe_tests>)
set_tests_properties(dialogframe_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")

# The DHCP options dialog over the real main window.
vkc_window_test(dhcpdialog_tests ${CMAKE_CURRENT_LIST_DIR}/tests/dhcpdialog_test.cpp)

# Change IP into a terminal folder made immutable (chattr +i, as root).
vkc_window_test(changeip_save_tests ${CMAKE_CURRENT_LIST_DIR}/tests/changeip_save_test.cpp)
