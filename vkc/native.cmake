# Portable code of the configurator, built in both trees and tested
# natively as well: the lines of a live log with the scrolling of its view.
add_library(vkclogbuffer STATIC ${CMAKE_CURRENT_LIST_DIR}/logBuffer.cpp)
target_include_directories(vkclogbuffer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vkclogbuffer PRIVATE ${VK_LIB})

vk_test(logbuffer_tests ${CMAKE_CURRENT_LIST_DIR}/tests/logbuffer_test.cpp LIBS vkclogbuffer ${VK_LIB})
if(VK_WINDOWS)
  set_tests_properties(logbuffer_tests PROPERTIES ENVIRONMENT "LANG=ru_RU.UTF-8")
endif()
