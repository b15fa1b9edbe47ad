"""Emits what the type library takes from the generator.

    include/kvfc1/type_tables.h   declarations
    src/type_tables.cpp           every generated dispatch table and enum description
"""

import os

from . import emit_classes, emit_kinds, output


def header(source):
    return (output.banner(source) +
            "// The generated parts of the type library KVFC1Lib.\n"
            "#pragma once\n\n"
            "#include <span>\n\n"
            '#include "com/dispatch.h"\n\n'
            "namespace kvfc1 {\n\n"
            "/// The dispatch tables of every generated interface: the classes', the typed lists', then\n"
            "/// those of the requests whose classes are not generated yet.\n"
            "std::span<const kvcom::DispInterface* const> GeneratedDispInterfaces();\n\n"
            "/// Every generated enum: the OR-choice enums, ENResponseType and ENObjectType (its fixed\n"
            "/// values and the generated ones together, by value).\n"
            "std::span<const kvcom::EnumDesc* const> GeneratedEnumDescs();\n\n"
            "/// ENObjectType as the type library describes it.\n"
            "const kvcom::EnumDesc& ObjectTypeEnumDesc();\n\n"
            "}  // namespace kvfc1\n")


def source(model, kinds, source):
    decls = sorted(model.classes + model.lists, key=lambda d: d.ot_value)
    out = [output.banner(source),
           "#include <algorithm>\n#include <vector>\n\n",
           '#include "kvfc1/type_tables.h"\n',
           '#include "kvfc1/interface_tables.h"\n',
           '#include "kvfc1/object_types.h"\n',
           '#include "kvfc1/request_kind_tables.h"\n\n',
           "namespace kvfc1 {\n\nnamespace {\n\n",
           "constexpr kvcom::EnumValue kGeneratedObjectTypes[] = {\n"]
    out += [f"    {{{output.cpp_string(d.ot_name)}, {d.ot_value}}},\n" for d in decls]
    if not decls:
        out.append("    {nullptr, 0},\n")
    out.append("};\n\n}  // namespace\n\n")
    out.append("std::span<const kvcom::DispInterface* const> GeneratedDispInterfaces() {\n"
               "  static const kvcom::DispInterface* const kAll[] = {\n")
    names = [d.interface for d in model.classes + model.lists] + emit_kinds.stubs(model, kinds)
    out += [f"      &{emit_classes.disp_name(n)},\n" for n in names]
    if not names:
        out.append("      nullptr,\n")
    out.append("  };\n")
    out.append(f"  return std::span<const kvcom::DispInterface* const>(kAll, {len(names)});\n}}\n\n")

    out.append("const kvcom::EnumDesc& ObjectTypeEnumDesc() {\n"
               "  // The fixed values live with the core; the description holds both, ordered by value.\n"
               "  static const std::vector<kvcom::EnumValue> values = [] {\n"
               "    const auto fixed = FixedObjectTypeValues();\n"
               "    std::vector<kvcom::EnumValue> all(fixed.begin(), fixed.end());\n")
    if decls:
        out.append("    all.insert(all.end(), std::begin(kGeneratedObjectTypes), std::end(kGeneratedObjectTypes));\n")
    out.append("    std::stable_sort(all.begin(), all.end(), [](const kvcom::EnumValue& a, const kvcom::EnumValue& b) {\n"
               "      return a.value < b.value;\n"
               "    });\n"
               "    return all;\n"
               "  }();\n"
               "  static const kvcom::EnumDesc desc{\"ENObjectType\", values.data(), static_cast<std::uint16_t>(values.size())};\n"
               "  return desc;\n"
               "}\n\n")
    enums = [emit_classes.enum_desc_name(c) for c in model.classes if c.group == "or"]
    out.append("std::span<const kvcom::EnumDesc* const> GeneratedEnumDescs() {\n"
               "  static const kvcom::EnumDesc* const kAll[] = {\n")
    out += [f"      &{name},\n" for name in enums]
    out.append("      &kEnumENResponseType,\n      &ObjectTypeEnumDesc(),\n  };\n  return kAll;\n}\n\n")
    out.append("}  // namespace kvfc1\n")
    return "".join(out)


def files(model, kinds, out_dir, source_label):
    return {
        os.path.join(out_dir, "include", "kvfc1", "type_tables.h"): header(source_label),
        os.path.join(out_dir, "src", "type_tables.cpp"): source(model, kinds, source_label),
    }
