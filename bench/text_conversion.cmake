# Converting text between UTF-8 and UTF-16 (BSTRs) against copying the same bytes.
add_executable(bench_text_conversion ${CMAKE_CURRENT_LIST_DIR}/text_conversion_bench.cpp)
target_link_libraries(bench_text_conversion PRIVATE kvcom benchmark::benchmark)
