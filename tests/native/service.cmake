# The ignition service's platform-neutral core: the configuration, the shared
# off-delay rule and the engine on a made-up clock, the state file, the event
# lines, the control pipe's lines and the log wording.
qvignition_native_test(service_core_test service_config_test.cpp ignition_monitor_test.cpp
                                         service_engine_test.cpp service_state_test.cpp
                                         service_events_test.cpp command_word_test.cpp
                                         control_protocol_test.cpp)
target_link_libraries(service_core_test PRIVATE qvignition_service_core)

# Who may change what the service depends on, as a table of access lists.
qvignition_native_test(write_access_rule_test write_access_rule_test.cpp)
target_link_libraries(write_access_rule_test PRIVATE qvignition_tools_common)
