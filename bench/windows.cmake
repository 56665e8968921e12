# A timing program for the real DLL under Wine against the simulator.
add_executable(wine_bench ${CMAKE_CURRENT_LIST_DIR}/wine_bench.cpp)
target_link_libraries(wine_bench PRIVATE qvignition_core qvignition_harness qvignition_warnings)
target_include_directories(wine_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(wine_bench qvignition QvGeneralIo_sim)

# The baseline of the service's CPU time per poll: a process that only waits.
add_executable(bare_wait ${CMAKE_CURRENT_LIST_DIR}/bare_wait.cpp)
target_link_libraries(bare_wait PRIVATE qvignition_warnings)
add_dependencies(bare_wait qvignition-service qvignition QvGeneralIo_sim)

# The flood of the control pipe for the service's memory under it.
add_executable(control_flood ${CMAKE_CURRENT_LIST_DIR}/control_flood.cpp)
target_link_libraries(control_flood PRIVATE qvignition_warnings)

# The service's moments against their bare baselines: its start to the first
# poll, and the due moment to its before-action command; stamp.exe is the bare
# program and the command, writing the moment it began.
add_executable(stamp ${CMAKE_CURRENT_LIST_DIR}/stamp.cpp)
target_link_libraries(stamp PRIVATE qvignition_warnings)
add_executable(service_timing ${CMAKE_CURRENT_LIST_DIR}/service_timing.cpp)
target_link_libraries(service_timing PRIVATE qvignition_service_contract qvignition_tools_windows
    qvignition_warnings)
target_include_directories(service_timing PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(service_timing stamp qvignition-service qvignition QvGeneralIo_sim)
