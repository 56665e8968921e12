qvignition_native_test(profile_document_test profile_document_test.cpp)
target_compile_definitions(profile_document_test PRIVATE
    QV_PROFILE_CASES="${PROJECT_SOURCE_DIR}/tests/data/profiles")
qvignition_native_test(initialize_test initialize_test.cpp)
qvignition_native_test(port_queries_test port_queries_test.cpp)
