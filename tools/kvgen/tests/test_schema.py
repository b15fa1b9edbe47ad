"""Tests of the schema reader, the whole-model checks, the request-kinds table and what is
emitted from them."""

import glob
import io
import os
import re
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from kvgen import __main__ as cli  # noqa: E402
from kvgen import emit_classes, emit_kinds, kinds, model, schema, tags  # noqa: E402
from kvgen.errors import CheckError  # noqa: E402

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

TAGS = sorted("""Addr1 Address AppendNotes BillAddress City CustomerAdd CustomerAddRq CustomerAddRs
    CustomerQuery CustomerQueryRq CustomerQueryRs CustomerRet FullName HostQueryRq HostQueryRs ListFilter ListID
    MaxReturned Name Notes ORListQuery ORNotes ParentRef ShipAddress TxnDate VendorQuery VendorQueryRq
    VendorQueryRs""".split(), key=str.encode)

# A small, sound family: an address read from responses, an OR choice of two values, a
# request with a reference, an address and the choice, a query with a list choice and a
# transparent filter, a record and its list.
SOUND = """
class CAddress  element=Address  type=otAddress:349  group=element  read
  1  Addr1  value  IKVStringType  no  41
  2  City   value  IKVStringType  no  31

class CORNotes  element=ORNotes  type=otORNotes:139  group=or  read
  1  Notes        value  IKVStringType  yes  4095
  2  AppendNotes  value  IKVStringType  yes  4095
  ortype  ornNA=-1  ornNotes=0  ornAppendNotes=1

class CCustomerAdd  element=CustomerAdd  type=otCustomerAdd:277  group=element
  1  Name         value      IKVStringType  yes  41
  2  ParentRef    aggregate  IKVBaseRef     no   FullName:unlimited
  3  BillAddress  aggregate  IAddress       no   -
  4  ORNotes      aggregate  IORNotes       no   -
  5  TxnDate      value      IKVDateType    no   -   since=1.1

class CListFilter  element=ListFilter  type=otListFilter:170  group=transparent
  1  MaxReturned  value  IKVIntType  no  99999999

class CORListQuery  element=ORListQuery  type=otORListQuery:128  group=or
  1  ListID      value-list  IBSTRList    yes  36
  2  FullName    value-list  IBSTRList    yes  unlimited
  3  ListFilter  aggregate   IListFilter  no   -
  ortype  orlqNA=-1  orlqListID=0  orlqFullName=1  orlqListFilter=2

class CCustomerQuery  element=CustomerQuery  type=otCustomerQuery:360  group=transparent
  1  ORListQuery  aggregate  IORListQuery  no  -

class CCustomerRet  element=CustomerRet  type=otCustomerRet:223  group=element  read
  1  Name         value           IKVStringType  yes  41
  2  FullName     value           IKVStringType  yes  209
  3  ShipAddress  aggregate-list  IAddressList   no   -
  4  ORNotes      aggregate       IORNotes       no   -

list CAddressList      type=otAddressList:390      of=CAddress
list CCustomerRetList  type=otCustomerRetList:429  of=CCustomerRet
"""

KINDS = """
# request       class          detail            kind    since
CustomerQuery   CustomerQuery  CustomerRetList   list    1.0
HostQuery       -              HostRet           record  1.0
CustomerAdd     CustomerAdd    CustomerRet       record  1.0
VendorQuery     VendorQuery    VendorRetList     list    1.1
"""


def tag_list(names=TAGS):
    t = tags.TagList("tags.txt")
    t.names = list(names)
    t.lines = list(range(1, len(names) + 1))
    return t


def parse(text, path="foundation/lists/test.kvs"):
    return schema.parse_text(textwrap.dedent(text), path)


def problems_of(text, extra="", kind_text=KINDS, names=TAGS):
    sch, found = parse(text + extra)
    table, kind_problems, _ = kinds.parse_text(kind_text, "request_kinds.kvs")
    m = model.Model([sch], tag_list(names), table)
    return found + kind_problems + m.check()


class Reading(unittest.TestCase):
    def test_sound_family_reads_every_fact(self):
        sch, found = parse(SOUND)
        self.assertEqual(found, [])
        self.assertEqual(sch.label, "lists_test")
        by_name = {c.name: c for c in sch.classes}
        add = by_name["CCustomerAdd"]
        self.assertEqual((add.element, add.ot_name, add.ot_value, add.group, add.read),
                         ("CustomerAdd", "otCustomerAdd", 277, "element", False))
        self.assertEqual([c.element for c in add.children], ["Name", "ParentRef", "BillAddress", "ORNotes", "TxnDate"])
        name, ref, _, _, date = add.children
        self.assertEqual((name.kind, name.type, name.required, name.limit_value()), ("value", "IKVStringType", True, 41))
        self.assertEqual((ref.limit, ref.limit_value()), ("FullName:unlimited", None))
        self.assertEqual(date.since, "1.1")
        notes = by_name["CORNotes"]
        self.assertEqual(notes.ortype, [("ornNA", -1), ("ornNotes", 0), ("ornAppendNotes", 1)])
        self.assertTrue(notes.read)
        query = by_name["CORListQuery"]
        self.assertEqual([c.getter for c in query.children], ["ListIDList", "FullNameList", "ListFilter"])
        self.assertEqual([(l.name, l.ot_value, l.element_class) for l in sch.lists],
                         [("CAddressList", 390, "CAddress"), ("CCustomerRetList", 429, "CCustomerRet")])
        self.assertEqual(problems_of(SOUND), [])

    def test_line_errors_name_file_and_line(self):
        cases = [
            ("class CX element=X type=otX:170\n", "class CX has no group="),
            ("class CX element=X type=otX group=element\n", "type 'otX' is not ot<Name>:<value>"),
            ("class CX element=X type=otX:170 group=choice\n", "group 'choice' is none of"),
            ("class CX element=X type=otX:170 group=element readable\n", "unexpected 'readable'"),
            ("class CX element=X type=otX:170 group=element colour=red\n", "unknown setting 'colour'"),
            ("class X element=X type=otX:170 group=element\n", "a class line is"),
            ("  1 Name value IKVStringType no 41\n", "child line outside a class"),
            ("class CX element=X type=otX:170 group=element\n  1 Name valu IKVStringType no 41\n", "kind 'valu'"),
            ("class CX element=X type=otX:170 group=element\n  1 Name value IKVStringType maybe 41\n",
             "required is yes or no, not 'maybe'"),
            ("class CX element=X type=otX:170 group=element\n  1 Name value IKVStringType no 4x\n", "limit '4x'"),
            ("class CX element=X type=otX:170 group=element\n  1 Ref aggregate IKVBaseRef no FullName 5\n",
             "limit 'FullName' is none of"),
            ("class CX element=X type=otX:170 group=element\n  1 Name value IKVStringType no 41 since=1.0\n",
             "a version gate names a kvXML version after 1.0"),
            ("class CX element=X type=otX:170 group=element like=X\n", "like='X' is not a class name"),
            ("counts classes=1 lists=0\n", "counts without object-types="),
            ("counts classes=1 lists=0 object-types=1 or-enums=0 or-constants=x\n", "or-constants=x is not a number"),
            ("counts classes=0 lists=0 object-types=0 or-enums=0 or-constants=0\n"
             "counts classes=0 lists=0 object-types=0 or-enums=0 or-constants=0\n", "'counts' given twice"),
            ("ortype a=-1\n", "'ortype' outside a class"),
            ("class CX element=X type=otX:111 group=or\n  1 A value IKVIDType no -\n  ortype a=-1 b=0\n  ortype a=-1\n",
             "'ortype' given twice"),
            ("class CX element=X type=otX:111 group=or\n  ortype a=-1\n  1 A value IKVIDType no -\n",
             "child line after the 'ortype' line"),
            ("list CXList type=otXList:390\n", "needs type= and of="),
            ("list CX type=otX:390 of=CY\n", "a list line is"),
            ("enum X\n", "unexpected 'enum'"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                _, found = parse(text)
                self.assertTrue(any(expected in p for p in found), found)
                self.assertTrue(all(p.startswith("foundation/lists/test.kvs:") for p in found), found)

    def test_comments_and_blank_lines(self):
        sch, found = parse("# a class\n\nclass CX element=X type=otX:170 group=element  # trailing\n"
                           "  1 Name value IKVStringType no 41  # a child\n")
        self.assertEqual(found, [])
        self.assertEqual(len(sch.classes[0].children), 1)


class Checking(unittest.TestCase):
    def assertProblem(self, expected, text=SOUND, extra="", kind_text=KINDS, names=TAGS):
        found = problems_of(text, extra, kind_text, names)
        self.assertTrue(any(expected in p for p in found), f"{expected!r} not in {found}")

    def test_names_and_object_types_are_unique_and_in_range(self):
        self.assertProblem("CAddress is declared twice",
                           extra="class CAddress element=ORNotes type=otAddress2:350 group=element\n"
                                 "  1 Name value IKVStringType no 41\n")
        self.assertProblem("object type value 349 of CCopy is taken by CAddress",
                           extra="class CCopy element=Name type=otCopy:349 group=element\n  1 Name value IKVStringType no 41\n")
        self.assertProblem("object type name otAddress of CCopy is taken by CAddress",
                           extra="class CCopy element=Name type=otAddress:351 group=element\n  1 Name value IKVStringType no 41\n")
        self.assertProblem("element Address of CCopy is the element of CAddress too",
                           extra="class CCopy element=Address type=otCopy:351 group=element\n  1 Name value IKVStringType no 41\n")
        self.assertProblem("otLow = 120: a class has a value from 150 to 388",
                           extra="class CLow element=Name type=otLow:120 group=element\n  1 Name value IKVStringType no 41\n")
        self.assertProblem("otOrHigh = 200: an OR choice has a value from 111 to 149",
                           extra="class COrHigh element=Name type=otOrHigh:200 group=or\n  1 Name value IKVStringType no 41\n"
                                 "  ortype ohNA=-1 ohName=0\n")
        self.assertProblem("otAList = 300: a list has a value from 389 to 465",
                           extra="list CAList type=otAList:300 of=CAddress\n")
        self.assertProblem("IKVBaseRef is an interface of the core",
                           extra="class CKVBaseRef element=Name type=otKVBaseRef2:351 group=element\n"
                                 "  1 Name value IKVStringType no 41\n")

    def test_children_are_numbered_unique_and_typed(self):
        bad = SOUND.replace("  2  City   value  IKVStringType  no  31", "  3  City   value  IKVStringType  no  31")
        self.assertProblem("child City is numbered 3, expected 2", text=bad)
        bad = SOUND.replace("  2  City   value  IKVStringType  no  31", "  2  Addr1  value  IKVStringType  no  31")
        self.assertProblem("child Addr1 of CAddress is listed twice (first at line 3)", text=bad)
        bad = SOUND.replace("IAddress       no   -", "IPostalAddress no   -")
        self.assertProblem("type IPostalAddress of BillAddress: no class or list declares it", text=bad)
        bad = SOUND.replace("aggregate-list  IAddressList", "aggregate       IAddressList")
        self.assertProblem("ShipAddress is a aggregate, but IAddressList is the type of a aggregate-list", text=bad)
        bad = SOUND.replace("1  ListID      value-list  IBSTRList    yes  36", "1  ListID      value  IBSTRList    yes  36")
        self.assertProblem("ListID is a value, but IBSTRList is the type of a value-list", text=bad)
        self.assertProblem("has no children", extra="class CEmpty element=Name type=otEmpty:351 group=element\n")

    def test_limits_fit_the_type(self):
        cases = [
            ("1  Addr1  value  IKVStringType  no  41", "1  Addr1  value  IKVStringType  no  -",
             "limit of Addr1 (IKVStringType) is <n> or unlimited, not '-'"),
            ("2  ParentRef    aggregate  IKVBaseRef     no   FullName:unlimited",
             "2  ParentRef    aggregate  IKVBaseRef     no   unlimited",
             "limit of ParentRef (IKVBaseRef) is FullName:<n> or FullName:unlimited"),
            ("5  TxnDate      value      IKVDateType    no   -", "5  TxnDate      value      IKVDateType    no   10",
             "limit of TxnDate (IKVDateType) is -, not '10'"),
            ("1  MaxReturned  value  IKVIntType  no  99999999", "1  MaxReturned  value  IKVIntType  no  99999999999",
             "does not fit a 32-bit integer"),
        ]
        for sound, broken, expected in cases:
            with self.subTest(expected=expected):
                self.assertIn(sound, SOUND)
                self.assertProblem(expected, text=SOUND.replace(sound, broken))

    def test_or_enums(self):
        self.assertProblem("OR choice CORNotes needs its ortype line",
                           text=SOUND.replace("  ortype  ornNA=-1  ornNotes=0  ornAppendNotes=1\n", ""))
        self.assertProblem("ortype of CORNotes has the values [-1, 1, 0], expected [-1, 0, 1]",
                           text=SOUND.replace("ornNotes=0  ornAppendNotes=1", "ornNotes=1  ornAppendNotes=0"))
        self.assertProblem("expected [-1, 0, 1] (NA, then one per alternative)",
                           text=SOUND.replace("  ornAppendNotes=1", ""))
        self.assertProblem("CListFilter is no OR choice and has no ortype",
                           text=SOUND.replace("99999999\n", "99999999\n  ortype lfNA=-1 lfMax=0\n", 1))
        self.assertProblem("enum constant ornNA is a constant of ENORNotes too",
                           text=SOUND.replace("orlqNA=-1", "ornNA=-1"))
        # A name that cannot be derived from the others is written as it is.
        sch, _ = parse(SOUND.replace("ornNA=-1", "orn1NA=-1"))
        self.assertEqual(sch.classes[1].ortype[0], ("orn1NA", -1))

    def test_routing(self):
        # An alternative of the notes choice standing beside a sibling of the same name.
        clash = SOUND.replace("  4  ORNotes      aggregate  IORNotes       no   -\n",
                              "  4  ORNotes      aggregate  IORNotes       no   -\n"
                              "  6  Notes        value      IKVStringType  no   41\n")
        self.assertProblem("element Notes stands twice in CCustomerAdd (through ORNotes and Notes)", text=clash)
        # A record must be able to hand every child's elements on.
        self.assertProblem("CCustomerRet is read from responses, but its child class CAddress is not",
                           text=SOUND.replace("type=otAddress:349  group=element  read", "type=otAddress:349  group=element"))
        filtered = SOUND.replace("  4  ORNotes      aggregate       IORNotes       no   -\n",
                                 "  4  ORNotes      aggregate       IORNotes       no   -\n"
                                 "  5  ListFilter   aggregate       IListFilter    no   -\n")
        self.assertProblem("CCustomerRet is read from responses, but CListFilter is a transparent group", text=filtered)
        nested = SOUND.replace("  4  ORNotes      aggregate       IORNotes       no   -\n",
                               "  4  ORNotes      aggregate       IORNotes       no   -\n"
                               "  5  ORListQuery  aggregate       IORListQuery   no   -\n")
        self.assertProblem("but the alternative ListFilter of CORListQuery has no tag of its own", text=nested)

    def test_a_list_of_or_choices_needs_a_tag_per_alternative(self):
        # Request side too: a list of choices whose alternative is a transparent filter.
        listed = SOUND.replace("  5  TxnDate      value      IKVDateType    no   -   since=1.1\n",
                               "  5  TxnDate      value      IKVDateType    no   -   since=1.1\n"
                               "  6  ORListQuery  aggregate-list  IORListQueryList  no  -\n")
        self.assertProblem("ORListQuery is a list of CORListQuery, whose alternative ListFilter has no tag of its own",
                           text=listed, extra="list CORListQueryList type=otORListQueryList:391 of=CORListQuery\n")

    def test_a_class_like_another_has_the_same_children(self):
        twin = ("class CCustomerTwin  element=CustomerTwin  type=otCustomerTwin:224  group=element  read  like=CCustomerRet\n"
                "  1  Name         value           IKVStringType  yes  41\n"
                "  2  FullName     value           IKVStringType  yes  209\n"
                "  3  ShipAddress  aggregate-list  IAddressList   no   -\n"
                "  4  ORNotes      aggregate       IORNotes       no   -\n")
        names = sorted(TAGS + ["CustomerTwin"], key=str.encode)
        self.assertEqual(problems_of(SOUND, twin, names=names), [])
        self.assertProblem("child 2 of CCustomerTwin is 'FullName value IKVStringType yes 159', "
                           "but in CCustomerRet (like=CCustomerRet) it is 'FullName value IKVStringType yes 209'",
                           extra=twin.replace("yes  209", "yes  159"), names=names)
        self.assertProblem("child 5 of CCustomerTwin is 'Name value IKVStringType no 41', but in CCustomerRet "
                           "(like=CCustomerRet) it is missing", extra=twin + "  5  Name  value  IKVStringType  no  41\n",
                           names=names)
        self.assertProblem("CCustomerTwin is like CNoSuch, which is not a declared class",
                           extra=twin.replace("like=CCustomerRet", "like=CNoSuch"), names=names)

    def test_counts_of_a_file(self):
        counts = "counts classes=7 lists=2 object-types=9 or-enums=2 or-constants=7\n"
        self.assertEqual(problems_of(counts + SOUND), [])
        self.assertProblem("the file declares 7 classes, its counts say 8", text=counts.replace("classes=7", "classes=8") + SOUND)
        self.assertProblem("the file declares 7 or-constants, its counts say 6",
                           text=counts.replace("or-constants=7", "or-constants=6") + SOUND)
        # A transaction family must state them.
        sch, _ = parse(SOUND, "foundation/transactions/test.kvs")
        table, _, _ = kinds.parse_text(KINDS, "request_kinds.kvs")
        found = model.Model([sch], tag_list(), table).check()
        self.assertTrue(any("a schema file of transactions states its counts" in p for p in found), found)

    def test_enum_types_come_from_the_cores_table(self):
        names = schema.read_enum_types()
        self.assertEqual(len(names), 24)
        self.assertEqual(names[0], "AccountType")
        self.assertIn("IKVENPaidStatusType", schema.BUILTINS)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "enums.h")
            with open(path, "w", encoding="ascii") as f:
                f.write("#define KVFC1_ENUM_TYPES(X) \\\n  X(Alpha) \\\n  X(Beta)\n\nint x;\n")
            self.assertEqual(schema.read_enum_types(path), ("Alpha", "Beta"))
            with open(path, "w", encoding="ascii") as f:
                f.write("int x;\n")
            with self.assertRaises(OSError):
                schema.read_enum_types(path)

    def test_tags_and_request_kinds(self):
        self.assertProblem("element City is not in the tag list", names=[n for n in TAGS if n != "City"])
        self.assertProblem("VendorQueryRs is not in the tag list", names=[n for n in TAGS if n != "VendorQueryRs"])
        self.assertProblem("CustomerQuery: the list CAddress is declared as a class",
                           kind_text=KINDS.replace("CustomerQuery  CustomerRetList", "CustomerQuery  Address"))
        self.assertProblem("CustomerAdd: the record CCustomerRetList is declared as a list",
                           kind_text=KINDS.replace("CustomerRet       record", "CustomerRetList   record"))
        self.assertProblem("CustomerAdd: the record CCustomerAdd is not read from responses",
                           kind_text=KINDS.replace("CustomerRet       record", "CustomerAdd       record"))
        self.assertProblem("its element class CCustomerQueryRet is not declared",
                           extra="list CCustomerQueryRetList type=otCustomerQueryRetList:400 of=CCustomerQueryRet\n")

    def test_unused_tags_are_listed(self):
        sch, _ = parse(SOUND)
        table, _, _ = kinds.parse_text(KINDS, "request_kinds.kvs")
        m = model.Model([sch], tag_list(TAGS + ["zUnused"]), table)
        self.assertEqual(m.check(), [])
        self.assertEqual(m.unused_tags(), ["VendorQuery", "zUnused"])


class RequestKinds(unittest.TestCase):
    def test_rows(self):
        table, found, warnings = kinds.parse_text(KINDS, "k.kvs")
        self.assertEqual((found, warnings), ([], []))
        self.assertEqual([(k.index, k.request, k.cls, k.detail, k.detail_kind, k.since_minor, k.response_type)
                          for k in table.kinds],
                         [(0, "CustomerQuery", "CCustomerQuery", "CCustomerRetList", "list", 0, 1001),
                          (1, "HostQuery", None, "CHostRet", "record", 0, 1002),
                          (2, "CustomerAdd", "CCustomerAdd", "CCustomerRet", "record", 0, 1003),
                          (3, "VendorQuery", "CVendorQuery", "CVendorRetList", "list", 1, 1004)])

    def test_a_kind_run_into_the_detail_is_read_and_reported(self):
        text = "VendorQuery  VendorQuery  VendorRetListlist  1.0\n"
        table, found, warnings = kinds.parse_text(text, "k.kvs")
        self.assertEqual(found, warnings)
        self.assertIn("k.kvs:1: the kind is run into the detail name 'VendorRetListlist'", found[0])
        self.assertEqual((table.kinds[0].detail, table.kinds[0].detail_kind), ("CVendorRetList", "list"))

    def test_bad_rows(self):
        text = "A B C list 1.2\nA B C tree 1.0\nA B\nD - E record 1.0\nD - E record 1.0\n"
        _, found, _ = kinds.parse_text(text, "k.kvs")
        joined = "\n".join(found)
        self.assertIn("k.kvs:1: since '1.2'", joined)
        self.assertIn("k.kvs:2: kind 'tree'", joined)
        self.assertIn("k.kvs:3: a row is", joined)
        self.assertIn("k.kvs:5: request D is listed twice (first at line 4)", joined)


class Emitting(unittest.TestCase):
    def setUp(self):
        sch, found = parse(SOUND)
        self.assertEqual(found, [])
        table, _, _ = kinds.parse_text(KINDS, "request_kinds.kvs")
        self.model = model.build([sch], tag_list(), table)
        self.kinds = table.kinds
        self.sch = sch

    def test_class_pattern(self):
        header = emit_classes.family_header(self.model, self.sch)
        self.assertIn("class CCustomerAdd final : public Aggregate<CCustomerAdd, ICustomerAdd, 5> {", header)
        self.assertIn("HRESULT get_ORNotes(IORNotes** pVal) override { return GetChild(3, pVal); }", header)
        self.assertIn("HRESULT get_ortype(ENORNotes* pVal) override { return GetOrType(pVal); }", header)
        self.assertIn("HRESULT get_ShipAddressList(IAddressList** pVal) override { return GetChild(2, pVal); }", header)
        self.assertIn("static constexpr ListDispatch kDispatch = ListDispatch::kDirect;", header)
        source = emit_classes.family_source(self.model, self.sch)
        self.assertIn("{tag::Name, ChildKind::kValue, kRequired, 41, &CreateChild<&CKVStringType::Create>, nullptr},",
                      source)
        self.assertIn("{tag::ParentRef, ChildKind::kAggregate, 0, kNoLimit, &CreateChild<&CKVBaseRef::Create>, nullptr},",
                      source)
        self.assertIn("{tag::ORNotes, ChildKind::kAggregate, 0, kNoLimit, &CreateChild<&CORNotes::Create>, &kCORNotesInfo},",
                      source)
        # A gated child carries the version it needs; an empty query passes, by its table.
        self.assertIn("{tag::TxnDate, ChildKind::kValue, 0, kNoLimit, &CreateChild<&CKVDateType::Create>, nullptr, 11},",
                      source)
        self.assertIn('const ClassInfo kCCustomerQueryInfo{"CustomerQuery", otCustomerQuery, GroupKind::kTransparent, '
                      'kCCustomerQueryChildren, true};', source)
        self.assertIn('const ClassInfo kCORListQueryInfo{"ORListQuery", otORListQuery, GroupKind::kOrChoice, '
                      'kCORListQueryChildren, true};', source)
        self.assertIn('const ClassInfo kCCustomerAddInfo{"CustomerAdd", otCustomerAdd, GroupKind::kElement, '
                      'kCCustomerAddChildren};', source)
        self.assertIn("{tag::Notes, ChildKind::kValue, kRequired | kParsed, 4095", source)
        self.assertIn("{tag::ShipAddress, ChildKind::kAggregateList, kParsed, kNoLimit, "
                      "&CreateChild<&CAddressList::Create>, &kCAddressInfo},", source)
        # Dispatch identifiers 4 + k; "[required]" only outside OR choices.
        self.assertIn('KVCOM_DISP_PROPGET(ICustomerAdd, Name, 4, "property Name [required]", kRetIKVStringType)', source)
        self.assertIn('KVCOM_DISP_PROPGET(ICustomerAdd, TxnDate, 8, "property TxnDate", kRetIKVDateType)', source)
        self.assertIn('KVCOM_DISP_PROPGET(IORNotes, Notes, 4, "property Notes", kRetIKVStringType)', source)
        self.assertIn('KVCOM_DISP_PROPGET(IORNotes, ortype, 6, "property ortype", kRetENORNotes)', source)
        self.assertIn('KVCOM_DISP_METHOD(IAddressList, GetAt, 4, "method GetAt", kGetAtIAddress)', source)
        interfaces = emit_classes.interfaces_header(self.model)
        self.assertIn("enum ENORListQuery : int {\n  orlqNA = -1,\n  orlqListID = 0,", interfaces)
        self.assertIn("KVCOM_INTERFACE(IAddress, IKVBase, GUID{", interfaces)

    def test_each_getter_of_the_interfaces_carries_required_limit_and_version(self):
        extra = """
        class CVendorAdd  element=VendorAdd  type=otVendorAdd:278  group=element
          1  MaxReturned      value           IKVIntType      no   unlimited
          2  ItemSalesTaxRef  aggregate-list  IKVBaseRefList  yes  FullName:31
          3  ParentRef        aggregate       IKVBaseRef      no   FullName:209
        """
        sch, found = parse(SOUND + extra)
        self.assertEqual(found, [])
        interfaces = emit_classes.interfaces_header(model.build([sch]))

        def note(interface, getter):
            body = interfaces[interfaces.index(f"struct {interface} : IKVBase {{\n"):]
            body = body[:body.index("};")]
            match = re.search(rf"  virtual HRESULT get_{getter}\(\w+\*\* pVal\) = 0;(.*)\n", body)
            self.assertIsNotNone(match, f"{interface}.{getter}")
            return match.group(1)

        cases = [
            ("ICustomerAdd", "Name", "required; at most 41 characters"),
            ("ICustomerAdd", "ParentRef", "optional; FullName of any length"),
            ("ICustomerAdd", "BillAddress", "optional"),
            ("ICustomerAdd", "TxnDate", "optional; since kvXML 1.1"),
            # The required flags of an OR choice's alternatives have no effect.
            ("IORNotes", "Notes", "required (no effect in an OR choice); at most 4095 characters"),
            ("IORListQuery", "ListIDList", "required (no effect in an OR choice); each at most 36 characters"),
            ("IORListQuery", "FullNameList", "required (no effect in an OR choice); any length"),
            ("IListFilter", "MaxReturned", "optional; at most 99999999"),
            ("ICustomerRet", "ShipAddressList", "optional"),
            ("IVendorAdd", "MaxReturned", "optional; no maximum"),
            ("IVendorAdd", "ItemSalesTaxRefList", "required; each FullName at most 31 characters"),
            ("IVendorAdd", "ParentRef", "optional; FullName at most 209 characters"),
        ]
        for interface, getter, expected in cases:
            with self.subTest(interface=interface, getter=getter):
                self.assertEqual(note(interface, getter), "  // " + expected)
        self.assertIn("  virtual HRESULT get_ortype(ENORNotes* pVal) = 0;\n", interfaces)
        self.assertTrue(interfaces.startswith("// Generated from the element-class schemas"), interfaces[:200])
        self.assertIn("not in this kit", interfaces.splitlines()[1])

    def test_request_kinds(self):
        header = emit_kinds.header(self.model, self.kinds, "request_kinds.kvs")
        # It goes into the client kit: the library's internals appear only as the library's.
        for internal in ("::Create", "VersionContext", "kvfc1/classes.h"):
            self.assertNotIn(internal, header)
        self.assertIn("Class is the library's", header)
        self.assertIn("  X(0, CustomerQuery, ICustomerQuery, ::kvfc1::CCustomerQuery, 0) \\\n", header)
        self.assertIn("  X0(1, HostQuery, 0) \\\n", header)
        self.assertIn("  X(3, VendorQuery, IVendorQuery, ::kvfc1::NotGenerated, 1)\n", header)
        self.assertIn("struct IVendorQuery : IKVBase {};", header)
        self.assertNotIn("struct ICustomerQuery : IKVBase {};", header)
        # Beside each response kind, the interface of its detail.
        self.assertRegex(header, r"\n  rtCustomerQueryRs = 1001, +// ICustomerRetList \(list\)\n")
        self.assertRegex(header, r"\n  rtCustomerAddRs = 1003, +// ICustomerRet \(record\)\n")
        self.assertRegex(header, r"\n  rtHostQueryRs = 1002, +// IHostRet \(not generated yet: no detail\)\n")
        self.assertIn("  rtNA = -1,\n", header)
        self.assertIn("  rtThisIsNotTheLast_MoreToComeInTheFuture = 1005,\n", header)
        source = emit_kinds.source(self.model, self.kinds, "request_kinds.kvs")
        self.assertIn("    case tag::CustomerQueryRs:\n      return MakeDetail<&CCustomerRetList::Create>(detail, is_list, true, context);",
                      source)
        self.assertIn("    case tag::CustomerAddRs:\n      return MakeDetail<&CCustomerRet::Create>(detail, is_list, false, context);",
                      source)
        self.assertNotIn("tag::HostQueryRs", source)  # its record is not generated
        self.assertLess(source.index('{"CustomerAddRs", 1003}'), source.index('{"CustomerQueryRs", 1001}'))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        return path

    def run_cli(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            status = cli.main(list(args))
        return status, out.getvalue(), err.getvalue()

    def inputs(self, kind_text=KINDS):
        return ["--tags", self.write("tags.txt", "\n".join(TAGS + ["zUnused"]) + "\n"),
                "--schemas", self.write("lists/test.kvs", textwrap.dedent(SOUND)),
                "--request-kinds", self.write("request_kinds.kvs", kind_text)]

    def test_check_lists_unused_tags(self):
        status, out, err = self.run_cli("check", *self.inputs())
        self.assertEqual((status, err), (0, ""))
        self.assertIn("1 schema files, 7 classes, 2 lists, 4 request kinds", out)
        self.assertIn("2 tag names that no schema uses yet:\n    VendorQuery zUnused", out)

    def test_a_glued_kind_fails_check_but_emit_goes_on(self):
        glued = KINDS.replace("VendorRetList     list", "VendorRetListlist        ")
        status, _, err = self.run_cli("check", *self.inputs(glued))
        self.assertEqual(status, 1)
        self.assertIn("the kind is run into the detail name 'VendorRetListlist'", err)
        out_dir = os.path.join(self.dir.name, "gen")
        status, _, err = self.run_cli("emit", *self.inputs(glued), "--out", out_dir)
        self.assertEqual(status, 0)
        self.assertIn("warning:", err)

    def test_emit_writes_every_file_once(self):
        out_dir = os.path.join(self.dir.name, "gen")
        status, out, _ = self.run_cli("emit", *self.inputs(), "--out", out_dir)
        self.assertEqual(status, 0)
        expected = ["include/kvfc1/tag_ids.h", "src/tag_table.cpp", "include/kvfc1/object_types.h",
                    "include/kvfc1/interfaces.h", "include/kvfc1/interface_tables.h", "include/kvfc1/classes.h", "include/kvfc1/classes/lists_test.h",
                    "src/classes_lists_test.cpp", "include/kvfc1/request_kinds.h", "include/kvfc1/request_kind_tables.h", "src/request_kinds.cpp",
                    "include/kvfc1/type_tables.h", "src/type_tables.cpp", "test/kvfc1_manifest.h",
                    "test/kvfc1_manifest.cpp"]
        for name in expected:
            self.assertTrue(os.path.exists(os.path.join(out_dir, name)), name)
        self.assertEqual(out.count("kvgen: wrote"), len(expected))
        status, out, _ = self.run_cli("emit", *self.inputs(), "--out", out_dir)
        self.assertEqual((status, out), (0, ""))

    def test_problems_stop_emit(self):
        broken = SOUND.replace("IAddress       no   -", "IPostalAddress no   -")
        args = ["--tags", self.write("tags.txt", "\n".join(TAGS) + "\n"),
                "--schemas", self.write("lists/test.kvs", textwrap.dedent(broken))]
        out_dir = os.path.join(self.dir.name, "gen")
        status, _, err = self.run_cli("emit", *args, "--out", out_dir)
        self.assertEqual(status, 1)
        self.assertIn("lists/test.kvs:", err)
        self.assertIn("no class or list declares it", err)
        self.assertFalse(os.path.exists(os.path.join(out_dir, "src", "classes_lists_test.cpp")))


class RepositoryData(unittest.TestCase):
    def test_the_schema_files_of_the_repository_are_sound(self):
        paths = sorted(glob.glob(os.path.join(REPO, "foundation", "lists", "*.kvs")) +
                       glob.glob(os.path.join(REPO, "foundation", "transactions", "*.kvs")))
        self.assertTrue(paths)
        schemas, found = [], []
        for path in paths:
            sch, problems = schema.parse_file(path)
            schemas.append(sch)
            found += problems
        tag_names = tags.load_checked(os.path.join(REPO, "foundation", "core", "tags.txt"))
        m = model.Model(schemas, tag_names)
        self.assertEqual(found + m.check(), [])


if __name__ == "__main__":
    unittest.main()
