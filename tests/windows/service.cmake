# The service program qvignition-service.exe: its Windows pieces in-process,
# and the program itself in console mode and under the service control manager.
add_executable(service_helper ${CMAKE_CURRENT_LIST_DIR}/service_helper.cpp)
target_link_libraries(service_helper PRIVATE qvignition_warnings)

add_library(qvignition_event_client STATIC ${CMAKE_CURRENT_LIST_DIR}/event_client.cpp)
target_include_directories(qvignition_event_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qvignition_event_client PRIVATE qvignition_warnings)

add_library(qvignition_service_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/service_fixture.cpp)
target_compile_definitions(qvignition_service_fixture PRIVATE
    "QV_SAMPLE_PROFILES=\"${sample_profiles}\"")
target_link_libraries(qvignition_service_fixture PUBLIC qvignition_wine_fixtures
                                                 PRIVATE qvignition_tools_windows
                                                         qvignition_warnings)

# The event log source test writes the prefix's registry. The log and the
# protected files are tried against links laid out from the Linux side.
set(QV_LINK_FOLDER ${CMAKE_BINARY_DIR}/link-test)
string(REPLACE "/" "\\\\" link_folder "Z:${QV_LINK_FOLDER}")
add_test(NAME service_links COMMAND ${CMAKE_CURRENT_LIST_DIR}/make_links.sh ${QV_LINK_FOLDER})
set_tests_properties(service_links PROPERTIES FIXTURES_SETUP service_links)
# One program for the pieces, to start Wine once for all of them.
set(service_parts_sources service_parts_fixture.cpp command_runner_wine_test.cpp
    action_table_wine_test.cpp session_warner_wine_test.cpp event_pipe_wine_test.cpp
    service_pipe_client_wine_test.cpp write_access_wine_test.cpp service_files_wine_test.cpp
    loader_wine_test.cpp event_log_wine_test.cpp)
list(TRANSFORM service_parts_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
qvignition_wine_test(service_parts_wine_test REGISTRY
    SOURCES ${service_parts_sources}
    LIBRARIES qvignition_service_windows qvignition_cli_service qvignition_event_client
              qvignition_service_fixture)
# The event IDs are read from the message table of the service program itself.
add_dependencies(service_parts_wine_test service_helper qvignition-service)
target_compile_definitions(service_parts_wine_test PRIVATE "QV_LINK_FOLDER=\"${link_folder}\""
    "QV_SERVICE_EXE=\"Z:$<TARGET_FILE:qvignition-service>\"")
set_tests_properties(service_parts_wine_test PROPERTIES FIXTURES_REQUIRED "wine;service_links")

# The control pipe's server in-process, with clients in the test and in a child.
qvignition_wine_test(control_pipe_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_pipe_wine_test.cpp
    LIBRARIES qvignition_service_windows qvignition_event_client qvignition_wine_fixtures)
add_dependencies(control_pipe_wine_test service_helper)

# The service runs as SYSTEM: it imports only Known DLLs, which no copy beside it can replace.
add_test(NAME service_exe_imports
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_known_dll_imports.sh ${CMAKE_OBJDUMP}
            ${CMAKE_CURRENT_LIST_DIR}/known_dlls.txt $<TARGET_FILE:qvignition-service>)

# The service program in folders of its own under a prefix of its own: tests
# there install the one service "qvignition" and serve the one event pipe, so
# they run one at a time and apart from every other test.
set(QV_SERVICE_PREFIX ${QV_WINE_ROOT}/service)
add_test(NAME service_prefix
    COMMAND ${QV_WINE_TOOLS}/make-prefix ${QV_SERVICE_PREFIX} ${QV_WINE_PREFIX})
set_tests_properties(service_prefix PROPERTIES
    FIXTURES_SETUP service_wine FIXTURES_REQUIRED wine TIMEOUT 600)

qvignition_wine_test(service_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_wine_test.cpp
    LIBRARIES qvignition_service_fixture qvignition_event_client qvignition_json)
add_dependencies(service_wine_test qvignition-service service_helper)
set_tests_properties(service_wine_test PROPERTIES
    FIXTURES_REQUIRED "wine;service_wine" ENVIRONMENT WINEPREFIX=${QV_SERVICE_PREFIX}
    RESOURCE_LOCK service_prefix TIMEOUT 900)

# The control pipe of the program: a flood while a command runs, and the
# limits per user of a console run that counts nobody as an administrator.
qvignition_wine_test(service_control_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_control_wine_test.cpp
    LIBRARIES qvignition_service_fixture qvignition_event_client qvignition_service_contract
              qvignition_json)
add_dependencies(service_control_wine_test qvignition-service service_helper)
set_tests_properties(service_control_wine_test PROPERTIES
    FIXTURES_REQUIRED "wine;service_wine" ENVIRONMENT WINEPREFIX=${QV_SERVICE_PREFIX}
    RESOURCE_LOCK service_prefix TIMEOUT 300)

add_test(NAME service_console_ctrl_c
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/service_console_ctrl_c.sh ${QV_WINE_TOOLS}/run-wine
            ${QV_SERVICE_PREFIX} ${QV_DLL_DIRS} $<TARGET_FILE:qvignition-service>
            $<TARGET_FILE:qvignition> $<TARGET_FILE:QvGeneralIo_sim>
            ${CMAKE_BINARY_DIR}/service-test/ctrl-c)
set_tests_properties(service_console_ctrl_c PROPERTIES
    FIXTURES_REQUIRED "wine;service_wine" RESOURCE_LOCK service_prefix TIMEOUT 120)

# The event IDs and types of a console run's events, as Wine's debug channels
# show its ReportEventW calls (Wine keeps no event log to read them back from).
add_test(NAME service_event_ids
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/service_event_ids.sh ${QV_SERVICE_PREFIX}
            $<TARGET_FILE:qvignition-service> $<TARGET_FILE:qvignition>
            $<TARGET_FILE:QvGeneralIo_sim> ${CMAKE_BINARY_DIR}/service-test/event-ids)
set_tests_properties(service_event_ids PROPERTIES
    FIXTURES_REQUIRED "wine;service_wine" RESOURCE_LOCK service_prefix TIMEOUT 120)
