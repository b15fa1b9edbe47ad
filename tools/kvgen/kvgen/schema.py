"""Schema files: the declarations of the element classes and typed lists, one file per family.

The format is described at the top of foundation/lists/common.kvs. This module reads one file
into plain records and reports what is wrong with its lines; model.py puts all files together
and checks what only the whole can tell (references, object types, routing).
"""

import os
import re
from dataclasses import dataclass, field

# ---- the built-in types ------------------------------------------------------------------------

# How a creator takes its limit: "length" (a string's or each string's maximum length), "max"
# (an integer's maximum value), "fullname" (a reference's FullName maximum) or None (no limit).
@dataclass(frozen=True)
class Builtin:
    interface: str
    creator: str  # the C++ class that carries the static Create
    kind: str     # the child kind it stands for
    limit: str | None


# The enum value types have one source: the core's table KVFC1_ENUM_TYPES in kvfc1/enum_interfaces.h.
ENUM_HEADER = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "foundation", "core",
                                            "include", "kvfc1", "enum_interfaces.h"))
_ENUM_ROW = re.compile(r"^\s*X\((\w+)\)\s*\\?\s*$")


def read_enum_types(path=ENUM_HEADER):
    """The names of the KVFC1_ENUM_TYPES table (without CKVEN and Type), in table order."""
    names, inside = [], False
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#define KVFC1_ENUM_TYPES(X)"):
                inside = True
                continue
            if inside:
                match = _ENUM_ROW.match(line)
                if not match:
                    break
                names.append(match.group(1))
    if not names:
        raise OSError(f"{path}: no KVFC1_ENUM_TYPES table")
    return tuple(names)


ENUM_TYPES = read_enum_types()


def _builtins():
    table = [
        Builtin("IKVStringType", "CKVStringType", "value", "length"),
        Builtin("IKVIDType", "CKVIDType", "value", None),
        Builtin("IKVIntType", "CKVIntType", "value", "max"),
        Builtin("IKVBoolType", "CKVBoolType", "value", None),
        Builtin("IKVAmountType", "CKVAmountType", "value", None),
        Builtin("IKVPriceType", "CKVPriceType", "value", None),
        Builtin("IKVPercentType", "CKVPercentType", "value", None),
        Builtin("IKVQuanType", "CKVQuanType", "value", None),
        Builtin("IKVDateType", "CKVDateType", "value", None),
        Builtin("IKVDateTimeType", "CKVDateTimeType", "value", None),
        Builtin("IKVTimeIntervalType", "CKVTimeIntervalType", "value", None),
        Builtin("IBSTRList", "CBSTRList", "value-list", "length"),
        Builtin("IENAccountTypeList", "CENAccountTypeList", "value-list", None),
        Builtin("IKVBaseRef", "CKVBaseRef", "aggregate", "fullname"),
        Builtin("IKVBaseRefList", "CKVBaseRefList", "aggregate-list", "fullname"),
    ]
    table += [Builtin(f"IKVEN{n}Type", f"CKVEN{n}Type", "value", None) for n in ENUM_TYPES]
    return {b.interface: b for b in table}


BUILTINS = _builtins()

# Interfaces of the core that a generated interface must not take the name of.
RESERVED_INTERFACES = set(BUILTINS) | {"IKVBase", "IObjectType", "IResponseType", "IBasicPropertyType"}

KINDS = ("value", "aggregate", "value-list", "aggregate-list")
GROUPS = ("element", "or", "transparent")
# A version gate names a kvXML version after 1.0 ("1.1", "2.0"); the class table carries it as
# major * 10 + minor.
_SINCE = re.compile(r"([1-9])\.([0-9])\Z")


def version_number(text):
    """"1.1" -> 11; None for a text that is no version after 1.0."""
    match = _SINCE.match(text or "")
    if not match:
        return None
    value = int(match.group(1)) * 10 + int(match.group(2))
    return value if value > 10 else None

# A no-limit child; FULLNAME_PREFIX marks a reference's FullName maximum.
UNLIMITED = "unlimited"
FULLNAME_PREFIX = "FullName:"

# ---- records -------------------------------------------------------------------------------------


@dataclass
class Child:
    number: int
    element: str
    kind: str
    type: str
    required: bool
    limit: str          # "-", "<n>", "unlimited", "FullName:<n>", "FullName:unlimited"
    since: str | None
    line: int
    target: object = field(default=None, repr=False)  # set by model.Model: what `type` stands for

    @property
    def since_number(self):
        """The version the getter needs as major * 10 + minor, 0 for every version."""
        return version_number(self.since) or 0 if self.since else 0

    def facts(self):
        """What the schema says of the child, for comparing two classes' children."""
        return (self.element, self.kind, self.type, self.required, self.limit, self.since)

    @property
    def is_list(self):
        return self.kind in ("value-list", "aggregate-list")

    @property
    def getter(self):
        """The member name: the element, with "List" for a repeated child."""
        return self.element + "List" if self.is_list else self.element

    def limit_value(self):
        """The number the getter passes, None for the no-limit value (or no limit at all)."""
        text = self.limit[len(FULLNAME_PREFIX):] if self.limit.startswith(FULLNAME_PREFIX) else self.limit
        return int(text) if text.isdigit() else None


@dataclass
class ClassDecl:
    name: str            # "CAddress"
    element: str         # "Address"
    ot_name: str         # "otAddress"
    ot_value: int
    group: str           # element | or | transparent
    read: bool
    path: str
    line: int
    like: str | None = None  # the class whose children these must equal, as the tables say
    children: list = field(default_factory=list)
    ortype: list = field(default_factory=list)  # [(name, value)], NA first
    ortype_line: int = 0

    @property
    def empty_passes(self):
        """An empty object passes verification: the rule for queries, whose element names
        (and those of their choices) hold "Query"."""
        return "Query" in self.element

    @property
    def base(self):
        return self.name[1:]

    @property
    def interface(self):
        return "I" + self.base

    @property
    def enum_name(self):
        return "EN" + self.base


@dataclass
class ListDecl:
    name: str            # "CCustomerRetList"
    ot_name: str
    ot_value: int
    element_class: str   # "CCustomerRet"
    path: str
    line: int
    element: object = field(default=None, repr=False)  # set by model.Model: the ClassDecl

    @property
    def base(self):
        return self.name[1:]

    @property
    def interface(self):
        return "I" + self.base

    @property
    def type_name(self):
        return self.base


@dataclass
class SchemaFile:
    path: str
    label: str           # "lists_customer": names the generated files of this schema
    classes: list = field(default_factory=list)
    lists: list = field(default_factory=list)
    counts: dict | None = None  # the counts the file states: {"classes": n, ...}
    counts_line: int = 0


# What a counts line states of its file.
COUNTS = ("classes", "lists", "object-types", "or-enums", "or-constants")
# Schema files of these folders must state their counts.
FOLDERS_WITH_COUNTS = ("transactions",)


# ---- reading -------------------------------------------------------------------------------------

_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")
_CLASS_NAME = re.compile(r"C[A-Z][A-Za-z0-9_]*\Z")
_TYPE = re.compile(r"(ot[A-Za-z0-9_]+):(-?[0-9]+)\Z")
_LIMIT = re.compile(r"(-|[0-9]+|unlimited|FullName:([0-9]+|unlimited))\Z")
_ORTYPE = re.compile(r"([A-Za-z][A-Za-z0-9_]*)=(-?[0-9]+)\Z")


def _keywords(tokens, allowed, flags, problem):
    """Splits key=value tokens and bare flags; reports unknown or repeated ones."""
    values, seen_flags = {}, set()
    for token in tokens:
        if "=" in token:
            key, _, value = token.partition("=")
            if key not in allowed:
                problem(f"unknown setting '{key}'")
            elif key in values:
                problem(f"'{key}' is given twice")
            else:
                values[key] = value
        elif token in flags:
            seen_flags.add(token)
        else:
            problem(f"unexpected '{token}'")
    return values, seen_flags


def label_of(path):
    """"foundation/lists/customer.kvs" -> "lists_customer"."""
    parts = path.replace("\\", "/").split("/")
    stem = parts[-1].rsplit(".", 1)[0]
    folder = parts[-2] if len(parts) > 1 else "schema"
    return f"{folder}_{stem}"


def parse_text(text, path):
    """Reads one schema text; returns (SchemaFile, problems)."""
    schema = SchemaFile(path, label_of(path))
    problems = []
    current = None  # the class whose children follow

    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        tokens = line.split()

        def problem(message, number=number):
            problems.append(f"{path}:{number}: {message}")

        head = tokens[0]
        if head == "class":
            current = _parse_class(tokens, path, number, problem)
            if current:
                schema.classes.append(current)
        elif head == "list":
            current = None
            decl = _parse_list(tokens, path, number, problem)
            if decl:
                schema.lists.append(decl)
        elif head == "counts":
            current = None
            if schema.counts is not None:
                problem("'counts' given twice")
            else:
                schema.counts, schema.counts_line = _parse_counts(tokens[1:], problem), number
        elif head == "ortype":
            if current is None:
                problem("'ortype' outside a class")
            elif current.ortype_line:
                problem(f"'ortype' given twice for {current.name}")
            else:
                _parse_ortype(current, tokens[1:], number, problem)
        elif head.isdigit():
            if current is None:
                problem("child line outside a class")
            elif current.ortype_line:
                problem(f"child line after the 'ortype' line of {current.name}")
            else:
                child = _parse_child(tokens, number, problem)
                if child:
                    current.children.append(child)
        else:
            problem(f"unexpected '{head}' (a line starts with class, list, ortype, counts or a child number)")
    return schema, problems


def _parse_class(tokens, path, number, problem):
    if len(tokens) < 2 or not _CLASS_NAME.match(tokens[1]):
        problem("a class line is: class C<Name> element=<Element> type=ot<Name>:<value> group=<group> [read]")
        return None
    values, flags = _keywords(tokens[2:], ("element", "type", "group", "like"), ("read",), problem)
    ok = True
    for key in ("element", "type", "group"):
        if key not in values:
            problem(f"class {tokens[1]} has no {key}=")
            ok = False
    if not ok:
        return None
    element = values["element"]
    if not _NAME.match(element):
        problem(f"'{element}' is not an element name")
    match = _TYPE.match(values["type"])
    if not match:
        problem(f"type '{values['type']}' is not ot<Name>:<value>")
        return None
    if values["group"] not in GROUPS:
        problem(f"group '{values['group']}' is none of {', '.join(GROUPS)}")
        return None
    like = values.get("like")
    if like is not None and not _CLASS_NAME.match(like):
        problem(f"like='{like}' is not a class name")
        like = None
    return ClassDecl(tokens[1], element, match.group(1), int(match.group(2)), values["group"],
                     "read" in flags, path, number, like)


def _parse_list(tokens, path, number, problem):
    if len(tokens) < 2 or not _CLASS_NAME.match(tokens[1]) or not tokens[1].endswith("List"):
        problem("a list line is: list C<Name>List type=ot<Name>List:<value> of=C<Element>")
        return None
    values, _ = _keywords(tokens[2:], ("type", "of"), (), problem)
    if "type" not in values or "of" not in values:
        problem(f"list {tokens[1]} needs type= and of=")
        return None
    match = _TYPE.match(values["type"])
    if not match:
        problem(f"type '{values['type']}' is not ot<Name>:<value>")
        return None
    if not _CLASS_NAME.match(values["of"]):
        problem(f"of='{values['of']}' is not a class name")
        return None
    return ListDecl(tokens[1], match.group(1), int(match.group(2)), values["of"], path, number)


def _parse_child(tokens, number, problem):
    if len(tokens) < 6:
        problem("a child line is: <n> <child> <kind> <type> <required> <limit> [since=1.1]")
        return None
    n, element, kind, type_, required, limit = tokens[:6]
    values, _ = _keywords(tokens[6:], ("since",), (), problem)
    ok = True
    if not _NAME.match(element):
        problem(f"'{element}' is not an element name")
        ok = False
    if kind not in KINDS:
        problem(f"kind '{kind}' is none of {', '.join(KINDS)}")
        ok = False
    if not _NAME.match(type_):
        problem(f"'{type_}' is not an interface name")
        ok = False
    if required not in ("yes", "no"):
        problem(f"required is yes or no, not '{required}'")
        ok = False
    if not _LIMIT.match(limit):
        problem(f"limit '{limit}' is none of -, <n>, unlimited, FullName:<n>, FullName:unlimited")
        ok = False
    since = values.get("since")
    if since is not None and version_number(since) is None:
        problem(f"since={since}: a version gate names a kvXML version after 1.0 (since=1.1)")
        ok = False
    if not ok:
        return None
    return Child(int(n), element, kind, type_, required == "yes", limit, since, number)


def _parse_counts(tokens, problem):
    values, _ = _keywords(tokens, COUNTS, (), problem)
    counts = {}
    for key in COUNTS:
        if key not in values:
            problem(f"counts without {key}=")
        elif not values[key].isdigit():
            problem(f"counts {key}={values[key]} is not a number")
        else:
            counts[key] = int(values[key])
    return counts


def _parse_ortype(decl, tokens, number, problem):
    decl.ortype_line = number
    for token in tokens:
        match = _ORTYPE.match(token)
        if not match:
            problem(f"'{token}' is not <name>=<value>")
            continue
        decl.ortype.append((match.group(1), int(match.group(2))))


def parse_file(path, shown_as=None):
    """Reads the file at `path`; messages and records name it `shown_as` (default: path)."""
    with open(path, encoding="ascii") as f:
        schema, problems = parse_text(f.read(), shown_as or path)
    schema.label = label_of(path)
    return schema, problems
