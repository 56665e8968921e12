# The packages of the build on the system's own paths: the SDK tarball's
# layout and consumers, and the Debian package installed into a fresh Debian
# root (debootstrap, cached in the build tree) with dpkg -i and apt-get -f
# install, then doctor and status there on the simulator copied in.
add_test(NAME linux_packages
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${QV_DEB_PACKAGE} ${QV_SDK_ARCHIVE}
            ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/debootstrap ${CMAKE_CURRENT_BINARY_DIR}/packages)
set_tests_properties(linux_packages PROPERTIES TIMEOUT 600)
