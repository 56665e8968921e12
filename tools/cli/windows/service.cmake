# qvignition-cli service: the ignition service's management, Windows only.
add_library(qvignition_cli_service STATIC
    ${CMAKE_CURRENT_LIST_DIR}/service_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_lifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_upgrade.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_pipe_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_config_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_hold.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_pipe_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kept_state.cpp)
target_include_directories(qvignition_cli_service PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qvignition_cli_service
    PUBLIC qvignition_cli11
    PRIVATE qvignition_cli_profile qvignition_cli_hold qvignition_service_contract
            qvignition_tools_windows qvignition_core qvignition_warnings)
