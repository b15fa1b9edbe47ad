# Installs the build into a fresh prefix, builds the sample clients against it through
# find_package, registers the installed module in a registry of the test's own and runs the
# first client; then registers the build's request-processor stand-in with the kit's kvregsvr,
# points it at a copy of its demo company and runs the README's whole session and the invoice
# and bill client, as the README says. Called by CTest with BUILD_DIR, WORK_DIR, CLIENT_DIR,
# GENERATOR, CXX_COMPILER, CXX_FLAGS, LIBDIR, STANDIN_MODULE, DEMO_DIR and README.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The session the README shows is session.cpp, whole: what runs below is what a reader copies.
file(READ ${CLIENT_DIR}/session.cpp session_source)
file(READ ${README} readme)
string(FIND "${readme}" "```cpp\n${session_source}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the README does not show ${CLIENT_DIR}/session.cpp as it stands, in one ```cpp block")
endif()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/kvregsvr ${LIBDIR}/KVFC1.so ${LIBDIR}/libkvcom.so share/kvfc1/KVFC1.idl
             ${LIBDIR}/cmake/KVFC1/KVFC1Config.cmake include/kvfc1/client.h include/com/activation.h)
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

# Nothing of the source or build tree may be reached: the client sees the prefix only.
run("configuring the client" ${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G ${GENERATOR}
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
run("the README's session" ${WORK_DIR}/client/session)
set(expected "0 Info: Status OK
  Adams:Kitchen
1 Info: A query request did not find a matching object in Kelvara
")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the README's session printed:\n${output}\nexpected:\n${expected}")
endif()
run("the invoice and bill client" ${WORK_DIR}/client/invoice_and_bill)
set(expected "invoice K-1001 to Adams:Kitchen on day 37953: Direct Labor 135.00
bill HD-77 from Hill & Dale Paving on day 37956: Job Expenses 120.00, due 120.00
")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the invoice and bill client printed:\n${output}\nexpected:\n${expected}")
endif()

run("unregistering" ${prefix}/bin/kvregsvr -u ${prefix}/${LIBDIR}/KVFC1.so ${STANDIN_MODULE})
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "the installed kit built and ran a client")
