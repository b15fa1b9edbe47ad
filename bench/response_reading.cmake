# Reading a large customer-query response into typed objects against a bare Xerces SAX pass
# (empty handlers) over the same bytes.
find_package(XercesC REQUIRED)
add_executable(bench_response_reading ${CMAKE_CURRENT_LIST_DIR}/response_reading_bench.cpp)
target_link_libraries(bench_response_reading PRIVATE kvfc1_server XercesC::XercesC benchmark::benchmark)
