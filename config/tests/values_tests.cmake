# config_values_tests (added with the value readers)
