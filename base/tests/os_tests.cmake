# os_tests (streams, files, processes, utilities)
