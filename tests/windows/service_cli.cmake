# qvignition-cli service against the prefix's real service control manager, and
# the examples ignition_events and hold_while_busy against the running service,
# in a prefix of their own: the tests install and remove the one service
# "qvignition", so they take that prefix one at a time.
add_library(qvignition_service_cli_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/service_cli_fixture.cpp)
target_link_libraries(qvignition_service_cli_fixture PUBLIC qvignition_service_fixture
                                                     PRIVATE qvignition_event_client
                                                             qvignition_warnings)

foreach(topic IN ITEMS install upgrade status events hold console)
    qvignition_wine_test(service_cli_${topic}_wine_test PREFIX service-cli
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_cli_${topic}_wine_test.cpp
        LIBRARIES qvignition_service_cli_fixture qvignition_service_windows
                  qvignition_event_client qvignition_cli_hold shell32)
    add_dependencies(service_cli_${topic}_wine_test qvignition-cli qvignition-service
                     ignition_events hold_while_busy service_helper)
    set_tests_properties(service_cli_${topic}_wine_test PROPERTIES RESOURCE_LOCK service-cli)
endforeach()
