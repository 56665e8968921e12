# The package build's tests: in package.cmake.
