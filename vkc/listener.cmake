# The service-log listener: the services' log lines on TCP 779 and their
# start signal through the services' mailslots.
add_library(vkclistener STATIC logListener.cpp)
target_include_directories(vkclistener PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkclistener PUBLIC vkcommon vkmailslot vknetif ws2_32)

# A stand-in for the system's services (not shipped): owns their log
# mailslots, prints what it reads there and, when signalled, sends scripted
# records to the listener.
add_executable(vksvcstandin tests/svc_standin.cpp)
target_link_libraries(vksvcstandin PRIVATE vkmailslot vkcommon ws2_32)
target_link_options(vksvcstandin PRIVATE -municode)

vk_test(listener_tests tests/listener_test.cpp LIBS vkclistener)
target_include_directories(listener_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/common/tests)
# The tests start the stand-in from their own folder.
add_dependencies(listener_tests vksvcstandin)
