# The SDK in dist/: import libraries, CMake package, release archive.
