# qvignition-cli under Wine: check-profile on the shared table of profiles, and
# the commands that read the inputs and the identity, in application folders of
# their own.
include(${PROJECT_SOURCE_DIR}/tests/data/check-profile/cases.cmake)
qvignition_check_profile_cases(
    RUNNER ${QV_WINE_TOOLS}/run-wine ${QV_WINE_PREFIX} ${QV_DLL_DIRS} $<TARGET_FILE:qvignition-cli>
    PROPERTIES FIXTURES_REQUIRED wine)

# Application folders for the SDK's programs, shared with the SDK's tests.
add_library(qvignition_app_fixture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cli_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/host_fixture.cpp)
string(REPLACE "/" "\\\\" sample_profiles "Z:${PROJECT_SOURCE_DIR}/profiles")
target_compile_definitions(qvignition_app_fixture PRIVATE
    "QV_SAMPLE_PROFILES=\"${sample_profiles}\"")
target_include_directories(qvignition_app_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qvignition_app_fixture PUBLIC gtest PRIVATE qvignition_warnings)

qvignition_wine_test(cli_wine_test REGISTRY
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_wine_test.cpp
    LIBRARIES qvignition_app_fixture)
add_dependencies(cli_wine_test qvignition-cli)
