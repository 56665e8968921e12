# The Linux platform: the Linux backend of platform/, libqvignition.so.1 with
# exactly the five functions of qvignition.h, the port provider, the
# simulator, the examples and the packages.
include(GNUInstallDirs)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# Where the backend finds /sys, /var/lib, /dev/port and the installed library
# folder: below QV_SYSTEM_ROOT, which only the tests' build sets (the linux
# presets but linux-package), at build time. Empty: the system's own.
set(QV_SYSTEM_ROOT "" CACHE PATH "Folder the backend takes for / (the tests' build only)")
# The folder of the library and the port provider, once installed.
set(QV_LIBRARY_FOLDER ${CMAKE_INSTALL_FULL_LIBDIR})
add_library(qvignition_system_paths INTERFACE)
target_compile_definitions(qvignition_system_paths INTERFACE
    QVIGNITION_SYSTEM_ROOT="${QV_SYSTEM_ROOT}" QVIGNITION_LIBRARY_FOLDER="${QV_LIBRARY_FOLDER}")

# What the backend and the port provider share: reading files, the port access.
add_library(qvignition_linux_system STATIC
    platform/linux/file_reads.cpp platform/linux/port_access.cpp)
target_include_directories(qvignition_linux_system PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qvignition_linux_system PUBLIC qvignition_system_paths
                                              PRIVATE qvignition_warnings)
set_target_properties(qvignition_linux_system PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_sources(qvignition_core PRIVATE
    platform/linux/config_query.cpp
    platform/linux/files.cpp
    platform/linux/general_io.cpp
    platform/linux/general_io_provider.cpp
    platform/linux/identity_cache.cpp
    platform/linux/smbios_strings.cpp
    platform/linux/text.cpp)
target_link_libraries(qvignition_core PUBLIC qvignition_linux_system dl)

# The product: libqvignition.so.1, whose only exports are the five functions,
# fixed by the version script; everything else, the C++ runtime's symbols of
# the static core included, stays inside.
add_library(qvignition SHARED api/exports.cpp)
set_target_properties(qvignition PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/api/qvignition.map)
target_compile_definitions(qvignition PRIVATE QVIGNITION_BUILDING)
target_link_options(qvignition PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/api/qvignition.map -Wl,--exclude-libs,ALL)
target_link_libraries(qvignition PRIVATE qvignition_core)

# A general-I/O provider's exports: its three functions and its description.
# A second argument names another list of exports (the desk simulator's).
function(qvignition_general_io_provider target)
    set(exports ${PROJECT_SOURCE_DIR}/platform/linux/QvGeneralIo.map)
    if(ARGC GREATER 1)
        set(exports ${ARGV1})
    endif()
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME QvGeneralIo CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${exports})
    target_compile_definitions(${target} PRIVATE QVGENERALIO_EXPORTS)
    target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
endfunction()

# The port provider: libQvGeneralIo.so on /dev/port.
add_library(QvGeneralIo_port SHARED platform/linux/port_provider.cpp)
qvignition_general_io_provider(QvGeneralIo_port)
set_target_properties(QvGeneralIo_port PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/port)
target_link_libraries(QvGeneralIo_port PRIVATE qvignition_linux_system qvignition_warnings)

add_subdirectory(sim)

# The examples in the tree's own build, and, in the build on the system's own
# paths, the SDK tarball and the Debian package.
add_library(qvignition::headers INTERFACE IMPORTED)
set_target_properties(qvignition::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}/include)
add_subdirectory(examples)
if(NOT QV_SYSTEM_ROOT)
    include(cmake/linux-packages.cmake)
endif()
