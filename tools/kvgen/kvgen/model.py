"""All schema files, the tag list and the request kinds together: references resolved and the
whole checked.

The checks:
- every line well formed (schema.py, kinds.py);
- class and list names, interfaces, object-type names and values unique; object-type values in
  the range of their kind (OR choices 111-149, other classes 150-388, lists 389-465) and clear
  of the core's fixed values; class element names unique;
- children numbered 1, 2, ... with unique element names; each child's kind, type and limit fit
  together; every referenced class or list declared;
- every OR choice has its enum (NA = -1 first, then 0, 1, ... one per alternative), and no
  other class has one; enum constant names unique;
- routing: no element name stands twice in one element (children, the alternatives of OR
  choices and the children of transparent groups all stand there); a list of OR choices makes
  one choice per element, so every alternative has a tag of its own; a class read from
  responses has only children that it can hand their elements to: read classes, no transparent
  group, OR choices whose alternatives are not themselves groups without a tag;
- what the format cannot derive: a class declared like=<other> (the tables give it as having
  the same children as the other) has children equal to the other's, fact by fact; a schema
  file's counts line (required in the folders of schema.FOLDERS_WITH_COUNTS) agrees with what
  the file declares, so a class or list that is missing or written twice fails;
- every element name in the tag list, every request's <Name>Rq and <Name>Rs too;
- the request kinds agree with the schemas (a request makes a class, a record is a read class,
  a list detail is a list of read elements).
"""

from dataclasses import dataclass

from . import schema
from .errors import CheckError

OBJECT_TYPE_RANGES = {"or": (111, 149), "class": (150, 388), "list": (389, 465)}
FIXED_OBJECT_TYPES = {-1: "otNA", 101: "otBSTRList", 102: "otENAccountTypeList", 103: "otKVBaseRef",
                      104: "otKVBaseRefList", 466: "otThisIsNotTheLast_MoreToComeInTheFuture"}


@dataclass
class Target:
    """What a child's type stands for: a built-in type, a declared class or a declared list."""
    builtin: schema.Builtin | None = None
    cls: schema.ClassDecl | None = None
    lst: schema.ListDecl | None = None

    @property
    def kind(self):
        if self.builtin:
            return self.builtin.kind
        return "aggregate" if self.cls else "aggregate-list"

    @property
    def routed_class(self):
        """The generated class whose table the child routes through (a list's element class)."""
        return self.cls or (self.lst and self.lst.element)


class Model:
    def __init__(self, schemas, tags=None, kinds=None):
        self.schemas = list(schemas)
        self.tags = tags
        self.kinds = kinds.kinds if kinds else []
        self.kinds_path = kinds.path if kinds else None
        self.classes = [c for s in self.schemas for c in s.classes]
        self.lists = [l for s in self.schemas for l in s.lists]
        self.problems = []
        self.by_name = {}
        self.by_interface = {}
        self.label_of_path = {s.path: s.label for s in self.schemas}
        self._index()
        self._resolve()

    # ---- lookups -------------------------------------------------------------------------------

    def label(self, decl):
        return self.label_of_path[decl.path]

    def class_named(self, name):
        decl = self.by_name.get(name)
        return decl if isinstance(decl, schema.ClassDecl) else None

    def list_named(self, name):
        decl = self.by_name.get(name)
        return decl if isinstance(decl, schema.ListDecl) else None

    def lists_of_label(self, label):
        """The lists whose code goes with `label`: those whose element class is declared there."""
        return [l for l in self.lists if l.element is not None and self.label(l.element) == label]

    # ---- building ------------------------------------------------------------------------------

    def _at(self, decl_or_path, line, message):
        path = decl_or_path if isinstance(decl_or_path, str) else decl_or_path.path
        self.problems.append(f"{path}:{line}: {message}")

    def _index(self):
        for decl in self.classes + self.lists:
            if decl.name in self.by_name:
                first = self.by_name[decl.name]
                self._at(decl, decl.line, f"{decl.name} is declared twice (first at {first.path}:{first.line})")
                continue
            if decl.interface in schema.RESERVED_INTERFACES:
                self._at(decl, decl.line, f"{decl.interface} is an interface of the core")
            self.by_name[decl.name] = decl
            self.by_interface[decl.interface] = decl

    def _resolve(self):
        for lst in self.lists:
            lst.element = self.class_named(lst.element_class)
        for cls in self.classes:
            for child in cls.children:
                child.target = None
                if child.type in schema.BUILTINS:
                    child.target = Target(builtin=schema.BUILTINS[child.type])
                    continue
                decl = self.by_interface.get(child.type)
                if isinstance(decl, schema.ClassDecl):
                    child.target = Target(cls=decl)
                elif isinstance(decl, schema.ListDecl):
                    child.target = Target(lst=decl)

    # ---- checking ------------------------------------------------------------------------------

    def check(self):
        self._check_object_types()
        self._check_elements()
        for cls in self.classes:
            self._check_children(cls)
            self._check_ortype(cls)
        self._check_enum_names()
        for lst in self.lists:
            if lst.element is None:
                what = "a list" if self.list_named(lst.element_class) else "not declared"
                self._at(lst, lst.line, f"{lst.name}: its element class {lst.element_class} is {what}")
        for cls in self.classes:
            self._check_routing(cls)
            self._check_or_lists(cls)
            if cls.read:
                self._check_readable(cls)
            self._check_like(cls)
        for sch in self.schemas:
            self._check_counts(sch)
        if self.tags is not None:
            self._check_tags()
        self._check_kinds()
        return self.problems

    def _check_object_types(self):
        names, values = {}, {}
        for decl in self.classes + self.lists:
            if isinstance(decl, schema.ListDecl):
                kind = "list"
            else:
                kind = "or" if decl.group == "or" else "class"
            low, high = OBJECT_TYPE_RANGES[kind]
            what = {"or": "an OR choice", "class": "a class", "list": "a list"}[kind]
            if not low <= decl.ot_value <= high:
                self._at(decl, decl.line, f"{decl.ot_name} = {decl.ot_value}: {what} has a value from {low} to {high}")
            if decl.ot_value in FIXED_OBJECT_TYPES:
                self._at(decl, decl.line, f"{decl.ot_value} is the core's {FIXED_OBJECT_TYPES[decl.ot_value]}")
            if decl.ot_name in FIXED_OBJECT_TYPES.values():
                self._at(decl, decl.line, f"{decl.ot_name} is a constant of the core")
            for table, key, what_key in ((names, decl.ot_name, "name"), (values, decl.ot_value, "value")):
                if key in table:
                    first = table[key]
                    self._at(decl, decl.line, f"object type {what_key} {key} of {decl.name} is taken by {first.name}")
                else:
                    table[key] = decl

    def _check_elements(self):
        seen = {}
        for cls in self.classes:
            if cls.element in seen:
                self._at(cls, cls.line, f"element {cls.element} of {cls.name} is the element of {seen[cls.element].name} too")
            else:
                seen[cls.element] = cls

    def _check_children(self, cls):
        if not cls.children:
            self._at(cls, cls.line, f"{cls.name} has no children")
        seen = {}
        for i, child in enumerate(cls.children, start=1):
            if child.number != i:
                self._at(cls, child.line, f"child {child.element} is numbered {child.number}, expected {i}")
            if child.element in seen:
                self._at(cls, child.line, f"child {child.element} of {cls.name} is listed twice (first at line {seen[child.element]})")
            else:
                seen[child.element] = child.line
            target = child.target
            if target is None:
                self._at(cls, child.line, f"type {child.type} of {child.element}: no class or list declares it")
                continue
            if target.kind != child.kind:
                self._at(cls, child.line, f"{child.element} is a {child.kind}, but {child.type} is the type of a {target.kind}")
            self._check_limit(cls, child, target)

    def _check_limit(self, cls, child, target):
        wants = target.builtin.limit if target.builtin else None
        limit = child.limit
        if wants is None:
            ok = limit == "-"
            expected = "-"
        elif wants == "fullname":
            ok = limit.startswith(schema.FULLNAME_PREFIX)
            expected = "FullName:<n> or FullName:unlimited"
        else:
            ok = limit == schema.UNLIMITED or limit.isdigit()
            expected = "<n> or unlimited"
        if ok and limit.isdigit() and int(limit) > 2**31 - 1:
            self._at(cls, child.line, f"limit {limit} of {child.element} does not fit a 32-bit integer")
        if not ok:
            self._at(cls, child.line, f"limit of {child.element} ({child.type}) is {expected}, not '{limit}'")

    def _check_ortype(self, cls):
        if cls.group != "or":
            if cls.ortype_line:
                self._at(cls, cls.ortype_line, f"{cls.name} is no OR choice and has no ortype")
            return
        if not cls.ortype_line:
            self._at(cls, cls.line, f"OR choice {cls.name} needs its ortype line")
            return
        expected = [-1] + list(range(len(cls.children)))
        got = [value for _, value in cls.ortype]
        if got != expected:
            self._at(cls, cls.ortype_line,
                     f"ortype of {cls.name} has the values {got}, expected {expected} (NA, then one per alternative)")

    def _check_enum_names(self):
        seen = {}
        for cls in self.classes:
            for name, _ in cls.ortype:
                if name in seen:
                    self._at(cls, cls.ortype_line, f"enum constant {name} is a constant of {seen[name].enum_name} too")
                else:
                    seen[name] = cls

    def _standing(self, cls, trail):
        """The element names that stand directly in the element of `cls`'s owner when `cls`
        has no tag of its own, with the child (of `cls`) that each comes from."""
        out = []
        for child in cls.children:
            target = child.target
            inner = target.routed_class if target else None
            if inner is not None and inner.group != "element" and inner.name not in trail:
                out += [(name, child) for name, _ in self._standing(inner, trail | {inner.name})]
            else:
                out.append((child.element, child))
        return out

    def _check_routing(self, cls):
        seen = {}
        for name, child in self._standing(cls, {cls.name}):
            if name in seen and seen[name] is not child:
                self._at(cls, child.line,
                         f"element {name} stands twice in {cls.name} (through {seen[name].element} and {child.element})")
            seen.setdefault(name, child)

    def _check_or_lists(self, cls):
        for child in cls.children:
            target = child.target
            if not target or not target.lst or not target.lst.element or target.lst.element.group != "or":
                continue
            for alt in target.lst.element.children:
                alt_class = alt.target.routed_class if alt.target else None
                if alt_class is not None and alt_class.group != "element":
                    self._at(cls, child.line,
                             f"{child.element} is a list of {target.lst.element.name}, whose alternative {alt.element} "
                             f"has no tag of its own: the list could not tell where one choice ends")

    def _check_like(self, cls):
        if cls.like is None:
            return
        other = self.class_named(cls.like)
        if other is None:
            self._at(cls, cls.line, f"{cls.name} is like {cls.like}, which is not a declared class")
            return
        mine, theirs = [c.facts() for c in cls.children], [c.facts() for c in other.children]
        for i in range(max(len(mine), len(theirs))):
            a = mine[i] if i < len(mine) else None
            b = theirs[i] if i < len(theirs) else None
            if a != b:
                line = cls.children[i].line if i < len(cls.children) else cls.line
                self._at(cls, line, f"child {i + 1} of {cls.name} is {self._facts_text(a)}, "
                                    f"but in {other.name} (like={other.name}) it is {self._facts_text(b)}")
                return

    @staticmethod
    def _facts_text(facts):
        return "missing" if facts is None else "'" + " ".join(
            str(f) if not isinstance(f, bool) else ("yes" if f else "no") for f in facts if f is not None) + "'"

    def _check_counts(self, sch):
        folder = sch.label.split("_", 1)[0]
        if sch.counts is None:
            if folder in schema.FOLDERS_WITH_COUNTS:
                self._at(sch.path, 1, f"a schema file of {folder} states its counts "
                                      f"(counts {' '.join(k + '=<n>' for k in schema.COUNTS)})")
            return
        ors = [c for c in sch.classes if c.group == "or"]
        actual = {"classes": len(sch.classes), "lists": len(sch.lists),
                  "object-types": len({d.ot_value for d in sch.classes + sch.lists}),
                  "or-enums": len(ors), "or-constants": sum(len(c.ortype) for c in ors)}
        for key, stated in sch.counts.items():
            if actual[key] != stated:
                self._at(sch.path, sch.counts_line, f"the file declares {actual[key]} {key}, its counts say {stated}")

    def _check_readable(self, cls):
        for child in cls.children:
            target = child.target
            inner = target.routed_class if target else None
            if inner is None:
                continue
            if not inner.read:
                self._at(cls, child.line, f"{cls.name} is read from responses, but its child class {inner.name} is not")
            if inner.group == "transparent":
                self._at(cls, child.line,
                         f"{cls.name} is read from responses, but {inner.name} is a transparent group whose elements it cannot route")
            if inner.group == "or":
                for alt in inner.children:
                    alt_class = alt.target.routed_class if alt.target else None
                    if alt_class is not None and alt_class.group != "element":
                        self._at(cls, child.line,
                                 f"{cls.name} is read from responses, but the alternative {alt.element} of {inner.name} "
                                 f"has no tag of its own, so its elements cannot be routed")

    def _check_tags(self):
        known = set(self.tags.names)
        for cls in self.classes:
            if cls.element not in known:
                self._at(cls, cls.line, f"element {cls.element} is not in the tag list")
            for child in cls.children:
                if child.element not in known:
                    self._at(cls, child.line, f"element {child.element} is not in the tag list")
        for k in self.kinds:
            for name in (k.rq, k.rs):
                if name not in known:
                    self._at(self.kinds_path, k.line, f"{name} is not in the tag list")

    def _check_kinds(self):
        for k in self.kinds:
            if k.cls:
                decl = self.by_name.get(k.cls)
                if isinstance(decl, schema.ListDecl):
                    self._at(self.kinds_path, k.line, f"{k.request}: the request's class {k.cls} is a list")
            decl = self.by_name.get(k.detail)
            if decl is None:
                continue
            if k.detail_kind == "record":
                if not isinstance(decl, schema.ClassDecl):
                    self._at(self.kinds_path, k.line, f"{k.request}: the record {k.detail} is declared as a list")
                elif not decl.read:
                    self._at(self.kinds_path, k.line, f"{k.request}: the record {k.detail} is not read from responses")
            else:
                if not isinstance(decl, schema.ListDecl):
                    self._at(self.kinds_path, k.line, f"{k.request}: the list {k.detail} is declared as a class")
                elif decl.element is not None and not decl.element.read:
                    self._at(self.kinds_path, k.line,
                             f"{k.request}: the elements of {k.detail} ({decl.element.name}) are not read from responses")

    # ---- reports -------------------------------------------------------------------------------

    def unused_tags(self):
        """Tag names that no schema and no request kind uses yet."""
        used = set()
        for cls in self.classes:
            used.add(cls.element)
            used.update(child.element for child in cls.children)
        for k in self.kinds:
            used.update((k.rq, k.rs))
        return [name for name in self.tags.names if name not in used] if self.tags else []


def build(schemas, tags=None, kinds=None, parse_problems=()):
    """Resolves and checks; raises CheckError with every problem found."""
    model = Model(schemas, tags, kinds)
    model.check()
    problems = list(parse_problems) + model.problems
    if problems:
        raise CheckError(problems)
    return model
