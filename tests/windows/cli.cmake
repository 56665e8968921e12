# qvignition-cli under Wine: check-profile on the shared table of profiles, and
# the commands that read the inputs and the identity, in application folders of
# their own.
include(${PROJECT_SOURCE_DIR}/tests/data/profiles/cases.cmake)
qvignition_check_profile_cases(
    RUNNER ${QV_WINE_TOOLS}/run-wine ${QV_WINE_PREFIX} ${QV_DLL_DIRS} $<TARGET_FILE:qvignition-cli>
    PROPERTIES FIXTURES_REQUIRED wine)

# The tool starts without qvignition.dll and QvGeneralIo.dll, which it loads at
# run time, and imports only Known DLLs, which no copy beside it can replace.
add_test(NAME cli_exe_imports
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_known_dll_imports.sh ${CMAKE_OBJDUMP}
            ${CMAKE_CURRENT_LIST_DIR}/known_dlls.txt $<TARGET_FILE:qvignition-cli>)

qvignition_wine_test(cli_wine_test REGISTRY
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_wine_test.cpp
    LIBRARIES qvignition_wine_fixtures qvignition_tools_windows qvignition_json)
add_dependencies(cli_wine_test qvignition-cli service_helper)
# A zone half an hour off whole hours, so that watch's offsets are seen in full.
set_tests_properties(cli_wine_test PROPERTIES ENVIRONMENT TZ=Asia/Kolkata)
