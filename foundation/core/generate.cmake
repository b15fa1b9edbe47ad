# Generated sources of the core: tools/kvgen reads the tag list (tags.txt), the schema files of
# the element classes (foundation/lists/*.kvs, foundation/transactions/*.kvs) and the table of
# request kinds (request_kinds.kvs), checks them as a whole and writes the tag table, the
# classes, the typed lists, the response registry and the type-library tables into the build
# folder. Included by CMakeLists.txt after kvfc1_core is defined.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KVGEN_DIR ${CMAKE_SOURCE_DIR}/tools/kvgen)
file(GLOB KVGEN_SOURCES CONFIGURE_DEPENDS ${KVGEN_DIR}/kvgen/*.py)
set(KVFC1_TAG_LIST ${CMAKE_CURRENT_SOURCE_DIR}/tags.txt)
# The vocabulary has exactly this many names; a list that loses or gains one is refused.
set(KVFC1_TAG_COUNT 783)
set(KVFC1_REQUEST_KINDS ${CMAKE_CURRENT_SOURCE_DIR}/request_kinds.kvs)
# The generator takes the names of the enum value types from the core's own table.
set(KVFC1_ENUM_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/include/kvfc1/enum_interfaces.h)
file(GLOB KVFC1_SCHEMAS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/foundation/lists/*.kvs
     ${CMAKE_SOURCE_DIR}/foundation/transactions/*.kvs)
list(SORT KVFC1_SCHEMAS)

set(KVFC1_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(KVFC1_GENERATED_SOURCES
    ${KVFC1_GENERATED_DIR}/src/tag_table.cpp
    ${KVFC1_GENERATED_DIR}/src/request_kinds.cpp
    ${KVFC1_GENERATED_DIR}/src/type_tables.cpp)
set(KVFC1_GENERATED_HEADERS
    ${KVFC1_GENERATED_DIR}/include/kvfc1/tag_ids.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/object_types.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/interfaces.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/interface_tables.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/classes.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/request_kinds.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/request_kind_tables.h
    ${KVFC1_GENERATED_DIR}/include/kvfc1/type_tables.h)
# One header and one source per schema file, named <folder>_<file> (lists_customer ...).
foreach(schema ${KVFC1_SCHEMAS})
  get_filename_component(stem ${schema} NAME_WE)
  get_filename_component(folder ${schema} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  list(APPEND KVFC1_GENERATED_SOURCES ${KVFC1_GENERATED_DIR}/src/classes_${folder}_${stem}.cpp)
  list(APPEND KVFC1_GENERATED_HEADERS ${KVFC1_GENERATED_DIR}/include/kvfc1/classes/${folder}_${stem}.h)
endforeach()
# The manifest of the generated classes, compiled into the tests that sweep them.
set(KVFC1_MANIFEST_SOURCES ${KVFC1_GENERATED_DIR}/test/kvfc1_manifest.cpp)
set(KVFC1_MANIFEST_HEADERS ${KVFC1_GENERATED_DIR}/test/kvfc1_manifest.h)
set(KVFC1_GENERATED_STAMP ${KVFC1_GENERATED_DIR}/kvgen.stamp)

set(KVGEN_INPUTS --tags ${KVFC1_TAG_LIST} --expect-tag-count ${KVFC1_TAG_COUNT}
                 --request-kinds ${KVFC1_REQUEST_KINDS} --schemas ${KVFC1_SCHEMAS})

# The generator rewrites a file only when its text changes; the stamp records the run, so an
# edit of the generator that changes no output recompiles nothing.
add_custom_command(
  OUTPUT ${KVFC1_GENERATED_STAMP}
  BYPRODUCTS ${KVFC1_GENERATED_SOURCES} ${KVFC1_GENERATED_HEADERS} ${KVFC1_MANIFEST_SOURCES}
             ${KVFC1_MANIFEST_HEADERS}
  COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1
          ${Python3_EXECUTABLE} -m kvgen emit ${KVGEN_INPUTS}
          --out ${KVFC1_GENERATED_DIR} --stamp ${KVFC1_GENERATED_STAMP}
  WORKING_DIRECTORY ${KVGEN_DIR}
  DEPENDS ${KVFC1_TAG_LIST} ${KVFC1_REQUEST_KINDS} ${KVFC1_SCHEMAS} ${KVFC1_ENUM_HEADER} ${KVGEN_SOURCES}
  COMMENT "kvgen: tag table, element classes, request kinds and type-library tables"
  VERBATIM)
add_custom_target(kvfc1_generated DEPENDS ${KVFC1_GENERATED_STAMP})

target_sources(kvfc1_core PRIVATE ${KVFC1_GENERATED_SOURCES})
target_include_directories(kvfc1_core PUBLIC ${KVFC1_GENERATED_DIR}/include)
add_dependencies(kvfc1_core kvfc1_generated)

# Tests elsewhere (foundation/lists) add the manifest to their sources through these.
set_property(TARGET kvfc1_generated PROPERTY KVFC1_MANIFEST_SOURCES ${KVFC1_MANIFEST_SOURCES})
set_property(TARGET kvfc1_generated PROPERTY KVFC1_MANIFEST_DIR ${KVFC1_GENERATED_DIR}/test)

# The generator's own tests, and its check of the data, run with the rest of the suite.
add_test(NAME kvgen_unittest
         COMMAND ${Python3_EXECUTABLE} -B -m unittest discover -s tests
         WORKING_DIRECTORY ${KVGEN_DIR})
add_test(NAME kvgen_check
         COMMAND ${Python3_EXECUTABLE} -B -m kvgen check ${KVGEN_INPUTS}
         WORKING_DIRECTORY ${KVGEN_DIR})
