# The SDK in dist/: import libraries, CMake package, sample profiles, examples,
# and the release archive qvignition-<version>-win64.zip.

# In-tree users link the DLL by the name that the installed package gives it.
add_library(qvignition::qvignition ALIAS qvignition)

if(WIN32)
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
    # The version file also turns away a 32-bit consumer.
    write_basic_package_version_file(${package_dir}/qvignitionConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${package_dir}/qvignitionConfig.cmake ${package_dir}/qvignitionConfigVersion.cmake
        DESTINATION lib/cmake/qvignition)

    install(DIRECTORY ${PROJECT_SOURCE_DIR}/profiles/ DESTINATION share/qvignition/profiles)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
                  ${PROJECT_SOURCE_DIR}/examples/read_inputs.c
                  ${PROJECT_SOURCE_DIR}/examples/ignition_events.c
        DESTINATION share/qvignition/examples)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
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
endif()
