# Installs the build into a fresh prefix, builds the sample clients installed with it through
# find_package, registers the installed module in a registry of the test's own and runs the
# first client; then registers the build's request-processor stand-in with the kit's kvregsvr,
# points it at a copy of its demo company and runs the README's two sessions and the invoice
# and bill client, as the README says, each printing what the README shows. Called by CTest
# with BUILD_DIR, WORK_DIR, CLIENT_DIR, GENERATOR, CXX_COMPILER, CXX_FLAGS, LIBDIR,
# STANDIN_MODULE, DEMO_DIR and README.
# What a command printed stays in WORK_DIR/stdout as it came; `output` has it as text, in which
# CMake turns CR LF into LF.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_FILE ${WORK_DIR}/stdout ERROR_VARIABLE err)
  file(READ ${WORK_DIR}/stdout out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# A new transaction's identifier holds the time it was added: the README shows one such.
function(mask_txn_ids text_var)
  string(REGEX REPLACE "TxnID [0-9A-F]+-[0-9]+" "TxnID <id>" masked "${${text_var}}")
  set(${text_var} "${masked}" PARENT_SCOPE)
endfunction()

file(READ ${README} readme)
# The sessions the README shows are session.cpp and write_check.cpp, whole: what runs below is
# what a reader copies.
foreach(example session.cpp write_check.cpp)
  file(READ ${CLIENT_DIR}/${example} source)
  string(FIND "${readme}" "```cpp\n${source}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README does not show ${CLIENT_DIR}/${example} as it stands, in one ```cpp block")
  endif()
endforeach()
set(readme_masked "${readme}")
mask_txn_ids(readme_masked)

# Runs a sample client and checks that the README shows what it printed, in one ``` block.
function(run_as_the_readme_shows what program)
  run("${what}" ${program})
  set(printed "${output}")
  mask_txn_ids(printed)
  string(FIND "${readme_masked}" "```\n${printed}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README does not show what ${what} printed:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/kvregsvr ${LIBDIR}/KVFC1.so ${LIBDIR}/libkvcom.so share/kvfc1/KVFC1.idl
             ${LIBDIR}/cmake/KVFC1/KVFC1Config.cmake include/kvfc1/client.h include/com/activation.h
             share/kvfc1/examples/CMakeLists.txt)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The library's own headers stay in the source tree: each declares classes or functions that a
# client would compile against and then fail to link, since the module exports only its
# activation entry points.
foreach(file kvfc1/basic_property.h kvfc1/classes.h kvfc1/core_base.h kvfc1/enums.h kvfc1/lists.h
             kvfc1/object_type.h kvfc1/object_types.h kvfc1/response_registry.h kvfc1/tag_ids.h
             kvfc1/tags.h kvfc1/text.h kvfc1/value_text.h kvfc1/values.h kvfc1/xml_builder.h
             session_manager.h com/server.h com/module.h com/registry.h text/utf.h)
  if(EXISTS ${prefix}/include/${file})
    message(FATAL_ERROR "installed, though no client needs it: ${file}")
  endif()
endforeach()
# And nothing beyond the kit's own list comes along unnoticed.
set(kit_headers com/activation.h com/base.h com/bstr.h com/dispatch.h com/errorinfo.h com/guid.h
    com/object.h com/unknown.h com/variant.h kvfc1/base_interfaces.h kvfc1/client.h
    kvfc1/enum_interfaces.h kvfc1/errors.h kvfc1/interfaces.h kvfc1/list_interfaces.h
    kvfc1/request_kinds.h kvfc1/value_interfaces.h)
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
if(NOT installed STREQUAL kit_headers)
  message(FATAL_ERROR "the installed headers are\n  ${installed}\nthe kit's are\n  ${kit_headers}")
endif()

# The model's headers declare no data or dispatch table of the module's: the module exports
# only its activation entry points, so a client reaching one would fail to link.
file(GLOB kit_model_headers ${prefix}/include/kvfc1/*.h)
foreach(header IN LISTS kit_model_headers)
  file(STRINGS ${header} module_only REGEX "(^|[^A-Za-z_])extern[ \t]|KVCOM_DISPATCH_TABLE")
  if(module_only)
    message(FATAL_ERROR "${header} declares what only the module defines:\n${module_only}")
  endif()
endforeach()

# Each response kind names the interface its detail answers.
file(STRINGS ${prefix}/include/kvfc1/request_kinds.h response_kinds REGEX "^  rt[A-Za-z]+Rs = [0-9]+,")
list(LENGTH response_kinds count)
if(count LESS 100)
  message(FATAL_ERROR "request_kinds.h lists ${count} response kinds")
endif()
foreach(line IN LISTS response_kinds)
  if(NOT line MATCHES "// I[A-Za-z]+ \\((record|list)\\)$")
    message(FATAL_ERROR "request_kinds.h names no detail interface in:\n${line}")
  endif()
endforeach()

# The README names every sample program by the name it builds as.
set(examples ${prefix}/share/kvfc1/examples)
file(STRINGS ${examples}/CMakeLists.txt programs REGEX "^add_executable\\(")
foreach(line IN LISTS programs)
  string(REGEX REPLACE "^add_executable\\(([A-Za-z0-9_]+) .*" "\\1" program "${line}")
  string(FIND "${readme}" "`${program}`" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README never names the sample program `${program}`")
  endif()
endforeach()

# The samples as installed, built as the README says. Nothing of the source or build tree may
# be reached: the client sees the prefix only.
run("configuring the client" ${CMAKE_COMMAND} -S ${examples} -B ${WORK_DIR}/client -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building the client" ${CMAKE_COMMAND} --build ${WORK_DIR}/client)

set(ENV{KVCOM_REGISTRY} ${WORK_DIR}/registry)
run("registering the installed module" ${prefix}/bin/kvregsvr ${prefix}/${LIBDIR}/KVFC1.so)
file(READ ${WORK_DIR}/registry registry)
string(FIND "${registry}" "${prefix}/${LIBDIR}/KVFC1.so" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the registration does not name the installed module:\n${registry}")
endif()

run("the client" ${WORK_DIR}/client/kvfc1_client)
string(REPLACE "\r\n" "\n" document "${output}")
set(expected "<?xml version=\"1.0\" ?>
<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.1//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>
<KVXML>
<KVXMLMsgsRq>
<CustomerQueryRq requestID = \"0\">
<MaxReturned>5</MaxReturned>
<ActiveStatus>All</ActiveStatus>
</CustomerQueryRq>
</KVXMLMsgsRq>
</KVXML>
CustomerQuery
")
if(NOT document STREQUAL expected)
  message(FATAL_ERROR "the client printed:\n${output}\nexpected:\n${expected}")
endif()

# The stand-in from the build tree, with a copy of its demo company: the client adds an
# invoice and a bill and reads them back, the bill dated 1 December 2003 (DATE 37956).
run("registering the stand-in" ${prefix}/bin/kvregsvr ${STANDIN_MODULE})
file(MAKE_DIRECTORY ${WORK_DIR}/company)
file(COPY ${DEMO_DIR}/settings.ini ${DEMO_DIR}/company.xml DESTINATION ${WORK_DIR}/company)
set(ENV{KVXMLRP_STANDIN_SETTINGS} ${WORK_DIR}/company/settings.ini)
run_as_the_readme_shows("the README's session" ${WORK_DIR}/client/session)
run_as_the_readme_shows("the invoice and bill client" ${WORK_DIR}/client/invoice_and_bill)
# The check comes after the invoice and the bill, as the README runs them, which fixes its
# number. Verify's text keeps its CR LF line ends, as the README says.
run_as_the_readme_shows("the README's session that writes" ${WORK_DIR}/client/write_check)
file(READ ${WORK_DIR}/stdout printed HEX)
set(verify_text)
foreach(line "CheckAdd" "TxnDate: required field is missing" "End of CheckAdd")
  string(HEX "${line}" hex)
  string(APPEND verify_text "${hex}0d0a")
endforeach()
string(FIND "${printed}" "${verify_text}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the README's session that writes does not start with Verify's text:\n${output}")
endif()

run("unregistering" ${prefix}/bin/kvregsvr -u ${prefix}/${LIBDIR}/KVFC1.so ${STANDIN_MODULE})
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "the installed kit built and ran a client")
