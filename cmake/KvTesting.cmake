# kv_add_test(NAME target SOURCES ... LIBS ...)
# One GoogleTest program, run through CTest. Every program links the shared test main, which
# points the registry into a fresh temporary folder and checks after every test that no BSTR
# and no module lock was left behind.
function(kv_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kvtestmain ${T_LIBS} GTest::gtest GTest::gmock)
  if(KV_FUZZ)
    # The fuzz build makes fuzzers only; test programs stay defined but are not built.
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
