# The desk simulator on its own: its exports called directly, its version
# resource as the tools read it, and in the query host for the in-memory ports
# (which takes the registry for its board identity).
qvignition_wine_test(general_io_sim_wine_test REGISTRY
    SOURCES general_io_sim_wine_test.cpp
    LIBRARIES QvGeneralIo_sim qvignition_tools_windows qvignition_wine_fixtures)
add_dependencies(general_io_sim_wine_test query_host)
