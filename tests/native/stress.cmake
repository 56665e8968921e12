# Threads against the library; scripts/test runs these under ThreadSanitizer too.
qvignition_native_test(stress_test stress_test.cpp)
