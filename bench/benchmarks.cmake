# Natively: Google Benchmark over the library on the fake platform.
# Windows: a timing program for the real DLL under Wine against the simulator.
if(WIN32)
    add_executable(wine_bench ${CMAKE_CURRENT_LIST_DIR}/wine_bench.cpp)
    target_link_libraries(wine_bench PRIVATE qvignition_core qvignition_harness qvignition_warnings)
    target_include_directories(wine_bench PRIVATE ${PROJECT_SOURCE_DIR})
    add_dependencies(wine_bench qvignition QvGeneralIo_sim)
else()
    find_package(benchmark REQUIRED)
    add_executable(native_bench ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp)
    target_link_libraries(native_bench PRIVATE qvignition qvignition_core qvignition_harness
                                               qvignition_service_core qvignition_warnings
                                               benchmark::benchmark)
endif()
