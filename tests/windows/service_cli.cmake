# qvignition-cli service against the prefix's real service control manager, and
# the examples ignition_events and hold_while_busy against the running service,
# in a prefix of their own: the tests install and remove the one service
# "qvignition", so they take that prefix one at a time.
add_library(qvignition_service_cli_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/service_cli_fixture.cpp)
target_link_libraries(qvignition_service_cli_fixture PUBLIC qvignition_service_fixture
                                                     PRIVATE qvignition_event_client
                                                             qvignition_warnings)

# A stand-in for WTSAPI32.dll with signed-in sessions, which the status test
# has the service load in place of Wine's (that lists none).
add_library(fake_wtsapi32 SHARED
    ${CMAKE_CURRENT_LIST_DIR}/fakewts/fake_wts.cpp ${CMAKE_CURRENT_LIST_DIR}/fakewts/fake_wts.def)
set_target_properties(fake_wtsapi32 PROPERTIES PREFIX "")
target_link_libraries(fake_wtsapi32 PRIVATE qvignition_warnings)

foreach(topic IN ITEMS install start upgrade status events hold console log)
    qvignition_wine_test(service_cli_${topic}_wine_test PREFIX service-cli
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_cli_${topic}_wine_test.cpp
        LIBRARIES qvignition_service_cli_fixture qvignition_service_windows
                  qvignition_event_client qvignition_cli_hold shell32)
    add_dependencies(service_cli_${topic}_wine_test qvignition-cli qvignition-service
                     ignition_events hold_while_busy service_helper)
    set_tests_properties(service_cli_${topic}_wine_test PROPERTIES RESOURCE_LOCK service-cli)
endforeach()
add_dependencies(service_cli_status_wine_test fake_wtsapi32)
# The text status prints local times: in a zone of its own, +05:30 all year.
set_tests_properties(service_cli_status_wine_test PROPERTIES
    ENVIRONMENT_MODIFICATION TZ=set:Asia/Kolkata)
