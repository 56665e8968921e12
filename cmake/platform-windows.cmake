# The Windows platform: the Windows backend of platform/, the DLL with its
# exports and version resource, the simulator, the examples and the SDK.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# Every Windows binary carries its C++ runtime, so it needs no MinGW DLL.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -static")
# Debug information for the .debug files shipped beside the stripped binaries.
string(APPEND CMAKE_C_FLAGS " -g")
string(APPEND CMAKE_CXX_FLAGS " -g")

# The board maker's general-I/O library, imported by name.
set(general_io_def ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/QvGeneralIo.def)
set(general_io_import ${CMAKE_BINARY_DIR}/lib/libQvGeneralIo.a)
add_custom_command(OUTPUT ${general_io_import}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_DLLTOOL} -d ${general_io_def} -l ${general_io_import}
    DEPENDS ${general_io_def}
    COMMENT "Import library for QvGeneralIo.dll")
add_custom_target(general_io_import DEPENDS ${general_io_import})
add_library(QvGeneralIo_import INTERFACE)
add_dependencies(QvGeneralIo_import general_io_import)
target_link_libraries(QvGeneralIo_import INTERFACE ${general_io_import})

target_sources(qvignition_core PRIVATE
    platform/backslash_paths.cpp
    platform/windows/general_io.cpp
    platform/windows/general_io_loaded.cpp
    platform/windows/identity_cache.cpp
    platform/windows/identity_cache_security.cpp
    platform/windows/config_query.cpp
    platform/windows/executable_path.cpp
    platform/windows/path_lookup.cpp
    platform/windows/folder_files.cpp
    platform/windows/text_file.cpp
    platform/windows/code_page.cpp)
target_link_libraries(qvignition_core PUBLIC QvGeneralIo_import ole32 oleaut32 wbemuuid)

# The product: qvignition.dll with exactly the five exports of the .def.
configure_file(api/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
add_library(qvignition SHARED
    api/exports.cpp api/dll_main.cpp api/qvignition.def ${CMAKE_BINARY_DIR}/version.rc)
set_target_properties(qvignition PROPERTIES PREFIX "" IMPORT_PREFIX "lib"
                                            IMPORT_SUFFIX ".dll.a")
target_compile_definitions(qvignition PRIVATE QVIGNITION_BUILDING)
target_link_libraries(qvignition PRIVATE qvignition_core)
install(FILES include/qvignition.h DESTINATION include)
install(FILES api/qvignition.def DESTINATION lib)

add_subdirectory(sim)
add_subdirectory(examples)
include(cmake/sdk.cmake)
