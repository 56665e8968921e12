# A timing program for the real DLL under Wine against the simulator.
add_executable(wine_bench ${CMAKE_CURRENT_LIST_DIR}/wine_bench.cpp)
target_link_libraries(wine_bench PRIVATE qvignition_core qvignition_harness qvignition_warnings)
target_include_directories(wine_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(wine_bench qvignition QvGeneralIo_sim)
