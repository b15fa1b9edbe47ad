"""Emits the manifest that the tests sweep the generated classes with.

    test/kvfc1_manifest.h, test/kvfc1_manifest.cpp

The manifest states the schema's facts (children with kind, type, required flag and limit; the
OR enum; object type and names; the request kinds) and nothing that the tests are to check
against them: member names, dispatch identifiers and help strings are for the tests to derive
by the rules and compare with what the objects and their type information say.
"""

import os

from . import emit_classes, output

GROUP = {"element": "kvfc1::GroupKind::kElement", "or": "kvfc1::GroupKind::kOrChoice",
         "transparent": "kvfc1::GroupKind::kTransparent"}


def header(source):
    return (output.banner(source) +
            "// The schema's facts of every generated class and list, for the tests.\n"
            "#pragma once\n\n"
            "#include <span>\n\n"
            '#include "kvfc1/core_base.h"\n\n'
            "namespace kvfc1::manifest {\n\n"
            "struct Child {\n"
            "  const char* element;  // the child's element name\n"
            "  ChildKind kind;\n"
            "  bool required;\n"
            "  const char* type;     // the interface its getter returns\n"
            "  int limit;            // what the getter passes; kNoLimit for none\n"
            "  int since;            // the version it needs (major * 10 + minor), 0 for every one\n"
            "  const char* routed;   // the generated class whose table it routes through, or null\n"
            "};\n\n"
            "struct Entry {\n"
            "  const char* name;             // the C++ class\n"
            "  const char* interface_name;\n"
            "  IID iid;                      // as the compiler has it\n"
            "  const char* type_name;        // what Type reports\n"
            "  SHORT object_type;\n"
            "  bool is_list;\n"
            "  GroupKind group;              // classes\n"
            "  bool read;                    // classes: read from responses\n"
            "  bool empty_passes;            // classes: an empty object verifies\n"
            "  const char* element_class;    // lists: the element class\n"
            "  std::span<const Child> children;\n"
            "  std::span<const kvcom::EnumValue> ortype;  // OR choices: NA first\n"
            "  ChildCreator create;          // (limit unused)\n"
            "};\n\n"
            "struct Request {\n"
            "  const char* request;          // without Rq\n"
            "  const char* class_name;       // null when the request carries no object\n"
            "  bool generated;               // a schema declares the class\n"
            "  const char* detail;\n"
            "  bool detail_is_list;\n"
            "  bool detail_generated;\n"
            "  int since_minor;\n"
            "};\n\n"
            "std::span<const Entry> Entries();\n"
            "std::span<const Request> Requests();\n\n"
            "}  // namespace kvfc1::manifest\n")


def _bool(flag):
    return "true" if flag else "false"


def source(model, kinds, source):
    out = [output.banner(source),
           '#include "kvfc1_manifest.h"\n\n',
           '#include "kvfc1/classes.h"\n\n',
           "namespace kvfc1::manifest {\n\nnamespace {\n\n"]
    for cls in model.classes:
        out.append(f"constexpr Child k{cls.name}[] = {{\n")
        for child in cls.children:
            routed = child.target.routed_class
            out.append(f"    {{{output.cpp_string(child.element)}, {emit_classes.CHILD_KIND[child.kind]}, "
                       f"{_bool(child.required)}, {output.cpp_string(child.type)}, {emit_classes.limit_of(child)}, "
                       f"{child.since_number}, {output.cpp_string(routed.name) if routed else 'nullptr'}}},\n")
        out.append("};\n")
        if cls.group == "or":
            values = ", ".join(f"{{{output.cpp_string(n)}, {v}}}" for n, v in cls.ortype)
            out.append(f"constexpr kvcom::EnumValue k{cls.name}OrType[] = {{{values}}};\n")
    out.append("\nconst Entry kEntries[] = {\n")
    for cls in model.classes:
        ortype = f"k{cls.name}OrType" if cls.group == "or" else "{}"
        out.append(f"    {{{output.cpp_string(cls.name)}, {output.cpp_string(cls.interface)}, "
                   f"kvcom::IidOf<{cls.interface}>(), {output.cpp_string(cls.element)}, {cls.ot_value}, false, "
                   f"{GROUP[cls.group]}, {_bool(cls.read)}, {_bool(cls.empty_passes)}, nullptr, k{cls.name}, {ortype}, "
                   f"&CreateChild<&{cls.name}::Create>}},\n")
    for lst in model.lists:
        out.append(f"    {{{output.cpp_string(lst.name)}, {output.cpp_string(lst.interface)}, "
                   f"kvcom::IidOf<{lst.interface}>(), {output.cpp_string(lst.type_name)}, {lst.ot_value}, true, "
                   f"kvfc1::GroupKind::kElement, false, false, {output.cpp_string(lst.element_class)}, {{}}, {{}}, "
                   f"&CreateChild<&{lst.name}::Create>}},\n")
    out.append("};\n\nconst Request kRequests[] = {\n")
    for k in kinds:
        cls = output.cpp_string(k.cls) if k.cls else "nullptr"
        generated = bool(k.cls and model.class_named(k.cls))
        detail_generated = bool(model.class_named(k.detail) or model.list_named(k.detail))
        out.append(f"    {{{output.cpp_string(k.request)}, {cls}, {_bool(generated)}, {output.cpp_string(k.detail)}, "
                   f"{_bool(k.detail_kind == 'list')}, {_bool(detail_generated)}, {k.since_minor}}},\n")
    if not kinds:
        out.append("    {nullptr, nullptr, false, nullptr, false, false, 0},\n")
    out.append("};\n\n}  // namespace\n\n")
    out.append("std::span<const Entry> Entries() { return kEntries; }\n")
    out.append(f"std::span<const Request> Requests() {{ return std::span<const Request>(kRequests, {len(kinds)}); }}\n\n")
    out.append("}  // namespace kvfc1::manifest\n")
    return "".join(out)


def files(model, kinds, out_dir, source_label):
    return {
        os.path.join(out_dir, "test", "kvfc1_manifest.h"): header(source_label),
        os.path.join(out_dir, "test", "kvfc1_manifest.cpp"): source(model, kinds, source_label),
    }
