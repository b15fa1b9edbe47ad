// Classes, customer messages, customer types and job types: the requests as a message set
// writes and verifies them, the records and their lists as a response document fills them, and
// the stand-in answering the four queries from its company file. Classes, customer types and
// job types share one layout per role and are tested together; customer messages are flat and
// allow longer names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "lists_testing.h"
#include "text/utf.h"

// The message set and the response reader live in the server library, the stand-in's test
// support in its own; a test program without them still runs the object-level tests below.
#include "msgset.h"
#include "responses.h"
#include "com/activation.h"
#include "kvxmlrp_testing/standin.h"
#include "session_manager.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Objects and the response reader get the address of a pair like this one as their version
// context. At namespace scope it outlives the objects the tests make with it.
const VersionPair kV10{1, 0};

// ---- the three hierarchical lists ---------------------------------------------------------------------

// What differs between the families: their names, classes and object types.
struct ClassFamily {
  using Add = IClassAdd;
  using Mod = IClassMod;
  using Query = IClassQuery;
  using Ret = IClassRet;
  using RetList = IClassRetList;
  using CAdd = CClassAdd;
  using CRet = CClassRet;
  // The stem from which HierarchicalList::Name builds the tags and type names: "Class" gives
  // ClassAdd, ClassQueryRq and ClassRetList.
  static constexpr const char* kName = "Class";
  // The Type values that a record and its record list report. The response test compares both, so
  // a change of either number in the library shows up here.
  static constexpr SHORT kRetType = 280, kRetListType = 445;
  // The message set has a differently named member for each family. These wrappers give them one
  // name, so that a typed test can call F::AppendAdd, and they pass the HRESULT on unchanged.
  static HRESULT AppendAdd(IMsgSetRequest* s, Add** o) { return s->AppendClassAddRq(o); }
  static HRESULT AppendMod(IMsgSetRequest* s, Mod** o) { return s->AppendClassModRq(o); }
  static HRESULT AppendQuery(IMsgSetRequest* s, Query** o) { return s->AppendClassQueryRq(o); }
};
// Has to offer the same member names as ClassFamily, with the same meaning, because each typed
// test body is compiled once per family. A name missing here breaks the build of the tests that
// use it.
struct CustomerTypeFamily {
  using Add = ICustomerTypeAdd;
  using Mod = ICustomerTypeMod;
  using Query = ICustomerTypeQuery;
  using Ret = ICustomerTypeRet;
  using RetList = ICustomerTypeRetList;
  using CAdd = CCustomerTypeAdd;
  using CRet = CCustomerTypeRet;
  static constexpr const char* kName = "CustomerType";
  // Record and record list have values of their own in each family, so a detail object made for
  // the wrong family fails the Type checks even where its members look alike.
  static constexpr SHORT kRetType = 246, kRetListType = 424;
  static HRESULT AppendAdd(IMsgSetRequest* s, Add** o) { return s->AppendCustomerTypeAddRq(o); }
  static HRESULT AppendMod(IMsgSetRequest* s, Mod** o) { return s->AppendCustomerTypeModRq(o); }
  static HRESULT AppendQuery(IMsgSetRequest* s, Query** o) { return s->AppendCustomerTypeQueryRq(o); }
};
struct JobTypeFamily {
  using Add = IJobTypeAdd;
  using Mod = IJobTypeMod;
  using Query = IJobTypeQuery;
  using Ret = IJobTypeRet;
  using RetList = IJobTypeRetList;
  using CAdd = CJobTypeAdd;
  using CRet = CJobTypeRet;
  static constexpr const char* kName = "JobType";
  // The same pair for job types: first the single record, then the list that a query response
  // holds.
  static constexpr SHORT kRetType = 262, kRetListType = 394;
  static HRESULT AppendAdd(IMsgSetRequest* s, Add** o) { return s->AppendJobTypeAddRq(o); }
  static HRESULT AppendMod(IMsgSetRequest* s, Mod** o) { return s->AppendJobTypeModRq(o); }
  static HRESULT AppendQuery(IMsgSetRequest* s, Query** o) { return s->AppendJobTypeQueryRq(o); }
};

// The fixture holds no state. Its typed tests reach Name through this->, because the base class
// depends on the template parameter and an unqualified call would not be looked up there.
template <class Family>
struct HierarchicalList : testing::Test {
  // With ClassFamily, Name("QueryRs") gives "ClassQueryRs".
  static std::string Name(const char* suffix) { return std::string(Family::kName) + suffix; }
};
using HierarchicalFamilies = testing::Types<ClassFamily, CustomerTypeFamily, JobTypeFamily>;
// Googletest calls GetName with the type's position, which is ignored here. The suites are then
// called HierarchicalList/Class and so on instead of HierarchicalList/0.
struct FamilyNames {
  template <class Family>
  static std::string GetName(int) {
    return Family::kName;
  }
};
// The type list decides how often each TYPED_TEST below runs. A further family needs its struct
// and an entry in HierarchicalFamilies, and no test of its own.
TYPED_TEST_SUITE(HierarchicalList, HierarchicalFamilies, FamilyNames);

// Limits bind what a caller sets and not what a response carries. The first half sets values on a
// writable addition, the second reads a record and then tries to change it.
TYPED_TEST(HierarchicalList, LimitsOfTheNamesAndTheParent) {
  using F = TypeParam;
  auto add = Make<typename F::CAdd, typename F::Add>(true, &kV10);
  auto name = Get(add.Get(), &F::Add::get_Name);
  // The limit counts UTF-16 units, not UTF-8 bytes: 31 times U+00E9 would be 62 bytes in UTF-8 and
  // is still accepted, while 32 plain letters are refused.
  EXPECT_EQ(name->SetValue(Bstr(std::u16string(31, u'\u00e9'))), S_OK);
  EXPECT_EQ(name->SetValue(Bstr(std::u16string(32, u'n'))), KV_E_TOO_LONG);
  // On a writable object the getters make the child when it is first asked for, so the chain
  // through ParentRef to FullName needs no earlier set-up.
  auto parent = Get(Get(add.Get(), &F::Add::get_ParentRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(parent->SetValue(Bstr(std::u16string(500, u'p'))), S_OK) << "the parent's name has no maximum";

  // Made read-only, as the response reader makes its records. Its getters give null for a child
  // that was not read, so the elements used below are fed in first.
  auto record = Make<typename F::CRet, typename F::Ret>(false, &kV10);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Sublevel", "9");
  // 170 characters are more than a caller may set, since 160 are already refused below. The reader
  // takes them, and the text comes back at full length.
  Element(reader, "FullName", std::string(170, 'f'));
  Element(reader, "EditSequence", "1041843637");
  auto sublevel = Get(record.Get(), &F::Ret::get_Sublevel);
  LONG level = 0;
  ASSERT_EQ(sublevel->GetValue(&level), S_OK);
  EXPECT_EQ(level, 9) << "read as carried";
  // 5 is refused although the 9 read above was accepted. The range is checked in SetValue and is
  // not applied to what the document carries.
  EXPECT_EQ(sublevel->SetValue(5), KV_E_OUT_OF_RANGE);
  auto full_name = Get(record.Get(), &F::Ret::get_FullName);
  EXPECT_EQ(TextOf(full_name.Get()), std::string(170, 'f'));
  // A length error shows that the value child checks its limit even when it belongs to a record
  // that was read.
  EXPECT_EQ(full_name->SetValue(Bstr(std::u16string(160, u'f'))), KV_E_TOO_LONG);
  EXPECT_EQ(Get(record.Get(), &F::Ret::get_EditSequence)->SetValue(Bstr(std::u16string(17, u'1'))), KV_E_TOO_LONG);
}

// Customer messages have limits of their own and no hierarchy. Both sides of the limit are tried,
// 101 accepted and 102 refused, on the addition and on the modification.
TEST(CustomerMsgObjects, NamesUpTo101CharactersAndNoParent) {
  auto add = Make<CCustomerMsgAdd, ICustomerMsgAdd>(true, &kV10);
  auto name = Get(add.Get(), &ICustomerMsgAdd::get_Name);
  // Again units are counted and not bytes: 101 times U+2014 would take 303 bytes in UTF-8.
  EXPECT_EQ(name->SetValue(Bstr(std::u16string(101, u'\u2014'))), S_OK);
  EXPECT_EQ(name->SetValue(Bstr(std::u16string(102, u'm'))), KV_E_TOO_LONG);
  auto mod = Make<CCustomerMsgMod, ICustomerMsgMod>(true, &kV10);
  EXPECT_EQ(Get(mod.Get(), &ICustomerMsgMod::get_Name)->SetValue(Bstr(std::u16string(101, u'm'))), S_OK);
  EXPECT_EQ(Get(mod.Get(), &ICustomerMsgMod::get_Name)->SetValue(Bstr(std::u16string(102, u'm'))), KV_E_TOO_LONG);
  // A class name stays at 31 where a message may have 101.
  auto class_add = Make<CClassAdd, IClassAdd>(true, &kV10);
  EXPECT_EQ(Get(class_add.Get(), &IClassAdd::get_Name)->SetValue(Bstr(std::u16string(32, u'c'))), KV_E_TOO_LONG);
  // The two smart pointers have different interface types, so both are cast to IDispatch to share
  // one loop. Late binding is needed here because a member that does not exist could not be named
  // in compiled code.
  for (IDispatch* object : {static_cast<IDispatch*>(add.Get()), static_cast<IDispatch*>(mod.Get())}) {
    Late late{object};
    // Id leaves the result of the name lookup in late.hr. An unknown name is the expected outcome,
    // as these interfaces have no parent reference.
    late.Id(u"ParentRef");
    EXPECT_EQ(late.hr, DISP_E_UNKNOWNNAME);
  }
}

// FullName, Sublevel and ParentRef are what the hierarchical records have beyond this one. The
// reader must refuse each of them here with a message naming the record and the tag.
TEST(CustomerMsgObjects, TheRecordTakesNoAggregateAndNoFullName) {
  auto record = Make<CCustomerMsgRet, ICustomerMsgRet>(false, &kV10);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Name", "Thank you");
  // Thrown runs the call and gives the text of what it throws, so a handler that silently accepted
  // the tag would fail the comparison as well.
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("ParentRef")); }),
            UnexpectedAggregate("CustomerMsgRet", "ParentRef"));
  EXPECT_EQ(Thrown([&] { Element(reader, "FullName", "x"); }), UnexpectedElement("CustomerMsgRet", "FullName", "x"));
  EXPECT_EQ(Thrown([&] { Element(reader, "Sublevel", "0"); }), UnexpectedElement("CustomerMsgRet", "Sublevel", "0"));
  // The name was read before the three refused elements and must still be there: a refused element
  // leaves the record's earlier data alone.
  EXPECT_EQ(TextOf(Get(record.Get(), &ICustomerMsgRet::get_Name).Get()), "Thank you");
  auto name = Get(record.Get(), &ICustomerMsgRet::get_Name);
  Bstr max;
  // The limit is reported as text and not as a number, hence the comparison with "101".
  ASSERT_EQ(name->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "101");
}

// ---- requests as the message set writes them --------------------------------------------------------

struct SimpleListSet {
  // Made for version 1.0, the same version as kV10, so requests appended to it follow the rules of
  // that version.
  ComPtr<IMsgSetRequest> set = NewSet(1, 0);

  std::string Document() { return kvfc1_lists_test::Document(set.Get()); }
  // The lines of the set's requests.
  std::string Requests() { return RequestLines(set.Get()); }
  // Verification can be repeated on the same set. The tests use this to check a set, fill in what
  // was missing, and check it again.
  Verdict Verify() { return VerifySet(set.Get()); }
};

// An element with its lines, one tag per line, as the request writer puts it.
std::string Lines(const std::string& element, const std::string& lines) {
  // Tags end in CRLF, and the lines passed in must already end that way: Lines("ParentRef",
  // "<FullName>x</FullName>\r\n") gives three complete lines.
  return "<" + element + ">\r\n" + lines + "</" + element + ">\r\n";
}
// The first request of a set: its start tag with the requestID, its lines and its end tag.
std::string FirstRequest(const std::string& request, const std::string& lines) {
  // The spaces around the equals sign are what the request writer puts out, so they belong to the
  // expected text. The id is fixed at 0, which fits just the first request of a set.
  return "<" + request + " requestID = \"0\">\r\n" + lines + "</" + request + ">\r\n";
}

// First an incomplete addition, whose report must name the missing field, then the same object
// completed and written. The comparison covers the request lines exactly, including order and
// escaping.
TYPED_TEST(HierarchicalList, AdditionWritesTheParentUnderItsOwnTag) {
  using F = TypeParam;
  const std::string add_name = this->Name("Add");
  SimpleListSet s;
  ComPtr<typename F::Add> add;
  ASSERT_EQ(F::AppendAdd(s.set.Get(), add.GetAddressOf()), S_OK);
  // With just an optional field set, the required Name is still missing, and it is the one thing
  // the report names.
  ASSERT_EQ(Get(add.Get(), &F::Add::get_IsActive)->SetValue(VARIANT_TRUE), S_OK);
  Verdict v = s.Verify();
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, add_name + "\r\nName: required field is missing\r\nEnd of " + add_name + "\r\n");

  // The parent is given by its full name alone. ListID stays unset and therefore does not appear
  // in the written ParentRef.
  SetText(Get(Get(add.Get(), &F::Add::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Commercial");
  SetText(Get(add.Get(), &F::Add::get_Name).Get(), u"Caf\u00e9s");
  v = s.Verify();
  EXPECT_TRUE(v.ok) << v.text;
  // The values were set in the order IsActive, ParentRef, Name but are written as Name, IsActive,
  // ParentRef, so the class's own order decides. U+00E9 leaves as the character reference &#233;.
  EXPECT_EQ(s.Requests(), FirstRequest(add_name + "Rq", Lines(add_name,
                                                              "<Name>Caf&#233;s</Name>\r\n"
                                                              "<IsActive>1</IsActive>\r\n"
                                                              "<ParentRef>\r\n<FullName>Commercial</FullName>\r\n"
                                                              "</ParentRef>\r\n")));
}

// A modification needs both the record's ListID and its EditSequence. They are set one at a time
// so that the report in between names exactly the one still missing.
TYPED_TEST(HierarchicalList, ModificationNamesTheRecordAndMovesItUnderAnotherParent) {
  using F = TypeParam;
  const std::string mod_name = this->Name("Mod");
  SimpleListSet s;
  ComPtr<typename F::Mod> mod;
  ASSERT_EQ(F::AppendMod(s.set.Get(), mod.GetAddressOf()), S_OK);
  // Set before ListID but written after it further down, which again shows that the order of the
  // calls does not reach the document.
  SetText(Get(mod.Get(), &F::Mod::get_EditSequence).Get(), u"1041843637");
  Verdict v = s.Verify();
  EXPECT_EQ(v.text, mod_name + "\r\nListID: required field is missing\r\nEnd of " + mod_name + "\r\n");
  ASSERT_EQ(Get(mod.Get(), &F::Mod::get_ListID)->SetValue(Bstr(u"260000-1041843637")), S_OK);
  auto parent = Get(mod.Get(), &F::Mod::get_ParentRef);
  // This time the parent is given by its identifier, so ParentRef is written with ListID and
  // without FullName.
  ASSERT_EQ(Get(parent.Get(), &IKVBaseRef::get_ListID)->SetValue(Bstr(u"270000-1041843638")), S_OK);
  EXPECT_TRUE(s.Verify().ok);
  EXPECT_EQ(s.Requests(), FirstRequest(mod_name + "Rq", Lines(mod_name,
                                                              "<ListID>260000-1041843637</ListID>\r\n"
                                                              "<EditSequence>1041843637</EditSequence>\r\n"
                                                              "<ParentRef>\r\n<ListID>270000-1041843638</ListID>\r\n"
                                                              "</ParentRef>\r\n")));
}

// The same query goes through three states: empty and valid, one alternative filled and valid, two
// alternatives filled and refused.
TYPED_TEST(HierarchicalList, QueryWritesItsChoiceDirectlyIntoTheRequest) {
  using F = TypeParam;
  const std::string query_name = this->Name("Query");
  SimpleListSet s;
  ComPtr<typename F::Query> query;
  ASSERT_EQ(F::AppendQuery(s.set.Get(), query.GetAddressOf()), S_OK);
  // An empty query still writes its start and end tag. It also verifies, unlike an empty addition,
  // because a query has no field it must carry.
  EXPECT_EQ(s.Requests(), FirstRequest(query_name + "Rq", "")) << "nothing set, nothing inside";
  EXPECT_TRUE(s.Verify().ok);

  // ORListQuery is a choice object of the interface and not an element of the document: its name
  // does not appear in the written text below.
  auto choice = Get(query.Get(), &F::Query::get_ORListQuery);
  auto names = Get(choice.Get(), &IORListQuery::get_FullNameList);
  // Each name added to the list becomes a FullName element of its own, directly inside the request
  // and in the order added, with no element around the list.
  ASSERT_EQ(names->Add(Bstr(u"Commercial:Municipal")), S_OK);
  ASSERT_EQ(names->Add(Bstr(u"Residential")), S_OK);
  EXPECT_TRUE(s.Verify().ok);
  EXPECT_EQ(s.Requests(), FirstRequest(query_name + "Rq",
                                       "<FullName>Commercial:Municipal</FullName>\r\n"
                                       "<FullName>Residential</FullName>\r\n"));

  // A value in the filter fills a second alternative while the full names are still there. Getting
  // the filter does not clear the list, so the conflict comes out at verification and not at this
  // call.
  ASSERT_EQ(Get(Get(choice.Get(), &IORListQuery::get_ListFilter).Get(), &IListFilter::get_MaxReturned)->SetValue(2),
            S_OK);
  const Verdict v = s.Verify();
  EXPECT_FALSE(v.ok);
  // The report nests as the objects do, with the choice inside the query. With a single request in
  // the set there is no Request[n] line in front, unlike in the set of three below.
  EXPECT_EQ(v.text, query_name + "\r\nORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\nEnd of " +
                        query_name + "\r\n");
}

// Three requests in one set show what a single one cannot: numbering by order of appending, and a
// report that covers several faulty requests at once.
TEST(CustomerMsgRequests, AdditionModificationAndQueryInOneSet) {
  SimpleListSet s;
  ComPtr<ICustomerMsgAdd> add;
  ComPtr<ICustomerMsgMod> mod;
  ComPtr<ICustomerMsgQuery> query;
  ASSERT_EQ(s.set->AppendCustomerMsgAddRq(add.GetAddressOf()), S_OK);
  ASSERT_EQ(s.set->AppendCustomerMsgModRq(mod.GetAddressOf()), S_OK);
  ASSERT_EQ(s.set->AppendCustomerMsgQueryRq(query.GetAddressOf()), S_OK);
  // The modification gets its ListID and an optional value but no EditSequence, and the addition
  // stays empty, so each of the two lacks one required field.
  ASSERT_EQ(Get(mod.Get(), &ICustomerMsgMod::get_ListID)->SetValue(Bstr(u"2C0000-1041843643")), S_OK);
  ASSERT_EQ(Get(mod.Get(), &ICustomerMsgMod::get_IsActive)->SetValue(VARIANT_TRUE), S_OK);
  Verdict v = s.Verify();
  EXPECT_FALSE(v.ok);
  // Each faulty request has a heading with its zero-based position and its tag. The untouched
  // query at position 2 is valid and adds no lines.
  EXPECT_EQ(
      v.text,
      "Request[0]: CustomerMsgAddRq\r\nCustomerMsgAdd\r\nName: required field is missing\r\nEnd of CustomerMsgAdd\r\n"
      "Request[1]: CustomerMsgModRq\r\nCustomerMsgMod\r\nEditSequence: required field is missing\r\n"
      "End of CustomerMsgMod\r\n");

  SetText(Get(add.Get(), &ICustomerMsgAdd::get_Name).Get(), u"Please pay within 30 days \u2014 merci!");
  SetText(Get(mod.Get(), &ICustomerMsgMod::get_EditSequence).Get(), u"1041843643");
  // The way to FromName leads through two choice objects, ORListQuery and ORNameFilter, and
  // through ListFilter. Of these objects just NameRangeFilter is seen in the written request.
  auto filter = Get(Get(query.Get(), &ICustomerMsgQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  auto range = Get(Get(filter.Get(), &IListFilter::get_ORNameFilter).Get(), &IORNameFilter::get_NameRangeFilter);
  SetText(Get(range.Get(), &INameRangeFilter::get_FromName).Get(), u"P");
  v = s.Verify();
  EXPECT_TRUE(v.ok) << v.text;
  // The request ids 0, 1 and 2 follow the order of appending. The dash U+2014 is written as
  // &#8212;, its decimal code.
  EXPECT_EQ(
      s.Requests(),
      "<CustomerMsgAddRq requestID = \"0\">\r\n<CustomerMsgAdd>\r\n"
      "<Name>Please pay within 30 days &#8212; merci!</Name>\r\n"
      "</CustomerMsgAdd>\r\n</CustomerMsgAddRq>\r\n"
      "<CustomerMsgModRq requestID = \"1\">\r\n<CustomerMsgMod>\r\n"
      "<ListID>2C0000-1041843643</ListID>\r\n<EditSequence>1041843643</EditSequence>\r\n<IsActive>1</IsActive>\r\n"
      "</CustomerMsgMod>\r\n</CustomerMsgModRq>\r\n"
      "<CustomerMsgQueryRq requestID = \"2\">\r\n"
      "<NameRangeFilter>\r\n<FromName>P</FromName>\r\n</NameRangeFilter>\r\n"
      "</CustomerMsgQueryRq>\r\n");
}

// ---- responses read into typed records ---------------------------------------------------------------

// The records of a record list, in order.
template <class List, class Record>
std::vector<ComPtr<Record>> RecordsOf(List* list) {
  // A missing list or a failing Count gives an empty vector, so callers check the size before they
  // index into the result.
  std::vector<ComPtr<Record>> out;
  LONG count = 0;
  if (!list || FAILED(list->Count(&count))) return out;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Record> r;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
    // pointer is still added, so the positions keep matching those in the list.
    EXPECT_EQ(list->GetAt(i, r.GetAddressOf()), S_OK);
    out.push_back(r);
  }
  return out;
}

// One response with its content, successful.
std::string Response(const std::string& rs, int id, const std::string& content) {
  // The status is fixed at 0, and the attributes are written without spaces around the equals
  // sign, unlike those of the request writer. The id is just text here: nothing ties it to the
  // position of the response.
  return "<" + rs + " requestID=\"" + std::to_string(id) + "\" statusCode=\"0\">" + content + "</" + rs + ">\r\n";
}

// One record of a hierarchical list as its response element holds it.
std::string RetElement(const std::string& ret, const std::string& id, const std::string& name,
                       const std::string& full_name, const std::string& parent_id, int sublevel) {
  // Nothing is derived from the other arguments: the caller must give a full name and a sublevel
  // that suit the parent. IsActive is written as a word here, where requests write 1.
  std::string e = "<" + ret + "><ListID>" + id +
                  "</ListID><TimeCreated>2003-01-06T09:00:37</TimeCreated>"
                  "<TimeModified>2003-01-06T09:00:37</TimeModified><EditSequence>1041843637</EditSequence><Name>" +
                  name + "</Name><FullName>" + full_name + "</FullName><IsActive>true</IsActive>";
  // An empty parent_id leaves the whole ParentRef out, which the tests later see as a null parent.
  // When it is written it holds a ListID and no FullName.
  if (!parent_id.empty()) e += "<ParentRef><ListID>" + parent_id + "</ListID></ParentRef>";
  return e + "<Sublevel>" + std::to_string(sublevel) + "</Sublevel></" + ret + ">\r\n";
}

// One document with three responses: a query, whose detail is a list, and an addition and a
// modification, whose details are single records. The query's records must keep document order,
// which here is neither the order of the ids nor that of the names.
TYPED_TEST(HierarchicalList, QueryResponseGivesTheRecordsInDocumentOrder) {
  using F = TypeParam;
  const std::string ret = this->Name("Ret");
  const Parsed p = ParseResponses(
      Response(this->Name("QueryRs"), 0,
               RetElement(ret, "270000-1041843638", "Commercial", "Commercial", "", 0) +
                   RetElement(ret, "280000-1041843639", "Caf&#233;", "Commercial:Caf&#233;", "270000-1041843638", 1) +
                   RetElement(ret, "260000-1041843637", "Residential", "Residential", "", 0)) +
      Response(this->Name("AddRs"), 1, RetElement(ret, "290000-1041843640", "New", "New", "", 0)) +
      Response(this->Name("ModRs"), 2, RetElement(ret, "290000-1041843640", "Renamed", "Renamed", "", 0)), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;

  // Starts at -1 so that a status that was never written cannot pass for the expected 0.
  LONG status = -1;
  auto list = DetailAt<typename F::RetList>(p.set.Get(), 0, &status);
  ASSERT_TRUE(list);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TypeOfObject(list.Get()).name, ret + "List");
  EXPECT_EQ(TypeOfObject(list.Get()).value, F::kRetListType);
  const auto records = RecordsOf<typename F::RetList, typename F::Ret>(list.Get());
  // Stops the test here if records are missing, because the lines below index up to records[2].
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(TextOf(Get(records[0].Get(), &F::Ret::get_Name).Get()), "Commercial");
  // The reference &#233; in the document is read as one character, which is the two bytes C3 A9 in
  // UTF-8.
  EXPECT_EQ(TextOf(Get(records[1].Get(), &F::Ret::get_FullName).Get()), "Commercial:Caf\xC3\xA9");
  EXPECT_EQ(TextOf(Get(records[2].Get(), &F::Ret::get_Name).Get()), "Residential");
  auto parent = Get(records[1].Get(), &F::Ret::get_ParentRef);
  ASSERT_TRUE(parent);
  Bstr parent_id;
  ASSERT_EQ(Get(parent.Get(), &IKVBaseRef::get_ListID)->GetValue(parent_id.Out()), S_OK);
  EXPECT_EQ(parent_id.Utf8(), "270000-1041843638");
  // RetElement writes just the ListID into the parent. A child the document did not carry comes
  // back as null and not as an object with an empty text.
  EXPECT_FALSE(Get(parent.Get(), &IKVBaseRef::get_FullName));
  LONG sublevel = 0;
  ASSERT_EQ(Get(records[1].Get(), &F::Ret::get_Sublevel)->GetValue(&sublevel), S_OK);
  EXPECT_EQ(sublevel, 1);
  // The top-level record had no ParentRef element, so the whole reference is null.
  EXPECT_FALSE(Get(records[0].Get(), &F::Ret::get_ParentRef));
  DATE created = 0;
  ASSERT_EQ(Get(records[0].Get(), &F::Ret::get_TimeCreated)->GetValue(&created), S_OK);
  // A DATE counts days from 30 December 1899, with the time as a fraction: 6 January 2003 is day
  // 37627, and 09:00:37 is 32437 of 86400 seconds, together about 37627.3754. The tolerance of
  // 1e-6 days is less than a tenth of a second.
  EXPECT_NEAR(created, 37627.0 + (9 * 3600 + 37) / 86400.0, 1e-6);  // 2003-01-06T09:00:37

  // Responses 1 and 2 hold the record itself as their detail, so it is asked for as Ret and not as
  // RetList.
  for (LONG index : {1, 2}) {
    auto record = DetailAt<typename F::Ret>(p.set.Get(), index);
    ASSERT_TRUE(record) << index;
    EXPECT_EQ(TypeOfObject(record.Get()).name, ret);
    EXPECT_EQ(TypeOfObject(record.Get()).value, F::kRetType);
    EXPECT_EQ(TextOf(Get(record.Get(), &F::Ret::get_Name).Get()), index == 1 ? "New" : "Renamed");
  }
}

// Each case is a document of its own, since one bad element makes the parse fail as a whole.
TYPED_TEST(HierarchicalList, ElementsTheRecordDoesNotDeclareFailTheWholeResponse) {
  const std::string ret = this->Name("Ret");
  const std::string rs = this->Name("QueryRs");
  struct Case {
    std::string content;  // of the query response
    std::string message;
  };
  // The first two cases put an unknown value and an unknown aggregate into a record, and the
  // record refuses them. The third puts a value where the list expects records, so the list
  // refuses it, in a different wording that gives the number of the tag.
  const std::vector<Case> cases = {
      {"<" + ret + "><Name>A</Name><Desc>x</Desc></" + ret + ">", UnexpectedElement(ret, "Desc", "x")},
      {"<" + ret + "><Address><City>x</City></Address></" + ret + ">", UnexpectedAggregate(ret, "Address")},
      {"<IsActive>true</IsActive>",
       "C" + ret + "List::HandleElement unexpected tag = " + std::to_string(Tag("IsActive")) + " with value true."},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseResponses(Response(rs, 0, c.content), 1, 0);
    EXPECT_EQ(p.hr, KV_E_PARSE) << c.content;
    // The parser keeps the thrower's message and puts its own words in front, so the text still
    // names the class and tag that failed.
    EXPECT_EQ(p.error, "Error parsing. Message: " + c.message);
  }
}

// Covers what the shared tests cannot: the flat record, its Type values, and how the same content
// fares in a message and in a job type.
TEST(CustomerMsgResponses, RecordsAndWhatTheyCannotHold) {
  const Parsed p = ParseResponses(
      "<CustomerMsgQueryRs requestID=\"0\" statusCode=\"0\">\r\n"
      "<CustomerMsgRet><ListID>2A0000-1041843641</ListID><EditSequence>1041843641</EditSequence>"
      "<Name>Thank you for your business.</Name><IsActive>true</IsActive></CustomerMsgRet>\r\n"
      "<CustomerMsgRet><ListID>2B0000-1041843642</ListID><Name>Please pay within 30 days &#8212; merci!</Name>"
      "<IsActive>false</IsActive></CustomerMsgRet>\r\n"
      "</CustomerMsgQueryRs>\r\n"
      "<CustomerMsgAddRs requestID=\"1\" statusCode=\"0\"><CustomerMsgRet><Name>Hi</Name></CustomerMsgRet>"
      "</CustomerMsgAddRs>\r\n", 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto list = DetailAt<ICustomerMsgRetList>(p.set.Get(), 0);
  const auto records = RecordsOf<ICustomerMsgRetList, ICustomerMsgRet>(list.Get());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(TextOf(Get(records[1].Get(), &ICustomerMsgRet::get_Name).Get()),
            "Please pay within 30 days \xE2\x80\x94 merci!");
  // Starts as true, so the false checked below must have come from the second record.
  VARIANT_BOOL active = VARIANT_TRUE;
  ASSERT_EQ(Get(records[1].Get(), &ICustomerMsgRet::get_IsActive)->GetValue(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  // The second record leaves TimeCreated out. Such a record is still read, and the absent child is
  // null.
  EXPECT_FALSE(Get(records[1].Get(), &ICustomerMsgRet::get_TimeCreated));
  auto added = DetailAt<ICustomerMsgRet>(p.set.Get(), 1);
  ASSERT_TRUE(added);
  EXPECT_EQ(TypeOfObject(added.Get()).value, 333);
  EXPECT_EQ(TypeOfObject(list.Get()).value, 399);

  // The parent reference a job type reads fails a customer message.
  const Parsed with_parent = ParseResponses(
      "<CustomerMsgQueryRs requestID=\"0\" statusCode=\"0\"><CustomerMsgRet><Name>Hi</Name>"
      "<ParentRef><FullName>x</FullName></ParentRef></CustomerMsgRet></CustomerMsgQueryRs>", 1, 0);
  // The record's refusal reaches the caller as a parse error for the whole document, even though
  // the Name before it was fine.
  EXPECT_EQ(with_parent.hr, KV_E_PARSE);
  EXPECT_EQ(with_parent.error, "Error parsing. Message: " + UnexpectedAggregate("CustomerMsgRet", "ParentRef"));
  const Parsed job_type = ParseResponses(
      "<JobTypeQueryRs requestID=\"0\" statusCode=\"0\"><JobTypeRet><Name>Hi</Name>"
      "<ParentRef><FullName>x</FullName></ParentRef></JobTypeRet></JobTypeQueryRs>", 1, 0);
  // The same Name and ParentRef in a JobTypeRet parse without error, which ties the failure above
  // to the kind of record and not to the content.
  ASSERT_EQ(job_type.hr, S_OK) << job_type.error;
  // The list pointer is a temporary that ends with this statement. The records stay usable because
  // the vector holds references of its own.
  const auto job_types =
      RecordsOf<IJobTypeRetList, IJobTypeRet>(DetailAt<IJobTypeRetList>(job_type.set.Get(), 0).Get());
  ASSERT_EQ(job_types.size(), 1u);
  EXPECT_EQ(TextOf(Get(Get(job_types[0].Get(), &IJobTypeRet::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "x");
  // An element without text and children is read as an empty aggregate: the list, which does
  // not look at the tag, takes it as an empty record.
  const Parsed stray =
      ParseResponses("<CustomerMsgQueryRs requestID=\"0\" statusCode=\"0\"><Name/></CustomerMsgQueryRs>", 1, 0);
  ASSERT_EQ(stray.hr, S_OK) << stray.error;
  const auto empty =
      RecordsOf<ICustomerMsgRetList, ICustomerMsgRet>(DetailAt<ICustomerMsgRetList>(stray.set.Get(), 0).Get());
  // Name stood where a record was expected, so it became a record and not that record's name. This
  // is why there is one record and its Name is null.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_FALSE(Get(empty[0].Get(), &ICustomerMsgRet::get_Name));
}

// ---- the stand-in answers from its company file ------------------------------------------------------

class SimpleListsStandIn : public kvfc1_lists_test::StandInSession {};

// The texts of one string child of every record of a list.
template <class List, class Record, class Getter>
std::vector<std::string> Texts(IMsgSetResponse* response, LONG index, Getter getter) {
  // A missing list gives an empty vector, which then fails the caller's comparison. Starting at -1
  // makes an unwritten status show as an error here.
  LONG status = -1;
  auto list = DetailAt<List>(response, index, &status);
  EXPECT_EQ(status, 0) << "response " << index;
  std::vector<std::string> out;
  for (const auto& r : RecordsOf<List, Record>(list.Get())) out.push_back(TextOf(Get(r.Get(), getter).Get()));
  return out;
}

// Five requests go out together, and each answer is found by the position at which its request was
// appended: four lists, then the class asked for by name.
TEST_F(SimpleListsStandIn, AnswersTheFourQueriesFromTheCompanyFile) {
  auto set = NewQuerySet();
  // Classes are asked for twice, once without conditions and once by full name, to compare the
  // whole list with a selection from it.
  ComPtr<IClassQuery> classes, municipal;
  ComPtr<ICustomerMsgQuery> messages;
  ComPtr<ICustomerTypeQuery> customer_types;
  ComPtr<IJobTypeQuery> job_types;
  ASSERT_EQ(set->AppendClassQueryRq(classes.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendCustomerMsgQueryRq(messages.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendCustomerTypeQueryRq(customer_types.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendJobTypeQueryRq(job_types.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendClassQueryRq(municipal.GetAddressOf()), S_OK);
  // Every message, the inactive one too; the one class by its full name.
  auto filter = Get(Get(messages.Get(), &ICustomerMsgQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  // The full name gives the path from the top with a colon between the levels, so this selects the
  // child class and not its parent.
  ASSERT_EQ(Get(Get(municipal.Get(), &IClassQuery::get_ORListQuery).Get(), &IORListQuery::get_FullNameList)
                ->Add(Bstr(u"Commercial:Municipal")),
            S_OK);

  // Send gives the response set for the whole message. Without it the indexed reads below would
  // have nothing to work on, hence the ASSERT that follows.
  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's arguments. The list names the parent Commercial as a record of its own, ahead of its
  // child.
  EXPECT_EQ((Texts<IClassRetList, IClassRet>(response.Get(), 0, &IClassRet::get_FullName)),
            (std::vector<std::string>{"Residential", "Commercial", "Commercial:Municipal"}));
  EXPECT_EQ((Texts<ICustomerMsgRetList, ICustomerMsgRet>(response.Get(), 1, &ICustomerMsgRet::get_Name)),
            (std::vector<std::string>{"Thank you for your business.", "Please pay within 30 days \xE2\x80\x94 merci!",
                                      "Season's greetings from all of us"}));
  EXPECT_EQ((Texts<ICustomerTypeRetList, ICustomerTypeRet>(response.Get(), 2, &ICustomerTypeRet::get_FullName)),
            (std::vector<std::string>{"Residential", "Commercial", "Commercial:Restaurant"}));
  // Job types are compared by Name, where classes and customer types are compared by FullName to
  // show the path.
  EXPECT_EQ((Texts<IJobTypeRetList, IJobTypeRet>(response.Get(), 3, &IJobTypeRet::get_Name)),
            (std::vector<std::string>{"Design", "Installation", "Maintenance"}));

  // Index 4 is the fifth request appended, the selection by full name.
  const auto found = RecordsOf<IClassRetList, IClassRet>(DetailAt<IClassRetList>(response.Get(), 4).Get());
  ASSERT_EQ(found.size(), 1u);
  auto parent = Get(found[0].Get(), &IClassRet::get_ParentRef);
  ASSERT_TRUE(parent);
  Bstr parent_id;
  ASSERT_EQ(Get(parent.Get(), &IKVBaseRef::get_ListID)->GetValue(parent_id.Out()), S_OK);
  // The child refers to its parent by identifier, and its sublevel of 1 fits the one colon in
  // "Commercial:Municipal".
  EXPECT_EQ(parent_id.Utf8(), "270000-1041843638");
  LONG sublevel = 0;
  ASSERT_EQ(Get(found[0].Get(), &IClassRet::get_Sublevel)->GetValue(&sublevel), S_OK);
  EXPECT_EQ(sublevel, 1);
}

}  // namespace
