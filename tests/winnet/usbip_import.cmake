# The USB/IP initiator's import against the Linux usbipd peer.
vk_test(winnet_usbip_import_tests usbip_import_test.cpp usbip_peer.cpp winlab.cpp)
target_include_directories(winnet_usbip_import_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The byte-to-text helpers are the configurator tests' own.
target_include_directories(winnet_usbip_import_tests PRIVATE ${CMAKE_SOURCE_DIR}/vkc/tests)
set_tests_properties(winnet_usbip_import_tests PROPERTIES LABELS winnet)
