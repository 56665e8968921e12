# The scripts run everything in a UTF-8 locale, and the native programs take
# none from the environment: this row holds them to it, check-profile printing
# a board name beyond ASCII in the C locale, as on a fresh machine.
add_test(NAME cli_check_profile.c_locale
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:qvignition-cli>
            -DCASE=${PROJECT_SOURCE_DIR}/tests/data/c_locale/board-beyond-ascii
            -P ${PROJECT_SOURCE_DIR}/tests/data/profiles/run-case.cmake)
set_tests_properties(cli_check_profile.c_locale PROPERTIES ENVIRONMENT LC_ALL=C)
