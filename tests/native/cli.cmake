# qvignition-cli natively: check-profile on the shared table of profiles, the
# watch logic, and doctor on the fake platform.
include(${PROJECT_SOURCE_DIR}/tests/data/profiles/cases.cmake)
# /proc/self/mem opens but fails at the first read, whoever runs the tests.
qvignition_check_profile_cases(RUNNER $<TARGET_FILE:qvignition-cli> UNREADABLE /proc/self/mem)

# The sample profiles that the SDK ships are clean.
file(GLOB sample_profiles CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/profiles/*.json)
foreach(profile IN LISTS sample_profiles)
    get_filename_component(name ${profile} NAME_WLE)
    add_test(NAME cli_check_profile.sample.${name}
        COMMAND qvignition-cli check-profile ${profile})
endforeach()

qvignition_native_test(cli_watch_test cli_watch_test.cpp)
target_link_libraries(cli_watch_test PRIVATE qvignition_cli_watch)
qvignition_native_test(cli_doctor_test cli_doctor_test.cpp)
target_link_libraries(cli_doctor_test PRIVATE qvignition_cli_profile)
# The one walk of initialisation as the library, doctor and the service see it.
qvignition_native_test(initialization_walk_test initialization_walk_test.cpp)
target_link_libraries(initialization_walk_test PRIVATE qvignition_cli_profile)

qvignition_native_test(cli_check_profile_test cli_check_profile_test.cpp)
target_link_libraries(cli_check_profile_test PRIVATE qvignition_cli_profile)
target_compile_definitions(cli_check_profile_test PRIVATE
    QV_CHECK_PROFILE_CASES="${PROJECT_SOURCE_DIR}/tests/data/profiles"
    QV_PROFILE_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus/fuzz_profile")

qvignition_native_test(cli_identity_test cli_identity_test.cpp)
target_link_libraries(cli_identity_test PRIVATE qvignition_cli_profile)

qvignition_native_test(cli_hold_test cli_hold_test.cpp)
target_link_libraries(cli_hold_test PRIVATE qvignition_cli_hold)

qvignition_native_test(cli_help_test cli_help_test.cpp)
target_compile_definitions(cli_help_test PRIVATE QV_CLI_PROGRAM="$<TARGET_FILE:qvignition-cli>")
add_dependencies(cli_help_test qvignition-cli)
