# The scripts of scripts/, without building or starting anything: the options
# each takes, QV_JOBS, and the UTF-8 locale that they and the Wine runs take.
foreach(check IN ITEMS options locale)
    add_test(NAME scripts_${check}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/scripts/${check}.sh ${PROJECT_SOURCE_DIR}
                ${CMAKE_BINARY_DIR}/scripts-test/${check})
endforeach()
