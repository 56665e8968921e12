# libFuzzer targets over the project's own code on the native fake platform.
# The whole build carries -fsanitize=fuzzer-no-link,address,undefined (the fuzz
# preset); only these programs link libFuzzer's main.
function(qvignition_fuzzer name source)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source} ${CMAKE_CURRENT_LIST_DIR}/fuzz_checks.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN} qvignition_warnings)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# The library's parsers, through its exported queries.
set(qvignition_library_fuzzing qvignition qvignition_core qvignition_harness)
qvignition_fuzzer(fuzz_profile profile_fuzzer.cpp ${qvignition_library_fuzzing})
target_sources(fuzz_profile PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fuzz_host.cpp)
qvignition_fuzzer(fuzz_identity identity_fuzzer.cpp ${qvignition_library_fuzzing})
target_sources(fuzz_identity PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fuzz_host.cpp)

# The service's readers and the lines of its pipes.
qvignition_fuzzer(fuzz_config config_fuzzer.cpp qvignition_service_contract)
qvignition_fuzzer(fuzz_state state_fuzzer.cpp qvignition_service_contract)
qvignition_fuzzer(fuzz_control_request control_request_fuzzer.cpp qvignition_cli_hold)
qvignition_fuzzer(fuzz_control_session control_session_fuzzer.cpp qvignition_service_engine)
qvignition_fuzzer(fuzz_event_line event_line_fuzzer.cpp qvignition_service_contract)

# The Linux backend's SMBIOS type 12 entries and identity cache files, whose
# readers build alone.
qvignition_fuzzer(fuzz_smbios smbios_fuzzer.cpp)
target_sources(fuzz_smbios PRIVATE ${PROJECT_SOURCE_DIR}/platform/linux/smbios_strings.cpp)
target_include_directories(fuzz_smbios PRIVATE ${PROJECT_SOURCE_DIR})
qvignition_fuzzer(fuzz_identity_cache identity_cache_fuzzer.cpp)
target_sources(fuzz_identity_cache PRIVATE ${PROJECT_SOURCE_DIR}/platform/linux/identity_text.cpp
                                           ${PROJECT_SOURCE_DIR}/platform/linux/text.cpp)
target_include_directories(fuzz_identity_cache PRIVATE ${PROJECT_SOURCE_DIR})

# The desk simulator's state file, whose reader builds on every platform.
qvignition_fuzzer(fuzz_sim_state sim_state_fuzzer.cpp)
target_sources(fuzz_sim_state PRIVATE ${PROJECT_SOURCE_DIR}/sim/state_text.cpp)
target_include_directories(fuzz_sim_state PRIVATE ${PROJECT_SOURCE_DIR})

# Every target above: the fuzz build preset builds this.
add_custom_target(fuzzers DEPENDS fuzz_profile fuzz_identity fuzz_config fuzz_state
                                  fuzz_control_request fuzz_control_session fuzz_event_line
                                  fuzz_sim_state fuzz_smbios
                                  fuzz_identity_cache)
