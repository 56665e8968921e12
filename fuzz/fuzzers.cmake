# libFuzzer targets over the library's own code on the native fake platform.
# The whole build carries -fsanitize=fuzzer-no-link,address,undefined (the fuzz
# preset); only these programs link libFuzzer's main.
function(qvignition_fuzzer name source)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source} ${CMAKE_CURRENT_LIST_DIR}/fuzz_host.cpp)
    target_link_libraries(${name} PRIVATE qvignition qvignition_core qvignition_harness
                                          qvignition_warnings)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

qvignition_fuzzer(fuzz_profile profile_fuzzer.cpp)
qvignition_fuzzer(fuzz_identity identity_fuzzer.cpp)
