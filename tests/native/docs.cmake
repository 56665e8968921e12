# The documents against the code they describe: the porting note names every
# function a platform backend defines, and only those.
add_test(NAME porting_note_lists_platform
    COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/platform/platform.h
            -DNOTE=${PROJECT_SOURCE_DIR}/docs/architecture.md
            -P ${PROJECT_SOURCE_DIR}/tests/docs/check-porting-note.cmake)
