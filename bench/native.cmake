# Google Benchmark over the library on the fake platform.
find_package(benchmark REQUIRED)
add_executable(native_bench ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp)
target_link_libraries(native_bench PRIVATE qvignition qvignition_core qvignition_harness
                                           qvignition_service_engine qvignition_warnings
                                           benchmark::benchmark)
