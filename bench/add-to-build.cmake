# Included after project() through CMAKE_PROJECT_qvignition_INCLUDE (the bench
# presets): adds the benchmarks once the library's targets exist.
set(qvignition_bench_dir ${CMAKE_CURRENT_LIST_DIR})
cmake_language(DEFER CALL include "${qvignition_bench_dir}/benchmarks.cmake")
