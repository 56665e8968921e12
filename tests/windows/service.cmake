# The service program qvignition-service.exe: its Windows pieces in-process,
# and the program itself in console mode and under the service control manager.
add_executable(service_helper ${CMAKE_CURRENT_LIST_DIR}/service_helper.cpp)
target_link_libraries(service_helper PRIVATE qvignition_warnings)

add_library(qvignition_event_client STATIC ${CMAKE_CURRENT_LIST_DIR}/event_client.cpp)
target_include_directories(qvignition_event_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qvignition_event_client PRIVATE qvignition_warnings)

# The event log source test writes the prefix's registry.
qvignition_wine_test(service_parts_wine_test REGISTRY
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_parts_wine_test.cpp
    LIBRARIES qvignition_service_windows qvignition_event_client qvignition_wine_fixtures)
add_dependencies(service_parts_wine_test service_helper)

add_test(NAME service_exe_imports
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_service_exe.sh ${CMAKE_OBJDUMP}
            $<TARGET_FILE:qvignition-service>)
