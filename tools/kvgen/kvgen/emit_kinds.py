"""Emits what follows from the request kinds.

    include/kvfc1/request_kinds.h   KVFC1_REQUEST_KINDS(X, X0), kvfc1::NotGenerated, the
                                    interfaces of requests whose classes are not generated
                                    yet, and the enum ENResponseType with each kind's detail
                                    interface beside it (what a client sees)
    include/kvfc1/request_kind_tables.h  the declarations of the description of ENResponseType
                                    and of the dispatch tables below (the library's own)
    src/request_kinds.cpp           the response registry (kvfc1/response_registry.h), the
                                    description of ENResponseType and the dispatch tables of
                                    the interfaces above
"""

import os

from . import emit_classes, output
from .kinds import FIRST_RESPONSE_TYPE

RESPONSE_TYPE_END = "rtThisIsNotTheLast_MoreToComeInTheFuture"


def stubs(model, kinds):
    """The interfaces of request classes that no schema declares yet, in request order."""
    return [k.interface for k in kinds if k.cls and model.class_named(k.cls) is None]


def response_type_values(kinds):
    values = [("rtNA", -1)]
    values += [(f"rt{k.rs}", k.response_type) for k in kinds]
    values.append((RESPONSE_TYPE_END, FIRST_RESPONSE_TYPE + len(kinds)))
    return values


def detail_comment(model, kind):
    """What get_Detail gives for a response of `kind`: its interface and whether it is a list."""
    interface = "I" + kind.detail[1:]
    if not (model.class_named(kind.detail) or model.list_named(kind.detail)):
        return f"{interface} (not generated yet: no detail)"
    return f"{interface} ({'list' if kind.detail_kind == 'list' else 'record'})"


def _labels_of(model, names):
    labels = []
    for name in names:
        decl = model.class_named(name) or model.list_named(name)
        if decl is None:
            continue
        if hasattr(decl, "element_class"):
            decl = decl.element
        label = model.label(decl)
        if label not in labels:
            labels.append(label)
    return labels


def header(model, kinds, source):
    # This header goes into the client kit: what it says of the library's own code is marked so.
    # The library's code that expands Class (Class::Create) includes kvfc1/classes.h as well.
    out = [output.kit_banner(source),
           "// The request kinds of a message set in their fixed order: the Append methods of\n",
           "// IMsgSetRequest and the response types below.\n",
           "//\n",
           "//   X(index, Request, Interface, Class, since_minor)   a request that carries an object:\n",
           "//       Append<Request>Rq hands out its Interface\n",
           "//   X0(index, Request, since_minor)                    a request without an object:\n",
           "//       Append<Request>Rq takes no argument\n",
           "//\n",
           "// since_minor: the request needs kvXML 1.<since_minor>; the Append method of a message set\n",
           "// of an older version answers 0x8004030B.\n",
           "// Class is the library's: the class inside the module that makes the request. The kit does\n",
           "// not declare it, so a client's expansion of the table leaves it unused.\n",
           "#pragma once\n\n",
           '#include "kvfc1/interfaces.h"\n']
    out.append("\nnamespace kvfc1 {\n\n")
    out.append("/// The library's: stands for the class of a request that the library does not make yet.\n")
    out.append("struct NotGenerated {};\n\n")
    out.append("}  // namespace kvfc1\n\n")
    missing = stubs(model, kinds)
    if missing:
        out.append("// Requests whose classes are not generated yet: their interfaces have no member but\n")
        out.append("// Type, so that the message set's interface already has its final shape.\n")
        for interface in missing:
            out.append(f"struct {interface} : IKVBase {{}};\n")
            out.append(f"KVCOM_INTERFACE({interface}, IKVBase, {emit_classes.iid_literal(interface)});\n")
        out.append("\n")
    out.append("/// The kind of a response: rt<Name>Rs = 1001 + the index of its request kind. Beside each\n")
    out.append("/// kind stands what its IResponse::get_Detail gives: an IKVBase whose QueryInterface answers\n")
    out.append("/// the interface named there, one record or a list of records (GetAt, Count). A response\n")
    out.append("/// that holds no records (status 1, nothing found; or an error) gives a null detail.\n")
    out.append("enum ENResponseType : int {\n")
    details = {f"rt{k.rs}": detail_comment(model, k) for k in kinds}
    for name, value in response_type_values(kinds):
        line = f"  {name} = {value},"
        if name in details:
            line = f"{line:<44}// {details[name]}"
        out.append(line + "\n")
    out.append("};\n\n")
    out.append("#define KVFC1_REQUEST_KINDS(X, X0) \\\n")
    rows = []
    for k in kinds:
        if k.cls is None:
            rows.append(f"  X0({k.index}, {k.request}, {k.since_minor})")
        else:
            cls = f"::kvfc1::{k.cls}" if model.class_named(k.cls) else "::kvfc1::NotGenerated"
            rows.append(f"  X({k.index}, {k.request}, {k.interface}, {cls}, {k.since_minor})")
    out.append(" \\\n".join(rows) + "\n")
    return "".join(out)


def tables_header(model, kinds, source):
    """The library's side of the request kinds: defined in the module only, so a client's kit
    leaves it out."""
    out = [output.banner(source),
           "// The type library's description of ENResponseType and the dispatch tables of the\n",
           "// requests whose classes are not generated yet.\n",
           "#pragma once\n\n",
           '#include "kvfc1/request_kinds.h"\n\n',
           "namespace kvfc1 {\n\n",
           "extern const kvcom::EnumDesc kEnumENResponseType;\n"]
    missing = stubs(model, kinds)
    for interface in missing:
        out.append(f"extern const kvcom::DispInterface {emit_classes.disp_name(interface)};\n")
    out.append("\n}  // namespace kvfc1\n")
    if missing:
        out.append("\n")
    for interface in missing:
        out.append(f"KVCOM_DISPATCH_TABLE({interface}, ::kvfc1::{emit_classes.disp_name(interface)});\n")
    return "".join(out)


def source(model, kinds, source_label):
    details = [k for k in kinds if model.class_named(k.detail) or model.list_named(k.detail)]
    out = [output.banner(source_label),
           "#include <algorithm>\n#include <iterator>\n#include <string_view>\n\n",
           '#include "kvfc1/request_kind_tables.h"\n',
           '#include "kvfc1/response_registry.h"\n',
           '#include "kvfc1/tags.h"\n']
    out += [f'#include "{emit_classes.header_path(label)}"\n'
            for label in _labels_of(model, [k.detail for k in details])]
    out.append("\nnamespace kvfc1 {\n\nnamespace {\n\n")
    out.append("// Makes a detail object read-only and hands it out as IKVBase.\n")
    out.append("template <auto Create>\n"
               "bool MakeDetail(IKVBase** out, bool* is_list, bool list, VersionContext context) noexcept {\n"
               "  using I = typename detail::CreatorTraits<decltype(Create)>::Interface;\n"
               "  I* made = nullptr;\n"
               "  if (FAILED(Create(&made, false, context)) || !made) return false;\n"
               "  *out = made;\n"
               "  if (is_list) *is_list = list;\n"
               "  return true;\n"
               "}\n\n")
    out.append("struct ResponseName {\n  std::string_view name;\n  SHORT value;\n};\n\n")
    out.append("// By name, in byte order, for the binary search.\n")
    out.append("constexpr ResponseName kResponseNames[] = {\n")
    for k in sorted(kinds, key=lambda k: k.rs.encode()):
        out.append(f"    {{{output.cpp_string(k.rs)}, {k.response_type}}},\n")
    out.append("};\n")
    out.append("static_assert(std::ranges::is_sorted(kResponseNames, {}, &ResponseName::name));\n\n")
    values = response_type_values(kinds)
    out.append("constexpr kvcom::EnumValue kResponseTypeValues[] = {\n")
    out += [f"    {{{output.cpp_string(n)}, {v}}},\n" for n, v in values]
    out.append("};\n\n}  // namespace\n\n")

    out.append("bool CreateDetailObject(int tag, IKVBase** detail, bool* is_list, VersionContext context) noexcept {\n")
    out.append("  if (!detail) return false;\n")
    out.append("  switch (tag) {\n")
    # Rows that share a detail class share one case.
    by_detail = {}
    for k in details:
        by_detail.setdefault(k.detail, []).append(k)
    for detail, rows in by_detail.items():
        for k in rows:
            out.append(f"    case tag::{k.rs}:\n")
        is_list = "true" if rows[0].detail_kind == "list" else "false"
        out.append(f"      return MakeDetail<&{detail}::Create>(detail, is_list, {is_list}, context);\n")
    out.append("    default:\n      return false;\n  }\n}\n\n")

    out.append("SHORT LookupResponseType(std::string_view name) noexcept {\n"
               "  const auto* end = std::end(kResponseNames);\n"
               "  const auto* it = std::lower_bound(std::begin(kResponseNames), end, name,\n"
               "                                    [](const ResponseName& row, std::string_view n) { return row.name < n; });\n"
               "  return (it != end && it->name == name) ? it->value : SHORT{0};\n"
               "}\n\n")
    out.append(f"const kvcom::EnumDesc kEnumENResponseType{{\"ENResponseType\", kResponseTypeValues, {len(values)}}};\n\n")
    for interface in stubs(model, kinds):
        out.append(f"const kvcom::DispInterface {emit_classes.disp_name(interface)}{{{output.cpp_string(interface)}, "
                   f"kvcom::IidOf<{interface}>(), {output.cpp_string(interface + ' Interface')}, &kDispIKVBase, "
                   "nullptr, 0};\n")
    out.append("\n}  // namespace kvfc1\n")
    return "".join(out)


def files(model, kinds, out_dir, source_label):
    return {
        os.path.join(out_dir, "include", "kvfc1", "request_kinds.h"): header(model, kinds, source_label),
        os.path.join(out_dir, "include", "kvfc1", "request_kind_tables.h"): tables_header(model, kinds, source_label),
        os.path.join(out_dir, "src", "request_kinds.cpp"): source(model, kinds, source_label),
    }
