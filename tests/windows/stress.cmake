# Threads and a changing profile folder against the real DLL, in fresh host
# processes; they set the board identity in the prefix's registry.
qvignition_wine_test(stress_wine_test REGISTRY
    SOURCES stress_wine_test.cpp
    LIBRARIES qvignition_core qvignition_wine_fixtures)
add_dependencies(stress_wine_test query_host)
