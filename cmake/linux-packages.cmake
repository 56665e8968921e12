# The Linux packages, from the build on the system's own paths (linux-package):
#   qvignition-<version>-linux-x86_64.tar.gz, the SDK (install component sdk):
#     include/qvignition.h, lib/libqvignition.so*, port/libQvGeneralIo.so (the
#     port provider), sim/libQvGeneralIo.so (the desk simulator), bin/qvignition-cli,
#     lib/pkgconfig/qvignition.pc, lib/cmake/qvignition/, share/qvignition/
#     (examples, sample profiles), README.md;
#   qvignition_<version>_amd64.deb, for vehicles (install component deb):
#     the library and the port provider in the library folder, the CLI in
#     /usr/lib/qvignition/ (with its profile folder) linked from /usr/bin, and
#     the identity cache folder /var/lib/qvignition/identity/. Never the simulator.
# Targets linux_sdk and linux_deb make them in packages/.

set(packages_dir ${CMAKE_BINARY_DIR}/packages)
set(sdk_name qvignition-${PROJECT_VERSION}-linux-x86_64)
set(deb_name qvignition_${PROJECT_VERSION}_amd64)

# --- The SDK ---
install(FILES include/qvignition.h DESTINATION include COMPONENT sdk)
install(TARGETS qvignition LIBRARY DESTINATION lib COMPONENT sdk)
install(FILES $<TARGET_FILE:QvGeneralIo_port> DESTINATION port COMPONENT sdk)
install(FILES $<TARGET_FILE:QvGeneralIo_sim> DESTINATION sim COMPONENT sdk)
install(PROGRAMS $<TARGET_FILE:qvignition-cli> DESTINATION bin COMPONENT sdk)
configure_file(cmake/qvignition.pc.in ${packages_dir}/qvignition.pc @ONLY)
install(FILES ${packages_dir}/qvignition.pc DESTINATION lib/pkgconfig COMPONENT sdk)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/qvignitionConfig-linux.cmake.in
    ${packages_dir}/qvignitionConfig.cmake INSTALL_DESTINATION lib/cmake/qvignition)
write_basic_package_version_file(${packages_dir}/qvignitionConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${packages_dir}/qvignitionConfig.cmake ${packages_dir}/qvignitionConfigVersion.cmake
    DESTINATION lib/cmake/qvignition COMPONENT sdk)
install(FILES examples/read_inputs.c examples/CMakeLists.txt
    DESTINATION share/qvignition/examples COMPONENT sdk)
install(DIRECTORY profiles/ DESTINATION share/qvignition/profiles COMPONENT sdk)
install(FILES cmake/sdk-README-linux.md DESTINATION . RENAME README.md COMPONENT sdk)
file(WRITE ${packages_dir}/NOT-FOR-VEHICLES.txt
    "libQvGeneralIo.so in this folder is a simulator for desks and tests.\n"
    "It touches no hardware. Never ship it to a vehicle: a vehicle PC needs the\n"
    "board maker's provider, or the port provider of port/, as libQvGeneralIo.so.\n")
install(FILES ${packages_dir}/NOT-FOR-VEHICLES.txt DESTINATION sim COMPONENT sdk)

# --- The Debian package ---
install(TARGETS qvignition LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT deb
        NAMELINK_SKIP)
install(FILES $<TARGET_FILE:QvGeneralIo_port> DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT deb)
install(PROGRAMS $<TARGET_FILE:qvignition-cli> DESTINATION lib/qvignition COMPONENT deb)
install(DIRECTORY DESTINATION lib/qvignition/QvignitionProfile COMPONENT deb)
file(CREATE_LINK ../lib/qvignition/qvignition-cli ${packages_dir}/qvignition-cli SYMBOLIC)
install(FILES ${packages_dir}/qvignition-cli DESTINATION bin COMPONENT deb)
install(DIRECTORY DESTINATION /var/lib/qvignition/identity COMPONENT deb
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)

set(package_inputs qvignition QvGeneralIo_port QvGeneralIo_sim qvignition-cli)
add_custom_target(linux_sdk ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${packages_dir}/sdk
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component sdk --strip
            --prefix ${packages_dir}/sdk/${sdk_name}
    COMMAND ${CMAKE_COMMAND} -E chdir ${packages_dir}/sdk
            tar --owner=0 --group=0 -czf ${packages_dir}/${sdk_name}.tar.gz ${sdk_name}
    BYPRODUCTS ${packages_dir}/${sdk_name}.tar.gz
    COMMENT "The SDK: packages/${sdk_name}.tar.gz"
    VERBATIM)
add_dependencies(linux_sdk ${package_inputs})
add_custom_target(linux_deb ALL
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/make-deb.sh ${CMAKE_BINARY_DIR} ${packages_dir}/deb
            ${packages_dir}/${deb_name}.deb ${PROJECT_VERSION} "${PROJECT_DESCRIPTION}"
    BYPRODUCTS ${packages_dir}/${deb_name}.deb
    COMMENT "The Debian package: packages/${deb_name}.deb"
    VERBATIM)
add_dependencies(linux_deb ${package_inputs})
set(QV_SDK_ARCHIVE ${packages_dir}/${sdk_name}.tar.gz)
set(QV_DEB_PACKAGE ${packages_dir}/${deb_name}.deb)
