# The SDK in dist/: the shipped binaries, import libraries, CMake package,
# sample profiles, examples, documents, and the release archive
# qvignition-<version>-win64.zip.

# In-tree users link the DLL, or take the header alone, by the names that the
# installed package gives them.
add_library(qvignition::qvignition ALIAS qvignition)
add_library(qvignition_headers INTERFACE)
target_include_directories(qvignition_headers INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
add_library(qvignition::headers ALIAS qvignition_headers)

# A program or DLL of dist/bin: installed stripped, its debug information
# beside it in <file>.debug, which the stripped file names in its debug link.
set(split_debug_script ${CMAKE_CURRENT_LIST_DIR}/split-debug-info.cmake)
function(qvignition_ship_binary target)
    install(TARGETS ${target} RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${target}>")
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DOBJCOPY=${CMAKE_OBJCOPY}\"
        \"-DSTRIP=${CMAKE_STRIP}\" \"-DBINARY=${installed}\" -P \"${split_debug_script}\"
        COMMAND_ERROR_IS_FATAL ANY)")
    set_property(GLOBAL APPEND PROPERTY qvignition_shipped_binaries
                 $<TARGET_FILE_NAME:${target}>)
endfunction()
qvignition_ship_binary(qvignition)

# The version resource of a shipped program, as qvignition.dll has one: what
# `service upgrade` reads to say which version it replaces with which.
set(program_version_template ${CMAKE_CURRENT_LIST_DIR}/program-version.rc.in)
function(qvignition_program_version target description)
    set(program_name ${target})
    set(program_description ${description})
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${program_version_template} ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
endfunction()

# MSVC-style import library, made from the same .def as the DLL's exports.
find_program(QV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(msvc_import ${CMAKE_BINARY_DIR}/lib/qvignition.lib)
add_custom_command(OUTPUT ${msvc_import}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${QV_LLVM_DLLTOOL} -m i386:x86-64 -d ${PROJECT_SOURCE_DIR}/api/qvignition.def
            -l ${msvc_import}
    DEPENDS ${PROJECT_SOURCE_DIR}/api/qvignition.def
    COMMENT "MSVC import library for qvignition.dll")
add_custom_target(qvignition_msvc_import ALL DEPENDS ${msvc_import})
install(FILES ${msvc_import} DESTINATION lib)

include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvignitionConfig.cmake.in
    ${package_dir}/qvignitionConfig.cmake
    INSTALL_DESTINATION lib/cmake/qvignition)
# The config itself turns away a consumer that does not build for 64-bit
# Windows, with a message that says so; the version file leaves that to it.
write_basic_package_version_file(${package_dir}/qvignitionConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${package_dir}/qvignitionConfig.cmake ${package_dir}/qvignitionConfigVersion.cmake
    DESTINATION lib/cmake/qvignition)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake DESTINATION share/qvignition)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/profiles/ DESTINATION share/qvignition/profiles)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/qvignition/examples)
# The SDK's own README at the top; beside the examples, the documents of the
# repository that its readers need: the library's reference, the service's
# manual and the desk's.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/sdk-README.md DESTINATION . RENAME README.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md DESTINATION share/qvignition
        RENAME REFERENCE.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operator.md DESTINATION share/qvignition
        RENAME OPERATOR.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/desk.md DESTINATION share/qvignition RENAME DESK.md)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION .)
file(WRITE ${package_dir}/NOT-FOR-VEHICLES.txt
    "QvGeneralIo.dll in this folder is a simulator for desks and tests.\n"
    "It touches no hardware. Never ship it to a vehicle: a vehicle PC needs the\n"
    "board maker's own QvGeneralIo.dll beside qvignition.dll.\n")
install(FILES ${package_dir}/NOT-FOR-VEHICLES.txt DESTINATION sim)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qvignition)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME qvignition-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
include(CPack)
