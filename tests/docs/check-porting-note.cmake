# The porting note of docs/architecture.md lists, in its table of functions,
# exactly the functions that platform/platform.h declares for a backend to
# define: none missing, none that the header does not declare.
# usage: cmake -DHEADER=platform/platform.h -DNOTE=docs/architecture.md -P check-porting-note.cmake

# Each declaration starts at a line's first column with its return type; the
# header's comments, preprocessor lines, types and continued lines do not.
file(READ ${HEADER} header)
string(REGEX MATCHALL "\n[A-Za-z_][^\n(]* [A-Za-z_][A-Za-z0-9_]*\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".* ([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
endforeach()
if(NOT declared)
    message(FATAL_ERROR "${HEADER}: no function declaration found")
endif()

file(READ ${NOTE} note)
string(FIND "${note}" "\n## Porting to another system\n" section)
if(section EQUAL -1)
    message(FATAL_ERROR "${NOTE}: no section \"Porting to another system\"")
endif()
string(SUBSTRING "${note}" ${section} -1 note)
set(table_header "\n| Function | What the backend does |\n|---|---|\n")
string(FIND "${note}" "${table_header}" table)
if(table EQUAL -1)
    message(FATAL_ERROR "${NOTE}: the porting note has no table headed \"| Function | What the backend does |\"")
endif()
string(LENGTH "${table_header}" header_length)
math(EXPR rows_start "${table} + ${header_length}")
string(SUBSTRING "${note}" ${rows_start} -1 rows)
# The table ends at its first line that is not a row.
string(REGEX MATCH "^(\\|[^\n]*\n)*" rows "${rows}")
string(REGEX MATCHALL "[^\n]+" rows "${rows}")
set(listed)
foreach(row IN LISTS rows)
    if(NOT row MATCHES "^\\| `([A-Za-z_][A-Za-z0-9_]*)` \\|")
        message(FATAL_ERROR "${NOTE}: a row of the porting note's table does not begin with one function's name: ${row}")
    endif()
    list(APPEND listed ${CMAKE_MATCH_1})
endforeach()

set(missing ${declared})
if(listed)
    list(REMOVE_ITEM missing ${listed})
endif()
set(extra ${listed})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra)
    message(FATAL_ERROR "${NOTE}: the porting note's functions differ from ${HEADER}:\n"
                        "  declared but not listed: ${missing}\n"
                        "  listed but not declared: ${extra}")
endif()
list(LENGTH declared count)
message(STATUS "the porting note lists the ${count} functions of ${HEADER}")
