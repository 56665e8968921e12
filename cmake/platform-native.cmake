# The native platform: the fake backend of platform/ for the tests, and the
# exports as a static library over it.
target_sources(qvignition_core PRIVATE
    platform/backslash_paths.cpp
    platform/fake/fake_platform.cpp
    platform/fake/fake_config_query.cpp)

# Natively the exports are a static library over the fake platform.
add_library(qvignition STATIC api/exports.cpp)
target_compile_definitions(qvignition PUBLIC QVIGNITION_STATIC)
target_link_libraries(qvignition PUBLIC qvignition_core)
