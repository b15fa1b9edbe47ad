# Writing a large kvXML request document: the writer and the object model's ToXML against a
# bare append of the same, already escaped text.
add_executable(bench_xml_builder ${CMAKE_CURRENT_LIST_DIR}/xml_builder_bench.cpp)
target_link_libraries(bench_xml_builder PRIVATE kvfc1_core benchmark::benchmark)
