"""Emits the element classes and typed lists of the schemas.

    include/kvfc1/object_types.h          the ENObjectType constants of the generated classes
    include/kvfc1/interfaces.h            the OR-choice enums and every interface, with its
                                          identifier and, beside each getter, the child's
                                          required flag, limit and version (what a client
                                          compiles against and reads)
    include/kvfc1/interface_tables.h      the declarations of their dispatch tables and of the
                                          OR-choice enum descriptions (the library's own)
    include/kvfc1/classes/<label>.h       one per schema file: its classes and the typed lists
                                          of its classes
    include/kvfc1/classes.h               all of them
    src/classes_<label>.cpp               one per schema file: the class tables, dispatch
                                          tables and enum descriptions

A class is a descriptor table (kvfc1::ClassInfo) and one-line getters over the aggregate base
(kvfc1/core_base.h); a list is kvfc1::TypedList over a traits struct (kvfc1/lists.h).
"""

import os

from . import guids, output

GROUP_KIND = {"element": "GroupKind::kElement", "or": "GroupKind::kOrChoice", "transparent": "GroupKind::kTransparent"}
CHILD_KIND = {"value": "ChildKind::kValue", "aggregate": "ChildKind::kAggregate",
              "value-list": "ChildKind::kValueList", "aggregate-list": "ChildKind::kAggregateList"}
SCHEMA_SOURCES = "the element-class schemas (foundation/lists, foundation/transactions)"


def header_path(label):
    return f"kvfc1/classes/{label}.h"


def source_name(label):
    return f"classes_{label}.cpp"


def info_name(cls):
    return f"k{cls.name}Info"


def disp_name(interface):
    return f"kDisp{interface}"


def enum_desc_name(cls):
    return f"kEnum{cls.enum_name}"


def iid_literal(interface):
    return guids.cpp_literal(guids.project_guid("iid:" + interface))


def creator_of(child):
    """The C++ creator that the child's getter calls."""
    t = child.target
    if t.builtin:
        return f"{t.builtin.creator}::Create"
    return f"{(t.cls or t.lst).name}::Create"


def limit_of(child):
    value = child.limit_value()
    return "kNoLimit" if value is None else str(value)


def flags_of(cls, child):
    flags = []
    if child.required:
        flags.append("kRequired")
    if cls.read:
        flags.append("kParsed")
    return " | ".join(flags) if flags else "0"


def since_of(child):
    """The version field of the child's row: written only for a gated child."""
    return f", {child.since_number}" if child.since_number else ""


def child_class_of(child):
    """The table that the child's tags are routed through (generated classes and lists)."""
    inner = child.target.routed_class
    return f"&{info_name(inner)}" if inner else "nullptr"


def ortype_member(cls):
    return f"  virtual HRESULT get_ortype({cls.enum_name}* pVal) = 0;\n"


def labels_needed(model, decls):
    """The schema labels whose headers declare the classes and lists that `decls` refer to."""
    labels = []

    def add(decl):
        if decl is None:
            return
        if hasattr(decl, "element_class"):  # a list goes with its element class
            decl = decl.element
            if decl is None:
                return
        label = model.label(decl)
        if label not in labels:
            labels.append(label)

    for decl in decls:
        add(decl)
        for child in getattr(decl, "children", ()):
            t = child.target
            if t and not t.builtin:
                add(t.cls or t.lst)
                if t.lst:
                    add(t.lst.element)
        if hasattr(decl, "element_class"):
            add(decl.element)
    return labels


# ---- object types ------------------------------------------------------------------------------


def object_types_header(model):
    lines = [output.banner(SCHEMA_SOURCES),
             "// The ENObjectType values of the generated classes and typed lists (the fixed values are\n",
             "// in kvfc1/object_type.h).\n",
             "#pragma once\n\n",
             '#include "kvfc1/object_type.h"\n\n']
    for decl in sorted(model.classes + model.lists, key=lambda d: d.ot_value):
        lines.append(f"inline constexpr ENObjectType {decl.ot_name} = ENObjectType({decl.ot_value});\n")
    return "".join(lines)


# ---- interfaces ----------------------------------------------------------------------------------


def limit_note(child):
    """What the child's limit means to a client, or None when its creator takes none."""
    t = child.target
    kind = t.builtin.limit if t is not None and t.builtin else None
    if kind is None:
        return None
    n = child.limit_value()
    each = "each " if child.is_list else ""
    if kind == "max":
        return f"at most {n}" if n is not None else "no maximum"
    if kind == "fullname":
        return f"{each}FullName at most {n} characters" if n is not None else f"{each}FullName of any length"
    return f"{each}at most {n} characters" if n is not None else "any length"


def property_note(cls, child):
    """The comment beside a getter in interfaces.h: required, limit and version, from the schema."""
    if not child.required:
        parts = ["optional"]
    elif cls.group == "or":
        parts = ["required (no effect in an OR choice)"]
    else:
        parts = ["required"]
    limit = limit_note(child)
    if limit:
        parts.append(limit)
    if child.since:
        parts.append(f"since kvXML {child.since}")
    return "; ".join(parts)


def interfaces_header(model):
    out = [output.kit_banner(SCHEMA_SOURCES),
           "// The dual interfaces of the generated classes and typed lists, with their identifiers\n",
           "// (kvcom::ProjectGuid(\"iid:<Interface>\")), and the enums of the OR choices. Each class's\n",
           "// interface has Type (from IKVBase), one getter per child in document order and, for an\n",
           "// OR choice, ortype; each list's has GetAt, Count, Append (and VerifyAsRequired, which\n",
           "// the type library does not show). Dispatch identifiers: 4 upward after Type.\n",
           "//\n",
           "// Beside each getter, what a request needs of the child:\n",
           "//   required, optional     an object of a request that lacks a required child fails\n",
           "//                          verification (DoRequests answers 0x80040307); in an OR choice\n",
           "//                          the flag has no effect: at most one alternative holds data\n",
           "//   at most n characters   the longest text the value takes, in UTF-16 units (a longer\n",
           "//                          one is refused with 0x80040304); \"each\" for every text of a\n",
           "//                          list; \"any length\" when there is no limit\n",
           "//   at most n              the largest integer the value takes (0x80040303 above it);\n",
           "//                          \"no maximum\" when there is none\n",
           "//   FullName at most n     the longest FullName of the reference (of each, in a list)\n",
           "//   since kvXML 1.1        before that version of the message set the getter answers\n",
           "//                          0x8004030B and makes nothing\n",
           "// GetMaxLength and GetMaxValue report the same limits at run time. Records read from a\n",
           "// response are neither verified nor limited: their texts are kept as they come.\n",
           "//\n",
           "// A getter of a request object makes the child when it is first asked for. A getter of a\n",
           "// record read from a response makes nothing: for an element that the record does not\n",
           "// hold (any optional one may be missing) it answers S_OK and a null pointer, so test the\n",
           "// pointer before using it.\n",
           "//\n",
           "// Only the interface headers are included: a client compiles against this file, and the\n",
           "// library's implementation headers are not installed with it.\n",
           "#pragma once\n\n",
           '#include "kvfc1/base_interfaces.h"\n',
           '#include "kvfc1/enum_interfaces.h"\n',
           '#include "kvfc1/list_interfaces.h"\n',
           '#include "kvfc1/value_interfaces.h"\n\n',
           "// ---- OR-choice enums ------------------------------------------------------------------------\n\n"]
    for cls in model.classes:
        if cls.group != "or":
            continue
        out.append(f"enum {cls.enum_name} : int {{\n")
        out += [f"  {name} = {value},\n" for name, value in cls.ortype]
        out.append("};\n")
    out.append("\n// ---- interfaces ------------------------------------------------------------------------------\n\n")
    for decl in model.classes + model.lists:
        out.append(f"struct {decl.interface};\n")
    out.append("\n")
    for cls in model.classes:
        out.append(f"struct {cls.interface} : IKVBase {{\n")
        for child in cls.children:
            out.append(f"  virtual HRESULT get_{child.getter}({child.type}** pVal) = 0;  // {property_note(cls, child)}\n")
        if cls.group == "or":
            out.append(ortype_member(cls))
        out.append("};\n")
        out.append(f"KVCOM_INTERFACE({cls.interface}, IKVBase, {iid_literal(cls.interface)});\n\n")
    for lst in model.lists:
        element = "I" + lst.element_class[1:]
        out.append(f"struct {lst.interface} : IKVBase {{\n"
                   f"  virtual HRESULT GetAt(LONG index, {element}** item) = 0;\n"
                   f"  virtual HRESULT Count(LONG* count) = 0;\n"
                   f"  virtual HRESULT Append({element}** item) = 0;\n"
                   f"  virtual HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) = 0;\n"
                   "};\n")
        out.append(f"KVCOM_INTERFACE({lst.interface}, IKVBase, {iid_literal(lst.interface)});\n\n")
    return "".join(out).rstrip("\n") + "\n"


def interface_tables_header(model):
    out = [output.banner(SCHEMA_SOURCES),
           "// The library's dispatch tables of the generated interfaces and the descriptions of the\n",
           "// OR-choice enums. Apart from kvfc1/interfaces.h: these are defined in the module only, so\n",
           "// a client's kit leaves them out.\n",
           "#pragma once\n\n",
           '#include "kvfc1/interfaces.h"\n\n',
           "namespace kvfc1 {\n\n"]
    for decl in model.classes + model.lists:
        out.append(f"extern const kvcom::DispInterface {disp_name(decl.interface)};\n")
    out.append("\n")
    for cls in model.classes:
        if cls.group == "or":
            out.append(f"extern const kvcom::EnumDesc {enum_desc_name(cls)};\n")
    out.append("\n}  // namespace kvfc1\n\n")
    for decl in model.classes + model.lists:
        out.append(f"KVCOM_DISPATCH_TABLE({decl.interface}, ::kvfc1::{disp_name(decl.interface)});\n")
    return "".join(out)


# ---- one schema file: header ---------------------------------------------------------------------


def _class_comment(cls):
    group = {"element": "element group", "or": "OR choice", "transparent": "transparent group"}[cls.group]
    read = ", read from responses" if cls.read else ""
    return f"/// {cls.element} ({cls.ot_name}, {cls.ot_value}): {group}{read}.\n"


def family_header(model, sch):
    out = [output.banner(sch.path),
           "#pragma once\n\n",
           '#include "kvfc1/core_base.h"\n',
           '#include "kvfc1/enums.h"\n',
           '#include "kvfc1/interface_tables.h"\n',
           '#include "kvfc1/lists.h"\n',
           '#include "kvfc1/object_types.h"\n',
           '#include "kvfc1/values.h"\n\n',
           "namespace kvfc1 {\n\n"]
    for cls in sch.classes:
        out.append(f"extern const ClassInfo {info_name(cls)};\n")
    out.append("\n")
    for cls in sch.classes:
        out.append(_class_comment(cls))
        n = len(cls.children)
        out.append(f"class {cls.name} final : public Aggregate<{cls.name}, {cls.interface}, {n}> {{\n public:\n")
        out.append(f"  {cls.name}() noexcept : Aggregate({info_name(cls)}) {{}}\n")
        for i, child in enumerate(cls.children):
            out.append(f"  HRESULT get_{child.getter}({child.type}** pVal) override {{ return GetChild({i}, pVal); }}\n")
        if cls.group == "or":
            out.append(f"  HRESULT get_ortype({cls.enum_name}* pVal) override {{ return GetOrType(pVal); }}\n")
        out.append("};\n\n")
    for lst in model.lists_of_label(sch.label):
        element = lst.element
        dispatch = "kThroughElement" if element.group == "or" else "kDirect"
        out.append(f"struct {lst.name}Traits {{\n"
                   f"  using Interface = {lst.interface};\n"
                   f"  using Element = {element.interface};\n"
                   f"  static constexpr const char* kClassName = {output.cpp_string(lst.type_name)};\n"
                   f"  static constexpr SHORT kObjectType = {lst.ot_name};\n"
                   f"  static constexpr ListDispatch kDispatch = ListDispatch::{dispatch};\n"
                   f"  static constexpr auto kCreateElement = &{element.name}::Create;\n"
                   "};\n")
        out.append(f"/// {lst.type_name} ({lst.ot_name}, {lst.ot_value}): a typed list of {element.name}.\n")
        out.append(f"using {lst.name} = TypedList<{lst.name}Traits>;\n\n")
    out.append("}  // namespace kvfc1\n")
    return "".join(out)


# ---- one schema file: tables ---------------------------------------------------------------------


class _Params:
    """The parameter lists of one source, each written once."""

    def __init__(self):
        self.names = {}
        self.lines = []

    def ret(self, type_name, vt="VT_DISPATCH"):
        key = ("ret", type_name)
        if key not in self.names:
            name = f"kRet{type_name}"
            self.names[key] = name
            self.lines.append(f"constexpr kvcom::DispParam {name}[] = {{{{\"pVal\", {vt}, kvcom::kRetval, "
                              f"{output.cpp_string(type_name)}}}}};\n")
        return self.names[key]

    def list_params(self, element):
        key = ("list", element)
        if key not in self.names:
            get_at, append = f"kGetAt{element}", f"kAppend{element}"
            self.names[key] = (get_at, append)
            quoted = output.cpp_string(element)
            self.lines.append(f"constexpr kvcom::DispParam {get_at}[] = {{{{\"index\", VT_I4, kvcom::kIn, nullptr}},\n"
                              f"    {{\"item\", VT_DISPATCH, kvcom::kRetval, {quoted}}}}};\n")
            self.lines.append(f"constexpr kvcom::DispParam {append}[] = {{{{\"item\", VT_DISPATCH, kvcom::kRetval, {quoted}}}}};\n")
        return self.names[key]


def help_of(cls, child):
    # The required mark never shows in an OR choice, whose required flags have no effect.
    mark = " [required]" if child.required and cls.group != "or" else ""
    return f"property {child.getter}{mark}"


def family_source(model, sch):
    lists = model.lists_of_label(sch.label)
    labels = labels_needed(model, list(sch.classes) + lists)
    if sch.label not in labels:
        labels.insert(0, sch.label)
    out = [output.banner(sch.path),
           "#include <iterator>\n\n"]
    out += [f'#include "{header_path(label)}"\n' for label in labels]
    out.append('#include "kvfc1/tags.h"\n\n')
    out.append("namespace kvfc1 {\n\n")

    # Class tables.
    out.append("// ---- class tables ----------------------------------------------------------------------------\n\n")
    out.append("namespace {\n\n")
    for cls in sch.classes:
        out.append(f"constexpr ChildInfo k{cls.name}Children[] = {{\n")
        for child in cls.children:
            out.append(f"    {{tag::{child.element}, {CHILD_KIND[child.kind]}, {flags_of(cls, child)}, {limit_of(child)}, "
                       f"&CreateChild<&{creator_of(child)}>, {child_class_of(child)}{since_of(child)}}},\n")
        out.append("};\n\n")
    out.append("}  // namespace\n\n")
    for cls in sch.classes:
        empty_passes = ", true" if cls.empty_passes else ""
        out.append(f"const ClassInfo {info_name(cls)}{{{output.cpp_string(cls.element)}, {cls.ot_name}, "
                   f"{GROUP_KIND[cls.group]}, k{cls.name}Children{empty_passes}}};\n")
    out.append("\n")

    # Dispatch tables and enums.
    params = _Params()
    members = []
    for cls in sch.classes:
        rows = []
        for k, child in enumerate(cls.children):
            rows.append(f"    KVCOM_DISP_PROPGET({cls.interface}, {child.getter}, {4 + k}, "
                        f"{output.cpp_string(help_of(cls, child))}, {params.ret(child.type)}),\n")
        if cls.group == "or":
            rows.append(f"    KVCOM_DISP_PROPGET({cls.interface}, ortype, {4 + len(cls.children)}, \"property ortype\", "
                        f"{params.ret(cls.enum_name, 'VT_I4')}),\n")
        members.append((cls.interface, rows))
    for lst in lists:
        get_at, append = params.list_params(lst.element.interface)
        count = params.names.get(("count",))
        if count is None:
            count = params.names[("count",)] = "kCountRet"
            params.lines.append("constexpr kvcom::DispParam kCountRet[] = {{\"count\", VT_I4, kvcom::kRetval, nullptr}};\n")
        rows = [f"    KVCOM_DISP_METHOD({lst.interface}, GetAt, 4, \"method GetAt\", {get_at}),\n",
                f"    KVCOM_DISP_METHOD({lst.interface}, Count, 5, \"method Count\", {count}),\n",
                f"    KVCOM_DISP_METHOD({lst.interface}, Append, 6, \"method Append\", {append}),\n"]
        members.append((lst.interface, rows))

    out.append("// ---- dispatch tables ---------------------------------------------------------------------------\n\n")
    out.append("namespace {\n\n")
    out += params.lines
    out.append("\n")
    for interface, rows in members:
        out.append(f"const kvcom::DispMember k{interface}Members[] = {{\n")
        out += rows
        out.append("};\n")
    for cls in sch.classes:
        if cls.group == "or":
            values = ", ".join(f"{{{output.cpp_string(n)}, {v}}}" for n, v in cls.ortype)
            out.append(f"constexpr kvcom::EnumValue k{cls.enum_name}Values[] = {{{values}}};\n")
    out.append("\n}  // namespace\n\n")
    for interface, rows in members:
        out.append(f"const kvcom::DispInterface {disp_name(interface)}{{{output.cpp_string(interface)}, "
                   f"kvcom::IidOf<{interface}>(), {output.cpp_string(interface + ' Interface')}, &kDispIKVBase, "
                   f"k{interface}Members, {len(rows)}}};\n")
    for cls in sch.classes:
        if cls.group == "or":
            out.append(f"const kvcom::EnumDesc {enum_desc_name(cls)}{{{output.cpp_string(cls.enum_name)}, "
                       f"k{cls.enum_name}Values, {len(cls.ortype)}}};\n")
    out.append("\n}  // namespace kvfc1\n")
    return "".join(out)


def umbrella_header(model):
    out = [output.banner(SCHEMA_SOURCES),
           "// Every generated element class and typed list.\n",
           "#pragma once\n\n"]
    out += [f'#include "{header_path(s.label)}"\n' for s in model.schemas]
    return "".join(out)


def files(model, out_dir):
    """{path: text} of everything this module writes."""
    inc = os.path.join(out_dir, "include")
    src = os.path.join(out_dir, "src")
    result = {
        os.path.join(inc, "kvfc1", "object_types.h"): object_types_header(model),
        os.path.join(inc, "kvfc1", "interfaces.h"): interfaces_header(model),
        os.path.join(inc, "kvfc1", "interface_tables.h"): interface_tables_header(model),
        os.path.join(inc, "kvfc1", "classes.h"): umbrella_header(model),
    }
    for sch in model.schemas:
        result[os.path.join(inc, *header_path(sch.label).split("/"))] = family_header(model, sch)
        result[os.path.join(src, source_name(sch.label))] = family_source(model, sch)
    return result
