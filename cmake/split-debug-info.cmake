# Run at install time on a shipped binary: its debug information goes to
# <binary>.debug, the binary is stripped and names that file (with its CRC) in a
# .gnu_debuglink section, where debuggers and addr2line look for it.
# usage: cmake -DOBJCOPY=... -DSTRIP=... -DBINARY=<installed file> -P split-debug-info.cmake

# A little-endian 32-bit number of the file at `offset`.
function(read_uint32 offset result)
    file(READ "${BINARY}" bytes OFFSET ${offset} LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" big_endian "${bytes}")
    math(EXPR value "0x${big_endian}")
    set(${result} ${value} PARENT_SCOPE)
endfunction()

# binutils stamps the PE header with the time of the copy unless told a time:
# the link time it already holds keeps every install of one build the same.
read_uint32(60 pe_header)
math(EXPR stamp_offset "${pe_header} + 8")
read_uint32(${stamp_offset} link_time)
set(ENV{SOURCE_DATE_EPOCH} ${link_time})

foreach(step "${OBJCOPY};--only-keep-debug;${BINARY};${BINARY}.debug"
             "${STRIP};--strip-all;${BINARY}"
             "${OBJCOPY};--add-gnu-debuglink=${BINARY}.debug;${BINARY}")
    execute_process(COMMAND ${step} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
