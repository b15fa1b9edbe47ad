# kv_add_fuzzer(NAME target SOURCES ... LIBS ...)
# A libFuzzer target, built only in the fuzz preset (clang). scripts/fuzz.sh runs each one
# briefly; every fuzzer lives beside the parser it feeds.
function(kv_add_fuzzer)
  if(NOT KV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()
