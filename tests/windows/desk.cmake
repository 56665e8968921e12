# scripts/desk from up to down against the build tree's programs, in a desk
# folder and prefix of its own inside the build tree (never build/desk).
add_test(NAME desk_up_down
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/desk_up_down.sh ${PROJECT_SOURCE_DIR}/scripts/desk
            $<TARGET_FILE_DIR:qvignition-cli> ${QV_WINE_PREFIX} ${CMAKE_BINARY_DIR}/desk-test)
set_tests_properties(desk_up_down PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
