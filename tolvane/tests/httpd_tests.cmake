# The status and control pages on TCP 80: their text pieces in process, and
# the real supervisor in the lab against curl, raw requests and a headless
# browser.  The expected pages are files of golden/http; the browser's
# screenshot is left in the build tree's Testing folder.
vk_test(httpd_tests httpd_test.cpp LIBS vksupervisorlab vktolvane ${VK_LIB})
target_compile_definitions(httpd_tests PRIVATE VK_HTTP_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/golden/http"
                                               VK_BUILD_DIR="${CMAKE_BINARY_DIR}")

# The request parser's and page text's fuzz entry, replayed over its corpus.
vk_fuzz_replay(httpd_fuzz_replay httpd_fuzz.cpp LIBS vktolvane ${VK_LIB}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/http)
