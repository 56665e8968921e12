# The contract between the CLI and the service: the configuration, the shared
# off-delay rule, the state file, the control pipe's lines and the command words.
qvignition_native_test(service_contract_test service_config_test.cpp service_config_manual_test.cpp
                                             ignition_monitor_test.cpp service_state_test.cpp
                                             command_word_test.cpp control_protocol_test.cpp
                                             log_file_path_test.cpp)
target_link_libraries(service_contract_test PRIVATE qvignition_service_contract)
# The manual whose table of the configuration's keys is checked against the code's.
target_compile_definitions(service_contract_test
                           PRIVATE QV_OPERATOR_MANUAL="${PROJECT_SOURCE_DIR}/docs/operator.md")

# The service's engine as timelines on a made-up clock, one file per topic,
# and the event lines.
qvignition_native_test(
    service_engine_test engine_timeline.cpp service_engine_action_test.cpp
    service_engine_hold_test.cpp service_engine_warning_test.cpp service_engine_abort_test.cpp
    service_engine_restart_test.cpp service_engine_stop_test.cpp service_engine_hello_test.cpp
    service_engine_fields_test.cpp service_events_test.cpp client_line_limit_test.cpp
    request_lines_test.cpp)
target_link_libraries(service_engine_test PRIVATE qvignition_service_engine)

# A file read up to one byte beyond its limit, for the configuration and the
# state, whatever the file's size.
qvignition_native_test(bounded_read_test bounded_read_test.cpp)
target_link_libraries(bounded_read_test PRIVATE qvignition_tools_common)

# Who may change what the service depends on, as a table of access lists.
qvignition_native_test(write_access_rule_test write_access_rule_test.cpp)
target_link_libraries(write_access_rule_test PRIVATE qvignition_tools_common)
