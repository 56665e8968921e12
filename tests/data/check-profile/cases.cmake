# One ctest test per case of this folder (see run-case.cmake), named
# cli_check_profile.<case>. RUNNER: the program that runs qvignition-cli, with
# its leading arguments. PROPERTIES: test properties for every case.
set(QV_CHECK_PROFILE_CASES ${CMAKE_CURRENT_LIST_DIR})
function(qvignition_check_profile_cases)
    cmake_parse_arguments(ARG "" "" "RUNNER;PROPERTIES" ${ARGN})
    # A list cannot pass through one -D argument; the script splits at "|".
    list(JOIN ARG_RUNNER "|" runner)
    file(GLOB cases CONFIGURE_DEPENDS ${QV_CHECK_PROFILE_CASES}/*.expected)
    foreach(expected IN LISTS cases)
        get_filename_component(case ${expected} NAME_WLE)
        add_test(NAME cli_check_profile.${case}
            COMMAND ${CMAKE_COMMAND} "-DRUNNER=${runner}" -DCASE=${QV_CHECK_PROFILE_CASES}/${case}
                    -P ${QV_CHECK_PROFILE_CASES}/run-case.cmake)
        if(ARG_PROPERTIES)
            set_tests_properties(cli_check_profile.${case} PROPERTIES ${ARG_PROPERTIES})
        endif()
    endforeach()
endfunction()
