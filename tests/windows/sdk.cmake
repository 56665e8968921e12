# The SDK as integrators get it: the public header in C and C++, the C example,
# the installed tree with its CMake package and MSVC import library, and the
# release archive.
set(sdk_tests ${PROJECT_SOURCE_DIR}/tests/sdk)
set(sdk_scratch ${CMAKE_BINARY_DIR}/sdk-test)
find_program(QV_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

# Every function and constant of the header in one program: as strict C99, as
# C++11 after <windows.h>, and linked against the MSVC import library. Each
# runs with no profile beside it.
add_executable(sdk_header_c ${sdk_tests}/header_alone.c ${sdk_tests}/header_use.c)
set_target_properties(sdk_header_c PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                                              C_EXTENSIONS OFF)
target_link_libraries(sdk_header_c PRIVATE qvignition)
add_executable(sdk_header_cxx ${sdk_tests}/header_use.cpp)
# The oldest C++ that integrators are likely to build with.
set_target_properties(sdk_header_cxx PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS OFF)
target_include_directories(sdk_header_cxx PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(sdk_header_cxx PRIVATE qvignition)
add_executable(sdk_header_msvc_lib ${sdk_tests}/header_alone.c ${sdk_tests}/header_use.c)
set_target_properties(sdk_header_msvc_lib PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                                                     C_EXTENSIONS OFF)
target_include_directories(sdk_header_msvc_lib PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(sdk_header_msvc_lib PRIVATE ${CMAKE_BINARY_DIR}/lib/qvignition.lib)
add_dependencies(sdk_header_msvc_lib qvignition qvignition_msvc_import)
foreach(program sdk_header_c sdk_header_cxx sdk_header_msvc_lib)
    # A declaration without (void) is no prototype in C: the C programs say so.
    target_compile_options(${program} PRIVATE -Wall -Wextra -Werror -pedantic
                                              $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes>)
    add_dependencies(${program} QvGeneralIo_sim)
    add_test(NAME ${program} COMMAND ${program})
    set_tests_properties(${program} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK registry
        TIMEOUT 120 PASS_REGULAR_EXPRESSION "header: all checks passed")
endforeach()

# The header as an MSVC-compatible compiler sees it (_MSC_VER, its own
# dllimport), in C and C++. clang brings its own <stdint.h> when freestanding.
find_program(QV_CLANG NAMES clang-14 clang REQUIRED)
set(msvc_mode_c -x c -std=c99 -Wstrict-prototypes)
set(msvc_mode_cxx -x c++ -std=c++11)
foreach(language c cxx)
    add_test(NAME sdk_header_msvc_mode_${language}
        COMMAND ${QV_CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -fsyntax-only
                ${msvc_mode_${language}} -Wall -Wextra -Werror -pedantic
                -I${PROJECT_SOURCE_DIR}/include ${sdk_tests}/header_alone.c)
endforeach()

# The C examples built in this tree, in application folders of its own.
qvignition_wine_test(sdk_example_wine_test REGISTRY
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_example_wine_test.cpp
    LIBRARIES qvignition_wine_fixtures qvignition_event_client)
add_dependencies(sdk_example_wine_test read_inputs ignition_events hold_while_busy)

# The installed tree: its layout, its stripped binaries and their debug files,
# a consumer built with find_package, and consumers that do not build for
# 64-bit Windows turned away.
get_property(shipped_binaries GLOBAL PROPERTY qvignition_shipped_binaries)
add_test(NAME sdk_install
    COMMAND ${sdk_tests}/install-sdk.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${sdk_scratch}/prefix)
set_tests_properties(sdk_install PROPERTIES FIXTURES_SETUP sdk_installed)
add_test(NAME sdk_installed_layout
    COMMAND ${sdk_tests}/check-layout.sh ${QV_LLVM_READOBJ} ${PROJECT_SOURCE_DIR}
            ${sdk_scratch}/prefix ${PROJECT_VERSION} ${shipped_binaries})
string(REGEX REPLACE "objdump$" "" binutils_prefix ${CMAKE_OBJDUMP})
add_test(NAME sdk_debug_links
    COMMAND ${sdk_tests}/debug-links.sh ${binutils_prefix} ${PROJECT_SOURCE_DIR}
            ${sdk_scratch}/prefix ${shipped_binaries})
add_test(NAME sdk_cmake_consumer
    COMMAND ${sdk_tests}/consumer.sh ${CMAKE_COMMAND} ${QV_WINE_TOOLS} ${QV_WINE_PREFIX}
            ${sdk_scratch}/prefix ${sdk_scratch}/consumer)
set_tests_properties(sdk_cmake_consumer PROPERTIES FIXTURES_REQUIRED "wine;sdk_installed"
                                                   RESOURCE_LOCK registry TIMEOUT 300)
add_test(NAME sdk_refused_consumers
    COMMAND ${sdk_tests}/refused-consumer.sh ${CMAKE_COMMAND} ${QV_CLANG} ${sdk_scratch}/prefix
            ${sdk_scratch}/refused)
add_test(NAME sdk_release_archive
    COMMAND ${sdk_tests}/release-archive.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
            ${PROJECT_VERSION} ${sdk_scratch}/package ${sdk_scratch}/prefix ${QV_LLVM_READOBJ}
            ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${shipped_binaries})
set_tests_properties(sdk_installed_layout sdk_debug_links sdk_refused_consumers
                     sdk_release_archive PROPERTIES FIXTURES_REQUIRED sdk_installed)
