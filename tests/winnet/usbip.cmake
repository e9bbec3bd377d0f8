# The USB/IP initiator service in a network: the service of the Windows
# tree run by the prefix's service control manager on a server namespace,
# its log received on the server's loopback, requests sent from terminals.
vk_test(winnet_usbip_service_tests winlab.cpp usbip_sender.cpp usbip_service_test.cpp)
set_tests_properties(winnet_usbip_service_tests PROPERTIES LABELS winnet)
# The import of devices, against the Linux USB/IP peer.
include(usbip_import.cmake OPTIONAL)
