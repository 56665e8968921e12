# Runs "qvignition-cli check-profile" for one case and compares what it prints on
# standard output, followed by "exit <code>", with <case>.expected.
#   cmake -DRUNNER=<program|leading|arguments> -DCASE=<folder>/<case> -P run-case.cmake
# The arguments are the lines of <case>.args when that file exists, else <case>.json.
# With -DUNREADABLE=<path> the argument is that path, which must give nothing on
# standard output, "qvignition-cli: cannot open <path>" on standard error and exit 2.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" RUNNER "${RUNNER}")
get_filename_component(folder "${CASE}" DIRECTORY)
get_filename_component(name "${CASE}" NAME)
if(DEFINED UNREADABLE)
    set(arguments "${UNREADABLE}")
elseif(EXISTS "${CASE}.args")
    file(STRINGS "${CASE}.args" arguments)
else()
    set(arguments "${name}.json")
endif()
execute_process(COMMAND ${RUNNER} check-profile ${arguments}
    WORKING_DIRECTORY "${folder}"
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE code)
# Windows programs end their lines with CR LF.
string(REPLACE "\r\n" "\n" output "${output}")
string(REPLACE "\r\n" "\n" errors "${errors}")
string(APPEND output "exit ${code}\n")
if(DEFINED UNREADABLE)
    set(expected "exit 2\n")
    set(expected_errors "qvignition-cli: cannot open ${UNREADABLE}\n")
else()
    file(READ "${CASE}.expected" expected)
    set(expected_errors "${errors}")
endif()
if(NOT output STREQUAL expected OR NOT errors STREQUAL expected_errors)
    message(FATAL_ERROR "check-profile ${arguments} printed:\n${output}\n"
                        "expected:\n${expected}\nstandard error:\n${errors}\n"
                        "expected on standard error:\n${expected_errors}")
endif()
