# Writing a message set of 1,000 customer additions through the session manager's public path
# (ToXMLString) against a bare UTF-16 append of the same text, and one small set.
add_executable(bench_message_set_writing ${CMAKE_CURRENT_LIST_DIR}/message_set_writing_bench.cpp)
target_link_libraries(bench_message_set_writing PRIVATE kvfc1_server benchmark::benchmark)
# The run's registry holds the module's registration, as a client's does.
target_compile_definitions(bench_message_set_writing PRIVATE KVFC1_PATH="$<TARGET_FILE:KVFC1>")
add_dependencies(bench_message_set_writing KVFC1)
