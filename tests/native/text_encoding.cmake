# The encoding of a saved text and UTF-16 converted to UTF-8, for the service's
# configuration and check-profile.
qvignition_native_test(text_encoding_test text_encoding_test.cpp)
target_link_libraries(text_encoding_test PRIVATE qvignition_tools_common)
