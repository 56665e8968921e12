# The WMI board query: against Wine's own WMI in the base prefix, and against a
# fake WMI locator in a prefix of its own that registers the fake in place of
# the real locator.

# The fake locator, built into a folder of its own.
add_library(fakewmi SHARED
    ${CMAKE_CURRENT_LIST_DIR}/fakewmi/fake_wmi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakewmi/fake_wmi.def)
set_target_properties(fakewmi PROPERTIES PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakewmi
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakewmi)
target_include_directories(fakewmi PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fakewmi PRIVATE qvignition_warnings ole32 oleaut32 uuid wbemuuid)

# A copy of the base prefix whose WMI locator is the fake.
set(QV_FAKE_WMI_PREFIX ${QV_WINE_ROOT}/fakewmi)
add_test(NAME fake_wmi_prefix
    COMMAND ${QV_WINE_TOOLS}/make-fake-wmi-prefix ${QV_FAKE_WMI_PREFIX} ${QV_WINE_PREFIX}
            ${CMAKE_BINARY_DIR}/fakewmi/fakewmi.dll)
set_tests_properties(fake_wmi_prefix PROPERTIES
    FIXTURES_SETUP fake_wmi FIXTURES_REQUIRED wine TIMEOUT 600)

set(wmi_test_sources ${CMAKE_CURRENT_LIST_DIR}/wmi_fixture.cpp)

qvignition_wine_test(wmi_query_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wmi_query_wine_test.cpp ${wmi_test_sources}
    LIBRARIES qvignition_core qvignition_wine_fixtures)

# Programs run in the fake-WMI prefix.
function(qvignition_fake_wmi_test name)
    qvignition_wine_test(${name} ${ARGN})
    add_dependencies(${name} fakewmi)
    set_tests_properties(${name} PROPERTIES
        FIXTURES_REQUIRED "wine;fake_wmi"
        ENVIRONMENT WINEPREFIX=${QV_FAKE_WMI_PREFIX})
endfunction()

qvignition_fake_wmi_test(fake_wmi_query_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_wmi_query_wine_test.cpp ${wmi_test_sources}
    LIBRARIES qvignition_core qvignition_wine_fixtures)

# From the board strings to the registry cache; it writes the prefix's registry.
qvignition_fake_wmi_test(wmi_identity_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wmi_identity_wine_test.cpp ${wmi_test_sources}
    LIBRARIES qvignition_core qvignition_wine_fixtures)
set_tests_properties(wmi_identity_wine_test PROPERTIES RESOURCE_LOCK fake_wmi_registry)

# qvignition-cli identity and doctor against the fake locator; they write the
# prefix's registry.
qvignition_fake_wmi_test(cli_wmi_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_wmi_wine_test.cpp ${wmi_test_sources}
    LIBRARIES qvignition_core qvignition_wine_fixtures qvignition_json)
add_dependencies(cli_wmi_wine_test qvignition-cli)
set_tests_properties(cli_wmi_wine_test PROPERTIES RESOURCE_LOCK fake_wmi_registry)
