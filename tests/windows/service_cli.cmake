# qvignition-cli service against the prefix's real service control manager, and
# the ignition_events example against the running service. A prefix of their
# own: the service's name is one per prefix, and the tests install and remove it.
set(QV_SERVICE_CLI_PREFIX ${QV_WINE_ROOT}/service-cli)
add_test(NAME service_cli_prefix
    COMMAND ${QV_WINE_TOOLS}/make-prefix ${QV_SERVICE_CLI_PREFIX} ${QV_WINE_PREFIX})
set_tests_properties(service_cli_prefix PROPERTIES
    FIXTURES_SETUP service_cli_prefix FIXTURES_REQUIRED wine TIMEOUT 600)

qvignition_wine_test(service_cli_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_cli_wine_test.cpp
    LIBRARIES qvignition_service_windows qvignition_event_client qvignition_service_fixture)
add_dependencies(service_cli_wine_test qvignition-cli qvignition-service ignition_events)
set_tests_properties(service_cli_wine_test PROPERTIES
    FIXTURES_REQUIRED "wine;service_cli_prefix"
    ENVIRONMENT WINEPREFIX=${QV_SERVICE_CLI_PREFIX})
