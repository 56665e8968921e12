# The profile cases of the tests, each profile written once as <case>.json:
# profile_document_test reads those it names (as board "B", serial "1"), a
# <case>.expected makes it a case of qvignition-cli check-profile (see
# run-case.cmake), and every one is a seed of fuzz_profile.
#
# qvignition_check_profile_cases adds one ctest test per <case>.expected, named
# cli_check_profile.<case>. RUNNER: the program that runs qvignition-cli, with
# its leading arguments. PROPERTIES: test properties for every case.
# UNREADABLE: paths that open but cannot be read, besides a directory, each
# expected to give "cannot open" and exit 2 (cli_check_profile.unreadable.<n>).
set(QV_CHECK_PROFILE_CASES ${CMAKE_CURRENT_LIST_DIR})
function(qvignition_check_profile_cases)
    cmake_parse_arguments(ARG "" "" "RUNNER;PROPERTIES;UNREADABLE" ${ARGN})
    # A list cannot pass through one -D argument; the script splits at "|".
    list(JOIN ARG_RUNNER "|" runner)
    file(GLOB cases CONFIGURE_DEPENDS ${QV_CHECK_PROFILE_CASES}/*.expected)
    set(tests)
    foreach(expected IN LISTS cases)
        get_filename_component(case ${expected} NAME_WLE)
        add_test(NAME cli_check_profile.${case}
            COMMAND ${CMAKE_COMMAND} "-DRUNNER=${runner}" -DCASE=${QV_CHECK_PROFILE_CASES}/${case}
                    -P ${QV_CHECK_PROFILE_CASES}/run-case.cmake)
        list(APPEND tests cli_check_profile.${case})
    endforeach()
    # The case folder itself, given as FILE: a directory is not a profile.
    set(index 0)
    foreach(path IN ITEMS . LISTS ARG_UNREADABLE)
        add_test(NAME cli_check_profile.unreadable.${index}
            COMMAND ${CMAKE_COMMAND} "-DRUNNER=${runner}" -DCASE=${QV_CHECK_PROFILE_CASES}/unreadable
                    -DUNREADABLE=${path} -P ${QV_CHECK_PROFILE_CASES}/run-case.cmake)
        list(APPEND tests cli_check_profile.unreadable.${index})
        math(EXPR index "${index} + 1")
    endforeach()
    if(ARG_PROPERTIES)
        set_tests_properties(${tests} PROPERTIES ${ARG_PROPERTIES})
    endif()
endfunction()
