# End-to-end queries through the real DLL, in host processes of their own.
add_executable(query_host ${PROJECT_SOURCE_DIR}/tests/common/query_host.cpp)
target_link_libraries(query_host PRIVATE qvignition qvignition_warnings)
target_include_directories(query_host PRIVATE ${CMAKE_SOURCE_DIR})

qvignition_wine_test(queries_wine_test REGISTRY
    SOURCES queries_wine_test.cpp
    LIBRARIES qvignition_core qvignition_wine_fixtures)
add_dependencies(queries_wine_test query_host)

add_test(NAME long_path_host
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/long_path_host.sh
            ${QV_WINE_TOOLS} ${QV_WINE_PREFIX} ${QV_DLL_DIRS}
            $<TARGET_FILE:query_host> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(long_path_host PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK registry
                                               TIMEOUT 120)

qvignition_wine_test(openable_path_wine_test
    SOURCES openable_path_wine_test.cpp
    LIBRARIES qvignition_core)
