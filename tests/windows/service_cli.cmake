# qvignition-cli service against the prefix's real service control manager, and
# the examples ignition_events and hold_while_busy against the running service,
# in a prefix of their own: the tests install and remove the one service
# "qvignition".
qvignition_wine_test(service_cli_wine_test PREFIX service-cli
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_cli_wine_test.cpp
    LIBRARIES qvignition_service_windows qvignition_event_client qvignition_service_fixture
              qvignition_cli_hold shell32)
add_dependencies(service_cli_wine_test qvignition-cli qvignition-service ignition_events
                 hold_while_busy)
