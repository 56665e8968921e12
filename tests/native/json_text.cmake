# Reading JSON texts with places, shared by the profile and the service's configuration.
qvignition_native_test(json_text_test json_text_test.cpp)
