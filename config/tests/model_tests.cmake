# config_model_tests (added with the model)
