qvignition_wine_test(registry_identity_wine_test REGISTRY
    SOURCES registry_identity_wine_test.cpp
    LIBRARIES qvignition_core qvignition_harness)
