# DLLs planted beside the service and the CLI under the names of system DLLs
# that are not Known DLLs: one source, one DLL per name, made in a folder of
# their own (never on a test's DLL path). Under the Wine overrides below a plain
# load from a program's folder takes them; the programs never do.
foreach(name VERSION POWRPROF)
    add_library(planted_${name} SHARED
        ${CMAKE_CURRENT_LIST_DIR}/planted_dll.cpp ${CMAKE_CURRENT_LIST_DIR}/planted_dll.def)
    set_target_properties(planted_${name} PROPERTIES
        OUTPUT_NAME ${name} PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)
    target_link_libraries(planted_${name} PRIVATE qvignition_warnings)
endforeach()

add_executable(planted_dll_probe ${CMAKE_CURRENT_LIST_DIR}/planted_dll_probe.cpp)
target_link_libraries(planted_dll_probe PRIVATE qvignition_tools_windows qvignition_warnings)

# A prefix of its own: the service serves the prefix's one event pipe. Wine
# takes a DLL of these names from a program's folder only with the override,
# and a child reads it from the Unix environment, so ctest sets it.
qvignition_wine_test(planted_dll_wine_test PREFIX planted
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/planted_dll_wine_test.cpp
    LIBRARIES qvignition_service_fixture qvignition_tools_windows)
add_dependencies(planted_dll_wine_test
    qvignition-service qvignition-cli service_helper planted_dll_probe planted_VERSION
    planted_POWRPROF)
set_property(TEST planted_dll_wine_test APPEND PROPERTY
    ENVIRONMENT "WINEDLLOVERRIDES=version,powrprof=n,b")
