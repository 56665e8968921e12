# Included after project() through CMAKE_PROJECT_qvignition_INCLUDE (the fuzz
# preset): adds the fuzz targets once the library's targets exist.
set(qvignition_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
cmake_language(DEFER CALL include "${qvignition_fuzz_dir}/fuzzers.cmake")
