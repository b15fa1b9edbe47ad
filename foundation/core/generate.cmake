# Generated sources of the core: tools/kvgen reads the tag list (tags.txt) and writes the tag
# table and the tag constants into the build folder. Included by CMakeLists.txt after
# kvfc1_core is defined. The element-class schemas will join the same generator run.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KVGEN_DIR ${CMAKE_SOURCE_DIR}/tools/kvgen)
file(GLOB KVGEN_SOURCES CONFIGURE_DEPENDS ${KVGEN_DIR}/kvgen/*.py)
set(KVFC1_TAG_LIST ${CMAKE_CURRENT_SOURCE_DIR}/tags.txt)
# The vocabulary has exactly this many names; a list that loses or gains one is refused.
set(KVFC1_TAG_COUNT 783)

set(KVFC1_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(KVFC1_GENERATED_SOURCES ${KVFC1_GENERATED_DIR}/src/tag_table.cpp)
set(KVFC1_GENERATED_HEADERS ${KVFC1_GENERATED_DIR}/include/kvfc1/tag_ids.h)
set(KVFC1_GENERATED_STAMP ${KVFC1_GENERATED_DIR}/kvgen.stamp)

# The generator rewrites a file only when its text changes; the stamp records the run, so an
# edit of the generator that changes no output recompiles nothing.
add_custom_command(
  OUTPUT ${KVFC1_GENERATED_STAMP}
  BYPRODUCTS ${KVFC1_GENERATED_SOURCES} ${KVFC1_GENERATED_HEADERS}
  COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1
          ${Python3_EXECUTABLE} -m kvgen emit
          --tags ${KVFC1_TAG_LIST} --expect-tag-count ${KVFC1_TAG_COUNT}
          --out ${KVFC1_GENERATED_DIR} --stamp ${KVFC1_GENERATED_STAMP}
  WORKING_DIRECTORY ${KVGEN_DIR}
  DEPENDS ${KVFC1_TAG_LIST} ${KVGEN_SOURCES}
  COMMENT "kvgen: tag table and tag constants"
  VERBATIM)
add_custom_target(kvfc1_generated DEPENDS ${KVFC1_GENERATED_STAMP})

target_sources(kvfc1_core PRIVATE ${KVFC1_GENERATED_SOURCES})
target_include_directories(kvfc1_core PUBLIC ${KVFC1_GENERATED_DIR}/include)
add_dependencies(kvfc1_core kvfc1_generated)

# The generator's own tests, and its check of the data, run with the rest of the suite.
add_test(NAME kvgen_unittest
         COMMAND ${Python3_EXECUTABLE} -B -m unittest discover -s tests
         WORKING_DIRECTORY ${KVGEN_DIR})
add_test(NAME kvgen_check
         COMMAND ${Python3_EXECUTABLE} -B -m kvgen check
                 --tags ${KVFC1_TAG_LIST} --expect-tag-count ${KVFC1_TAG_COUNT}
         WORKING_DIRECTORY ${KVGEN_DIR})
