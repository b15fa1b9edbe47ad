// Payment terms of both kinds: the requests as they are written and verified, the records and
// their lists as a response fills them, the terms query's list of OR records over both kinds,
// and the stand-in's answers from its company file.
#include <gtest/gtest.h>

#include <climits>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

// The message set, the response reader and the session manager live in the server library; the
// stand-in's test support registers the request processor. Both must be linked for the tests
// that go through documents and the stand-in.
#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvxmlrp_testing/standin.h"
#include "msgset.h"
#include "session_manager.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Passed by address wherever an object is made for a version. It has namespace scope, so the
// pointer stays valid for the whole run, also inside the stored factories of the query table
// below.
const VersionPair kV11{1, 1};

// A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded
// and the test runs on with the value unset.
void SetInt(IKVIntType* value, LONG number) {
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(value->SetValue(number), S_OK);
}

// Returns -1 for a null pointer or a failed read, after recording the failure. Since -1 is also a
// legal value, the recorded failure and not the number tells the two apart.
LONG IntOf(IKVIntType* value) {
  LONG number = -1;
  EXPECT_NE(value, nullptr);
  if (value) {
    EXPECT_EQ(value->GetValue(&number), S_OK);
  }
  return number;
}

// ---- additions and modifications -----------------------------------------------------------------

TEST(StandardTermsAdd, ANameAloneIsEnough) {
  // The first argument makes the object writable, which lets its getters create children on
  // demand; the last ORTermsRet test shows the read-only case with false.
  auto add = Make<CStandardTermsAdd, IStandardTermsAdd>(true, &kV11);
  SetText(Get(add.Get(), &IStandardTermsAdd::get_Name).Get(), u"Net 30");
  const Verdict v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.text, "");
  // Given an element name, Written puts that element around the object's own output; without one,
  // as in the next test, only the object's own aggregate comes back. No requestID appears here,
  // since a request set adds it.
  EXPECT_EQ(Written(add.Get(), "StandardTermsAddRq"),
            "<StandardTermsAddRq>\r\n<StandardTermsAdd>\r\n<Name>Net 30</Name>\r\n</StandardTermsAdd>\r\n"
            "</StandardTermsAddRq>\r\n");
}

TEST(StandardTermsAdd, WritesItsChildrenInTableOrder) {
  auto add = Make<CStandardTermsAdd, IStandardTermsAdd>(true, &kV11);
  // The values are set with DiscountPct first and Name last, close to the reverse of the expected
  // text, so output that followed the order of the calls would fail here.
  ASSERT_EQ(Get(add.Get(), &IStandardTermsAdd::get_DiscountPct)->SetValue(2.5), S_OK);
  SetInt(Get(add.Get(), &IStandardTermsAdd::get_StdDiscountDays).Get(), 10);
  SetInt(Get(add.Get(), &IStandardTermsAdd::get_StdDueDays).Get(), 30);
  // A false that was set counts as data: it is written as 0 and not left out like a value that was
  // never set.
  ASSERT_EQ(Get(add.Get(), &IStandardTermsAdd::get_IsActive)->SetValue(VARIANT_FALSE), S_OK);
  SetText(Get(add.Get(), &IStandardTermsAdd::get_Name).Get(), u"2.5% 10 Net 30");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  EXPECT_EQ(Written(add.Get()),
            "<StandardTermsAdd>\r\n<Name>2.5% 10 Net 30</Name>\r\n<IsActive>0</IsActive>\r\n"
            "<StdDueDays>30</StdDueDays>\r\n<StdDiscountDays>10</StdDiscountDays>\r\n"
            "<DiscountPct>2.5</DiscountPct>\r\n</StandardTermsAdd>\r\n");
}

TEST(DateDrivenTermsAdd, TheDayOfMonthDueIsRequired) {
  auto add = Make<CDateDrivenTermsAdd, IDateDrivenTermsAdd>(true, &kV11);
  SetText(Get(add.Get(), &IDateDrivenTermsAdd::get_Name).Get(), u"15th of the month");
  SetInt(Get(add.Get(), &IDateDrivenTermsAdd::get_DueNextMonthDays).Get(), 5);
  // The same object is verified before and after the missing value is set, so the second result
  // also shows that no error text is carried over from the first.
  Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "DayOfMonthDue: required field is missing\r\n");
  SetInt(Get(add.Get(), &IDateDrivenTermsAdd::get_DayOfMonthDue).Get(), 15);
  v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.text, "");
  EXPECT_EQ(Written(add.Get(), "DateDrivenTermsAddRq"),
            "<DateDrivenTermsAddRq>\r\n<DateDrivenTermsAdd>\r\n<Name>15th of the month</Name>\r\n"
            "<DayOfMonthDue>15</DayOfMonthDue>\r\n<DueNextMonthDays>5</DueNextMonthDays>\r\n"
            "</DateDrivenTermsAdd>\r\n</DateDrivenTermsAddRq>\r\n");
}

TEST(DateDrivenTermsAdd, WithoutNameNamesBothMissingChildren) {
  auto add = Make<CDateDrivenTermsAdd, IDateDrivenTermsAdd>(true, &kV11);
  // Only an optional child is set. The two missing ones are then reported together, one line each
  // ending in CR LF, in the order in which they would be written; verification does not stop at
  // the first.
  SetInt(Get(add.Get(), &IDateDrivenTermsAdd::get_DiscountDayOfMonth).Get(), 10);
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Name: required field is missing\r\nDayOfMonthDue: required field is missing\r\n");
}

// The modifications of both kinds need ListID and EditSequence and nothing else; the day of the
// month is optional there.
TEST(TermsMod, IdentifyTheRecordAndNothingElseIsRequired) {
  const struct {
    const char* element;
    // A null argument means that the getter for that field is not even called, so the child is
    // absent rather than present and empty.
    std::function<ComPtr<IKVBase>(const char16_t* list_id, const char16_t* edit_sequence)> make;
  } cases[] = {
      {"StandardTermsMod",
       [](const char16_t* id, const char16_t* seq) {
         auto mod = Make<CStandardTermsMod, IStandardTermsMod>(true, &kV11);
         if (id) {
           EXPECT_EQ(Get(mod.Get(), &IStandardTermsMod::get_ListID)->SetValue(kvcom::Bstr(id)), S_OK);
         }
         if (seq) SetText(Get(mod.Get(), &IStandardTermsMod::get_EditSequence).Get(), seq);
         // This optional value is set in every variant, so the object always holds some data and
         // the errors can only come from the two identifying fields.
         SetInt(Get(mod.Get(), &IStandardTermsMod::get_StdDueDays).Get(), 45);
         // The result must hold a reference of its own, because mod gives up its reference when
         // the lambda returns. Returning the base interface lets one table serve both kinds.
         return ComPtr<IKVBase>(mod.Get());
       }},
      {"DateDrivenTermsMod",
       [](const char16_t* id, const char16_t* seq) {
         auto mod = Make<CDateDrivenTermsMod, IDateDrivenTermsMod>(true, &kV11);
         if (id) {
           EXPECT_EQ(Get(mod.Get(), &IDateDrivenTermsMod::get_ListID)->SetValue(kvcom::Bstr(id)), S_OK);
         }
         if (seq) SetText(Get(mod.Get(), &IDateDrivenTermsMod::get_EditSequence).Get(), seq);
         SetInt(Get(mod.Get(), &IDateDrivenTermsMod::get_DueNextMonthDays).Get(), 45);
         return ComPtr<IKVBase>(mod.Get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    // The object made here is a temporary that lives until the end of the full statement, so the
    // raw pointer from Get stays valid while VerifyOf runs.
    Verdict v = VerifyOf(c.make(u"450000-1041843668", nullptr).Get());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "EditSequence: required field is missing\r\n");
    v = VerifyOf(c.make(nullptr, nullptr).Get());
    EXPECT_EQ(v.text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");
    // Both identifiers together are enough, although the date driven case still has no
    // DayOfMonthDue, which the Add of the same kind insists on.
    auto complete = c.make(u"450000-1041843668", u"1041843668");
    EXPECT_TRUE(VerifyOf(complete.Get()).ok);
  }
}

TEST(DateDrivenTermsMod, WritesOnlyWhatWasSet) {
  auto mod = Make<CDateDrivenTermsMod, IDateDrivenTermsMod>(true, &kV11);
  ASSERT_EQ(Get(mod.Get(), &IDateDrivenTermsMod::get_ListID)->SetValue(kvcom::Bstr(u"460000-1041843669")), S_OK);
  SetText(Get(mod.Get(), &IDateDrivenTermsMod::get_EditSequence).Get(), u"1041843669");
  ASSERT_EQ(Get(mod.Get(), &IDateDrivenTermsMod::get_DiscountPct)->SetValue(1.5), S_OK);
  SetText(Get(mod.Get(), &IDateDrivenTermsMod::get_Name).Get(), u"End of month < 25th");
  // The getter creates the child on a writable object. Such an untouched child must neither be
  // written nor make verification fail, so DayOfMonthDue is missing from the expected text below.
  ASSERT_TRUE(Get(mod.Get(), &IDateDrivenTermsMod::get_DayOfMonthDue)) << "fetched but never set";
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  // The name holds a less-than sign, which has to come out as an entity, or the written text would
  // no longer be well-formed XML.
  EXPECT_EQ(Written(mod.Get(), "DateDrivenTermsModRq"),
            "<DateDrivenTermsModRq>\r\n<DateDrivenTermsMod>\r\n<ListID>460000-1041843669</ListID>\r\n"
            "<EditSequence>1041843669</EditSequence>\r\n<Name>End of month &lt; 25th</Name>\r\n"
            "<DiscountPct>1.5</DiscountPct>\r\n</DateDrivenTermsMod>\r\n</DateDrivenTermsModRq>\r\n");
}

TEST(TermsLimits, NamesTake31CharactersAndTheDayCountsAnyInteger) {
  auto standard = Make<CStandardTermsAdd, IStandardTermsAdd>();
  auto date_driven = Make<CDateDrivenTermsMod, IDateDrivenTermsMod>();
  // A braced list in a range loop needs elements of one type, which works because the name getters
  // of both interfaces return the same text type. One object is an Add and the other a Mod, so the
  // limit is checked across both.
  for (auto name : {Get(standard.Get(), &IStandardTermsAdd::get_Name),
                    Get(date_driven.Get(), &IDateDrivenTermsMod::get_Name)}) {
    // The length is checked when the value is set, not when the object is verified: 31 characters
    // pass and 32 give KV_E_TOO_LONG at once.
    EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(31, u'n'))), S_OK);
    EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(32, u'n'))), KV_E_TOO_LONG);
  }
  // EditSequence has a smaller limit than the name: 16 characters pass and 17 are refused.
  auto sequence = Get(date_driven.Get(), &IDateDrivenTermsMod::get_EditSequence);
  EXPECT_EQ(sequence->SetValue(kvcom::Bstr(std::u16string(16, u'1'))), S_OK);
  EXPECT_EQ(sequence->SetValue(kvcom::Bstr(std::u16string(17, u'1'))), KV_E_TOO_LONG);

  auto date_add = Make<CDateDrivenTermsAdd, IDateDrivenTermsAdd>();
  for (auto day : {Get(standard.Get(), &IStandardTermsAdd::get_StdDueDays),
                   Get(standard.Get(), &IStandardTermsAdd::get_StdDiscountDays),
                   Get(date_add.Get(), &IDateDrivenTermsAdd::get_DayOfMonthDue),
                   Get(date_add.Get(), &IDateDrivenTermsAdd::get_DueNextMonthDays),
                   Get(date_add.Get(), &IDateDrivenTermsAdd::get_DiscountDayOfMonth),
                   Get(date_driven.Get(), &IDateDrivenTermsMod::get_DayOfMonthDue)}) {
    // The extremes of the type, a negative number and 32, which no month has, are all stored and
    // read back unchanged. The fields called days therefore do no calendar check, and neither does
    // DayOfMonthDue.
    for (LONG number : {LONG{INT_MIN}, LONG{-1}, LONG{32}, LONG{INT_MAX}}) {
      EXPECT_EQ(day->SetValue(number), S_OK) << number;
      EXPECT_EQ(IntOf(day.Get()), number);
    }
    // A field without an upper bound answers with success and an empty string, so a caller has to
    // test the text and not the return code.
    kvcom::Bstr max;
    ASSERT_EQ(day->GetMaxValue(max.Out()), S_OK);
    EXPECT_EQ(max.Utf8(), "") << "no maximum";
  }
}

// ---- the three queries ---------------------------------------------------------------------------

// Each query's object, its request element, and its choice.
struct QueryCase {
  const char* request;
  // A factory and not an object, because the table is shared by several tests and each pass needs
  // a query that nothing has been set on.
  std::function<ComPtr<IKVBase>()> make;
  std::function<ComPtr<IORListQuery>(IKVBase*)> choice;
};

// Hides the concrete class and interface behind two functions, so that loops can treat the three
// query types alike. The lambdas capture nothing; they use only the template arguments and the
// version constant.
template <class C, class I>
QueryCase Query(const char* request) {
  return {request, [] { return ComPtr<IKVBase>(Make<C, I>(true, &kV11).Get()); },
          [](IKVBase* query) {
            ComPtr<I> typed;
            // The factory gave out the base interface, so the typed one has to be asked for again
            // before its getter can be named. The reference that QueryInterface adds is owned by
            // typed and released on return.
            EXPECT_EQ(query->QueryInterface(kvcom::IidOf<I>(), reinterpret_cast<void**>(typed.GetAddressOf())), S_OK);
            return Get(typed.Get(), &I::get_ORListQuery);
          }};
}

// Built during static initialisation, but this stores only names and functions; the query objects
// themselves are first made when a test calls make.
const QueryCase kQueries[] = {
    Query<CStandardTermsQuery, IStandardTermsQuery>("StandardTermsQueryRq"),
    Query<CDateDrivenTermsQuery, IDateDrivenTermsQuery>("DateDrivenTermsQueryRq"),
    Query<CTermsQuery, ITermsQuery>("TermsQueryRq"),
};

TEST(TermsQueries, NothingSetWritesNothingAndIsValid) {
  for (const auto& c : kQueries) {
    SCOPED_TRACE(c.request);
    auto query = c.make();
    // An empty query still writes its opening and closing tags, because a request without any
    // filter is a complete request.
    EXPECT_EQ(Written(query.Get(), c.request), std::string("<") + c.request + ">\r\n</" + c.request + ">\r\n");
    const Verdict v = VerifyOf(query.Get());
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.text, "");
  }
}

TEST(TermsQueries, TheChoicesContentStandsDirectlyInTheRequest) {
  for (const auto& c : kQueries) {
    SCOPED_TRACE(c.request);
    auto query = c.make();
    auto choice = c.choice(query.Get());
    // Fetching the filter creates it and makes it the current alternative. Neither the choice nor
    // the filter adds a tag of its own, so MaxReturned and ActiveStatus follow the request tag
    // directly.
    auto filter = Get(choice.Get(), &IORListQuery::get_ListFilter);
    ASSERT_EQ(Get(filter.Get(), &IListFilter::get_MaxReturned)->SetValue(2), S_OK);
    ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asInactiveOnly), S_OK);
    EXPECT_TRUE(VerifyOf(query.Get()).ok);
    EXPECT_EQ(Written(query.Get(), c.request), std::string("<") + c.request +
                                                   ">\r\n<MaxReturned>2</MaxReturned>\r\n"
                                                   "<ActiveStatus>InactiveOnly</ActiveStatus>\r\n</" +
                                                   c.request + ">\r\n");
    // A list of identifiers as well: two alternatives hold data.
    ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_ListIDList)->Add(kvcom::Bstr(u"410000-1041843664")), S_OK);
    // Fetching the identifier list made it after the filter, so the choice now names the list. The
    // filter is not dropped and keeps its two values.
    ENORListQuery which = orlqNA;
    ASSERT_EQ(choice->get_ortype(&which), S_OK);
    EXPECT_EQ(which, orlqListID) << "the alternative created last";
    // Verification looks at what the alternatives hold, not at the one the choice names: with both
    // filled it fails, although get_ortype gives a single clear answer. The message is framed by
    // the name of the choice and an End line.
    const Verdict v = VerifyOf(query.Get());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "ORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\n");
  }
}

// ---- the records and their own lists --------------------------------------------------------------

ComPtr<IKVBase> Detail(const char* response, bool expect_list) {
  // Makes the object that the registry assigns to a response element, so that the tests below can
  // feed it by hand without parsing a document.
  return RegistryDetail(response, expect_list, &kV11);
}

TEST(TermsResponses, EachResponseGetsItsDetailClass) {
  // Add and Mod answers share the single record class of their kind, while query answers get a
  // list. The combined query gets a list class of its own and not one of the two single-kind
  // lists.
  const struct {
    const char* response;
    bool list;
    const char* type;
    SHORT value;
  } cases[] = {
      {"StandardTermsAddRs", false, "StandardTermsRet", 218},
      {"StandardTermsModRs", false, "StandardTermsRet", 218},
      {"StandardTermsQueryRs", true, "StandardTermsRetList", 413},
      {"DateDrivenTermsAddRs", false, "DateDrivenTermsRet", 324},
      {"DateDrivenTermsModRs", false, "DateDrivenTermsRet", 324},
      {"DateDrivenTermsQueryRs", true, "DateDrivenTermsRetList", 454},
      {"TermsQueryRs", true, "ORTermsRetList", 420},
  };
  for (const auto& c : cases) {
    auto detail = Detail(c.response, c.list);
    ASSERT_TRUE(detail) << c.response;
    EXPECT_EQ(TypeOfObject(detail.Get()).name, c.type) << c.response;
    EXPECT_EQ(TypeOfObject(detail.Get()).value, c.value) << c.response;
  }
}

TEST(StandardTermsRet, FilledThroughItsHandlers) {
  auto detail = Detail("StandardTermsQueryRs", true);
  // The list appends a new record and returns that record's reader. The elements that follow go to
  // the record and not to the list, and the pointer is used without being released here.
  SAXParseable* reader = Reader(detail.Get())->HandleAggregate(Tag("StandardTermsRet"));
  ASSERT_NE(reader, nullptr);
  Element(reader, "ListID", "420000-1041843665");
  Element(reader, "Name", "2% 10 Net 30");
  Element(reader, "IsActive", "true");
  Element(reader, "StdDueDays", "30");
  Element(reader, "StdDiscountDays", "10");
  Element(reader, "DiscountPct", "2.0");
  ComPtr<IStandardTermsRetList> list;
  ASSERT_EQ(detail.As(&list), S_OK);
  ComPtr<IStandardTermsRet> record;
  // The record can already be fetched at index 0; no closing call is needed after the last
  // element.
  ASSERT_EQ(list->GetAt(0, record.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(record.Get(), &IStandardTermsRet::get_Name).Get()), "2% 10 Net 30");
  EXPECT_EQ(IntOf(Get(record.Get(), &IStandardTermsRet::get_StdDueDays).Get()), 30);
  EXPECT_EQ(IntOf(Get(record.Get(), &IStandardTermsRet::get_StdDiscountDays).Get()), 10);
  double pct = 0;
  ASSERT_EQ(Get(record.Get(), &IStandardTermsRet::get_DiscountPct)->GetValue(&pct), S_OK);
  EXPECT_DOUBLE_EQ(pct, 2.0);
  // TimeCreated was never read. On a record from a response the getter then gives null instead of
  // creating an empty child as a writable object would.
  EXPECT_FALSE(Get(record.Get(), &IStandardTermsRet::get_TimeCreated));
  // The record has no aggregate children and none of the other kind's values.
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("ParentRef")); }), UnexpectedAggregate("StandardTermsRet", "ParentRef"));
  EXPECT_EQ(Thrown([&] { Element(reader, "DayOfMonthDue", "15"); }),
            UnexpectedElement("StandardTermsRet", "DayOfMonthDue", "15"));
}

TEST(DateDrivenTermsRet, FilledThroughItsHandlers) {
  auto detail = Detail("DateDrivenTermsAddRs", false);
  // An Add answer holds one record, so the detail itself is the reader and the elements go
  // straight to it, without the HandleAggregate step that a list needs.
  SAXParseable* reader = Reader(detail.Get());
  Element(reader, "Name", "End of month < 25th");
  Element(reader, "DayOfMonthDue", "31");
  // A negative count is taken over as it stands and comes back as -6; reading applies no range
  // check to it.
  Element(reader, "DueNextMonthDays", "-6");
  ComPtr<IDateDrivenTermsRet> record;
  ASSERT_EQ(detail.As(&record), S_OK);
  EXPECT_EQ(TextOf(Get(record.Get(), &IDateDrivenTermsRet::get_Name).Get()), "End of month < 25th");
  EXPECT_EQ(IntOf(Get(record.Get(), &IDateDrivenTermsRet::get_DayOfMonthDue).Get()), 31);
  EXPECT_EQ(IntOf(Get(record.Get(), &IDateDrivenTermsRet::get_DueNextMonthDays).Get()), -6);
  EXPECT_FALSE(Get(record.Get(), &IDateDrivenTermsRet::get_DiscountDayOfMonth));
  EXPECT_EQ(Thrown([&] { Element(reader, "StdDueDays", "30"); }), UnexpectedElement("DateDrivenTermsRet", "StdDueDays", "30"));
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("StandardTermsRet")); }),
            UnexpectedAggregate("DateDrivenTermsRet", "StandardTermsRet"));
}

TEST(TermsRetLists, SimpleElementsAreNoRecords) {
  for (const char* list : {"StandardTermsRetList", "DateDrivenTermsRetList"}) {
    // The first letter selects the response: S for the standard list and otherwise the date driven
    // one. The detail is made anew for each list.
    auto detail = Detail(list[0] == 'S' ? "StandardTermsQueryRs" : "DateDrivenTermsQueryRs", true);
    // The message starts with the class name, so for the first list the prefix begins with
    // CStandardTermsRetList::HandleElement. The tag's number is looked up at run time, which keeps
    // the test independent of how tags are numbered.
    const std::string prefix = std::string("C") + list + "::HandleElement unexpected tag = " + std::to_string(Tag("Name"));
    EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "Net 30"); }), prefix + " with value Net 30.");
    // A null value is allowed here and must not be dereferenced: the message then carries a fixed
    // text in place of the value.
    EXPECT_EQ(Thrown([&] { Reader(detail.Get())->HandleElement(Tag("Name"), nullptr); }),
              prefix + " with value Unknown value.");
  }
}

// ---- the terms query's list of OR records ----------------------------------------------------------

struct ORTermsRetListFixture : testing::Test {
  // The detail already exists at this point, since member initialisers run before SetUp. A failure
  // here skips the test body, so the tests can use list without checking it.
  void SetUp() override { ASSERT_EQ(detail.As(&list), S_OK); }

  // Reads one record element of the given kind with its name.
  void Read(const char* kind, const char* name) {
    // One call does two steps: the list appends an OR record, and that record makes the
    // alternative matching the tag. The returned reader belongs to the inner record, so the name
    // lands in the StandardTermsRet or DateDrivenTermsRet itself.
    SAXParseable* record = Reader(detail.Get())->HandleAggregate(Tag(kind));
    ASSERT_NE(record, nullptr) << kind;
    Element(record, "Name", name);
  }
  LONG Count() {
    // Starts at -1 so that a call that fails cannot be mistaken for an empty list.
    LONG count = -1;
    EXPECT_EQ(list->Count(&count), S_OK);
    return count;
  }
  ComPtr<IORTermsRet> At(LONG index) {
    ComPtr<IORTermsRet> record;
    EXPECT_EQ(list->GetAt(index, record.GetAddressOf()), S_OK);
    return record;
  }

  // The framework builds a new fixture for each test, so each one starts with an empty list.
  ComPtr<IKVBase> detail = Detail("TermsQueryRs", true);
  ComPtr<IORTermsRetList> list;
};

TEST_F(ORTermsRetListFixture, OneORRecordPerRecordElementOfEitherKind) {
  // The kinds are deliberately mixed. The list has to keep the order of reading, with the date
  // driven record first, and must not group the records by kind.
  Read("DateDrivenTermsRet", "15th of the month");
  Read("StandardTermsRet", "Net 30");
  Read("StandardTermsRet", "Due on receipt");
  ASSERT_EQ(Count(), 3);

  const struct {
    ENORTermsRet ortype;
    const char* name;
  } expected[] = {{ortrDateDrivenTermsRet, "15th of the month"},
                  {ortrStandardTermsRet, "Net 30"},
                  {ortrStandardTermsRet, "Due on receipt"}};
  for (LONG i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto record = At(i);
    ENORTermsRet which = ortrNA;
    ASSERT_EQ(record->get_ortype(&which), S_OK);
    EXPECT_EQ(which, expected[i].ortype);
    // Only the alternative the element chose holds a record; the other is null, with success.
    auto standard = Get(record.Get(), &IORTermsRet::get_StandardTermsRet);
    auto date_driven = Get(record.Get(), &IORTermsRet::get_DateDrivenTermsRet);
    if (which == ortrStandardTermsRet) {
      ASSERT_TRUE(standard);
      EXPECT_FALSE(date_driven);
      EXPECT_EQ(TextOf(Get(standard.Get(), &IStandardTermsRet::get_Name).Get()), expected[i].name);
    } else {
      ASSERT_TRUE(date_driven);
      EXPECT_FALSE(standard);
      EXPECT_EQ(TextOf(Get(date_driven.Get(), &IDateDrivenTermsRet::get_Name).Get()), expected[i].name);
    }
    EXPECT_EQ(TypeOfObject(record.Get()).name, "ORTermsRet");
    EXPECT_EQ(TypeOfObject(record.Get()).value, 119);
  }

  // The response's list is read-only: Append adds nothing.
  IORTermsRet* added = reinterpret_cast<IORTermsRet*>(this);
  // The pointer starts as a non-null dummy that is never dereferenced. Append has to overwrite it
  // with null, because it returns S_OK and the null is the caller's only sign that nothing was
  // added.
  EXPECT_EQ(list->Append(&added), S_OK);
  EXPECT_EQ(added, nullptr);
  EXPECT_EQ(Count(), 3);
}

TEST_F(ORTermsRetListFixture, ARecordOfAnotherKindFailsAndStaysAppendedEmpty) {
  Read("StandardTermsRet", "Net 30");
  EXPECT_EQ(Thrown([&] { Reader(detail.Get())->HandleAggregate(Tag("CustomerRet")); }),
            UnexpectedAggregate("ORTermsRet", "CustomerRet"));
  // The OR record is appended before the tag is offered to it, so the exception leaves it in the
  // list: one good record and one empty one make 2.
  ASSERT_EQ(Count(), 2);
  auto failed = At(1);
  // Preset to a real kind, so the ortrNA expected below has to be written by the call and cannot
  // be left over from the initial value.
  ENORTermsRet which = ortrStandardTermsRet;
  ASSERT_EQ(failed->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortrNA);
  EXPECT_FALSE(Get(failed.Get(), &IORTermsRet::get_StandardTermsRet));
  EXPECT_FALSE(Get(failed.Get(), &IORTermsRet::get_DateDrivenTermsRet));
}

TEST_F(ORTermsRetListFixture, ASimpleElementIsRejectedByTheNewORRecord) {
  // Unlike the single-kind lists, this list does not refuse a simple element itself. It appends an
  // OR record first and passes the element on, so the message names ORTermsRet and the count is 1
  // afterwards.
  EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "Net 30"); }),
            UnexpectedElement("ORTermsRet", "Name", "Net 30"));
  EXPECT_EQ(Count(), 1);
}

TEST(ORTermsRet, AWritableChoiceNamesTheAlternativeMadeLast) {
  auto choice = Make<CORTermsRet, IORTermsRet>(true, &kV11);
  ENORTermsRet which = ortrStandardTermsRet;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortrNA);
  // The getter call itself is the action under test: fetching an alternative creates it and
  // changes what get_ortype reports. The second fetch further down moves the answer on to the
  // other kind.
  ASSERT_TRUE(Get(choice.Get(), &IORTermsRet::get_DateDrivenTermsRet));
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortrDateDrivenTermsRet);
  ASSERT_TRUE(Get(choice.Get(), &IORTermsRet::get_StandardTermsRet));
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortrStandardTermsRet);
  // A read-only one outside reading makes nothing.
  auto read_only = Make<CORTermsRet, IORTermsRet>(false, &kV11);
  // The getter must give null and leave the choice undecided. The variable still holds the
  // standard kind from the check before, so ortrNA has to come from this object.
  EXPECT_FALSE(Get(read_only.Get(), &IORTermsRet::get_StandardTermsRet));
  ASSERT_EQ(read_only->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortrNA);
}

// ---- through documents and the stand-in -----------------------------------------------------------

ComPtr<IMsgSetRequest> NewSet(IKVSessionManager* manager, SHORT minor) {
  ComPtr<IMsgSetRequest> set;
  EXPECT_EQ(manager->CreateMsgSetRequest(1, minor, set.GetAddressOf()), S_OK);
  ComPtr<IAttributesRqSet> attributes;
  EXPECT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  // This setting shows up in the written document as the onError attribute with the value
  // continueOnError.
  EXPECT_EQ(attributes->put_OnError(roeContinue), S_OK);
  return set;
}

std::string Document(IMsgSetRequest* set) {
  kvcom::Bstr text;
  EXPECT_EQ(set->ToXMLString(text.Out()), S_OK);
  return text.Utf8();
}

// S_OK only says that the verification ran; whether the set is valid comes back in the separate
// flag, and the text explains a false one.
Verdict VerifySet(IMsgSetRequest* set) {
  kvcom::Bstr text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(set->Verify(text.Out(), &ok), S_OK);
  return {ok == VARIANT_TRUE, text.Utf8()};
}

// The index-th response of a set, with its status code.
ComPtr<IKVBase> DetailOf(IMsgSetResponse* set, LONG index, LONG* status = nullptr) {
  ComPtr<IResponseList> responses;
  EXPECT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ComPtr<IResponse> response;
  // Without a response at this index the result is null, no failure is recorded and status keeps
  // its old value. Callers therefore start status at -1 and check it. A response without records
  // also gives null, but with its status filled in.
  if (!responses || FAILED(responses->GetAt(index, response.GetAddressOf()))) return {};
  if (status) response->get_StatusCode(status);
  ComPtr<IKVBase> detail;
  EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  return detail;
}

// The elements of a typed list detail.
template <class List, class Element>
std::vector<ComPtr<Element>> Elements(IKVBase* detail) {
  std::vector<ComPtr<Element>> out;
  ComPtr<List> list;
  // A null detail or one of another list type gives an empty vector without a recorded failure, so
  // callers must check the size or the contents.
  if (!detail || FAILED(detail->QueryInterface(kvcom::IidOf<List>(), reinterpret_cast<void**>(list.GetAddressOf()))))
    return out;
  LONG count = 0;
  list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Element> e;
    EXPECT_EQ(list->GetAt(i, e.GetAddressOf()), S_OK);
    // The copy holds its own reference, so the elements stay usable after the list and the detail
    // have been released.
    out.push_back(e);
  }
  return out;
}

// "S:<name>" or "D:<name>" per OR record: its kind and the name of the record it holds.
std::vector<std::string> Describe(IKVBase* detail) {
  std::vector<std::string> out;
  for (const auto& record : Elements<IORTermsRetList, IORTermsRet>(detail)) {
    // A record with neither alternative becomes a question mark below instead of being skipped, so
    // an empty OR record shows up in the comparison and the positions stay right.
    ENORTermsRet which = ortrNA;
    EXPECT_EQ(record->get_ortype(&which), S_OK);
    if (which == ortrStandardTermsRet) {
      out.push_back("S:" + TextOf(Get(Get(record.Get(), &IORTermsRet::get_StandardTermsRet).Get(),
                                      &IStandardTermsRet::get_Name).Get()));
    } else if (which == ortrDateDrivenTermsRet) {
      out.push_back("D:" + TextOf(Get(Get(record.Get(), &IORTermsRet::get_DateDrivenTermsRet).Get(),
                                      &IDateDrivenTermsRet::get_Name).Get()));
    } else {
      out.push_back("?");
    }
  }
  return out;
}

TEST(TermsDocuments, ARequestOfEachKindWrittenAndVerified) {
  auto manager = NewManager();
  // This set is made for minor version 0, unlike the objects above, and the number appears as 1.0
  // in the expected document type line.
  auto set = NewSet(manager.Get(), 0);
  ComPtr<IStandardTermsAdd> add;
  ASSERT_EQ(set->AppendStandardTermsAddRq(add.GetAddressOf()), S_OK);
  SetText(Get(add.Get(), &IStandardTermsAdd::get_Name).Get(), u"Net 15");
  SetInt(Get(add.Get(), &IStandardTermsAdd::get_StdDueDays).Get(), 15);
  ComPtr<IDateDrivenTermsMod> mod;
  ASSERT_EQ(set->AppendDateDrivenTermsModRq(mod.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(mod.Get(), &IDateDrivenTermsMod::get_ListID)->SetValue(kvcom::Bstr(u"450000-1041843668")), S_OK);
  SetText(Get(mod.Get(), &IDateDrivenTermsMod::get_EditSequence).Get(), u"1041843668");
  SetInt(Get(mod.Get(), &IDateDrivenTermsMod::get_DayOfMonthDue).Get(), 20);
  ComPtr<ITermsQuery> query;
  ASSERT_EQ(set->AppendTermsQueryRq(query.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(query.Get(), &ITermsQuery::get_ORListQuery).Get(), &IORListQuery::get_FullNameList)
                ->Add(kvcom::Bstr(u"Caf\u00e9 & terms")),
            S_OK);
  // Request numbers start at 0 and follow the order of the Append calls. The accented letter is
  // written as a numeric reference and the ampersand as an entity, so the expected text is plain
  // ASCII.
  EXPECT_EQ(Document(set.Get()),
            "<?xml version=\"1.0\" ?>\r\n"
            "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n"
            "<KVXML>\r\n"
            "<KVXMLMsgsRq onError = \"continueOnError\">\r\n"
            "<StandardTermsAddRq requestID = \"0\">\r\n"
            "<StandardTermsAdd>\r\n<Name>Net 15</Name>\r\n<StdDueDays>15</StdDueDays>\r\n</StandardTermsAdd>\r\n"
            "</StandardTermsAddRq>\r\n"
            "<DateDrivenTermsModRq requestID = \"1\">\r\n"
            "<DateDrivenTermsMod>\r\n<ListID>450000-1041843668</ListID>\r\n<EditSequence>1041843668</EditSequence>\r\n"
            "<DayOfMonthDue>20</DayOfMonthDue>\r\n</DateDrivenTermsMod>\r\n"
            "</DateDrivenTermsModRq>\r\n"
            "<TermsQueryRq requestID = \"2\">\r\n"
            "<FullName>Caf&#233; &amp; terms</FullName>\r\n"
            "</TermsQueryRq>\r\n"
            "</KVXMLMsgsRq>\r\n"
            "</KVXML>\r\n");
  Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;

  // Appending after the document was written and verified is allowed; the new request becomes the
  // fourth, with index 3.
  ComPtr<IDateDrivenTermsAdd> incomplete;
  ASSERT_EQ(set->AppendDateDrivenTermsAddRq(incomplete.GetAddressOf()), S_OK);
  SetText(Get(incomplete.Get(), &IDateDrivenTermsAdd::get_Name).Get(), u"10th");
  v = VerifySet(set.Get());
  EXPECT_FALSE(v.ok);
  // Only the failing request is reported, the three valid ones leave no trace. The set adds what a
  // single object's verification does not: the request's index and name, and a frame around the
  // aggregate's messages.
  EXPECT_EQ(v.text, "Request[3]: DateDrivenTermsAddRq\r\nDateDrivenTermsAdd\r\n"
                    "DayOfMonthDue: required field is missing\r\nEnd of DateDrivenTermsAdd\r\n");
}

TEST(TermsDocuments, ATermsAnswerGivesORRecordsOfBothKinds) {
  // Three answers: one with records of both kinds, one that is an empty element with status 1, and
  // a modification with a single record. The last carries no severity or message, which the reader
  // accepts.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<TermsQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<DateDrivenTermsRet>\r\n<ListID>450000-1041843668</ListID>\r\n<Name>15th of the month</Name>\r\n"
      u"<DayOfMonthDue>15</DayOfMonthDue>\r\n</DateDrivenTermsRet>\r\n"
      u"<StandardTermsRet>\r\n<Name>Net 30</Name>\r\n<StdDueDays>30</StdDueDays>\r\n</StandardTermsRet>\r\n"
      u"<StandardTermsRet>\r\n<Name>2% 10 Net 30</Name>\r\n<DiscountPct>2.0</DiscountPct>\r\n</StandardTermsRet>\r\n"
      u"</TermsQueryRs>\r\n"
      u"<TermsQueryRs requestID=\"1\" statusCode=\"1\" statusSeverity=\"Info\" statusMessage=\"none\"/>\r\n"
      u"<StandardTermsModRs requestID=\"2\" statusCode=\"0\">\r\n"
      u"<StandardTermsRet>\r\n<Name>Net 45</Name>\r\n<StdDueDays>45</StdDueDays>\r\n</StandardTermsRet>\r\n"
      u"</StandardTermsModRs>\r\n"
      u"</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  // The manager is a temporary that is released after this statement, so the response set has to
  // live on without it. The error description is fetched only if the assertion fails, since the
  // streamed part is not evaluated otherwise.
  ASSERT_EQ(NewManager()->ToMsgSetResponse(document, 1, 1, set.GetAddressOf()), S_OK)
      << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();

  auto terms = DetailOf(set.Get(), 0);
  EXPECT_EQ(Describe(terms.Get()), (std::vector<std::string>{"D:15th of the month", "S:Net 30", "S:2% 10 Net 30"}));
  const auto records = Elements<IORTermsRetList, IORTermsRet>(terms.Get());
  // An ASSERT, because the lines below index into the vector and would read past its end if
  // records were missing.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(IntOf(Get(Get(records[0].Get(), &IORTermsRet::get_DateDrivenTermsRet).Get(),
                      &IDateDrivenTermsRet::get_DayOfMonthDue).Get()),
            15);
  EXPECT_FALSE(Get(records[0].Get(), &IORTermsRet::get_StandardTermsRet));

  LONG status = -1;
  EXPECT_FALSE(DetailOf(set.Get(), 1, &status)) << "no records, no list";
  EXPECT_EQ(status, 1);

  auto modified = DetailOf(set.Get(), 2);
  ComPtr<IStandardTermsRet> record;
  // The modification's detail answers to the record interface directly; it is not a list with one
  // element.
  ASSERT_EQ(modified.As(&record), S_OK);
  EXPECT_EQ(TextOf(Get(record.Get(), &IStandardTermsRet::get_Name).Get()), "Net 45");
  EXPECT_EQ(IntOf(Get(record.Get(), &IStandardTermsRet::get_StdDueDays).Get()), 45);
}

TEST(TermsDocuments, ARecordOfAnotherKindFailsTheWholeResponse) {
  // The first record is complete and of a permitted kind; the second is a CustomerRet, which an OR
  // record has no alternative for.
  const kvcom::Bstr document(
      u"<KVXML><KVXMLMsgsRs><TermsQueryRs requestID=\"0\" statusCode=\"0\">"
      u"<StandardTermsRet><Name>Net 30</Name></StandardTermsRet>"
      u"<CustomerRet><Name>Kristy</Name></CustomerRet>"
      u"</TermsQueryRs></KVXMLMsgsRs></KVXML>");
  ComPtr<IMsgSetResponse> set;
  EXPECT_EQ(NewManager()->ToMsgSetResponse(document, 1, 1, set.GetAddressOf()), KV_E_PARSE);
  // The exception thrown by the OR record does not leave the parser: it becomes a return code, and
  // its text is passed on in the error description after a fixed opening.
  EXPECT_EQ(kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8(),
            "Error parsing. Message: " + UnexpectedAggregate("ORTermsRet", "CustomerRet"));
  // No partial result is handed out, although Net 30 had already been read when the error
  // occurred.
  EXPECT_EQ(set.Get(), nullptr);
}

// Adds nothing to the shared session fixture, which provides manager_ and Send; it only gives
// these tests a suite name of their own.
class TermsStandIn : public kvfc1_lists_test::StandInSession {};

TEST_F(TermsStandIn, AnswersEachQueryFromTheCompanyFile) {
  auto set = NewSet(manager_.Get(), 1);
  ComPtr<IStandardTermsQuery> standard;
  ASSERT_EQ(set->AppendStandardTermsQueryRq(standard.GetAddressOf()), S_OK);
  ComPtr<IDateDrivenTermsQuery> date_driven;
  ASSERT_EQ(set->AppendDateDrivenTermsQueryRq(date_driven.GetAddressOf()), S_OK);
  ComPtr<ITermsQuery> terms;
  ASSERT_EQ(set->AppendTermsQueryRq(terms.GetAddressOf()), S_OK);
  ComPtr<ITermsQuery> every;
  ASSERT_EQ(set->AppendTermsQueryRq(every.GetAddressOf()), S_OK);
  // Only the fourth request sets a filter. Its answer also contains Net 60, which the unfiltered
  // requests do not return, so asAll is not the same as leaving the status out.
  auto filter = Get(Get(every.Get(), &ITermsQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  auto response = Send(set.Get());
  ASSERT_TRUE(response);

  LONG status = -1;
  std::vector<std::string> names;
  // The detail is released before the loop body first runs, while the vector lives as long as the
  // loop. This works because each element in the vector holds its own reference.
  for (const auto& r : Elements<IStandardTermsRetList, IStandardTermsRet>(DetailOf(response.Get(), 0, &status).Get()))
    names.push_back(TextOf(Get(r.Get(), &IStandardTermsRet::get_Name).Get()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Net 30", "2% 10 Net 30", "Due on receipt"}));

  const auto days = Elements<IDateDrivenTermsRetList, IDateDrivenTermsRet>(DetailOf(response.Get(), 1, &status).Get());
  EXPECT_EQ(status, 0);
  // Checked with ASSERT since the lines below read the second element.
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(TextOf(Get(days[1].Get(), &IDateDrivenTermsRet::get_Name).Get()), "End of month < 25th");
  EXPECT_EQ(IntOf(Get(days[1].Get(), &IDateDrivenTermsRet::get_DayOfMonthDue).Get()), 31);
  EXPECT_EQ(IntOf(Get(days[1].Get(), &IDateDrivenTermsRet::get_DiscountDayOfMonth).Get()), 10);
  double pct = 0;
  ASSERT_EQ(Get(days[1].Get(), &IDateDrivenTermsRet::get_DiscountPct)->GetValue(&pct), S_OK);
  EXPECT_DOUBLE_EQ(pct, 1.5);

  // Both kinds in one list, standard terms first.
  EXPECT_EQ(Describe(DetailOf(response.Get(), 2, &status).Get()),
            (std::vector<std::string>{"S:Net 30", "S:2% 10 Net 30", "S:Due on receipt", "D:15th of the month",
                                      "D:End of month < 25th"}));
  EXPECT_EQ(status, 0);
  // Net 60 comes after the other standard terms and before the date driven ones, so the wider
  // filter keeps the grouping by kind.
  EXPECT_EQ(Describe(DetailOf(response.Get(), 3, &status).Get()),
            (std::vector<std::string>{"S:Net 30", "S:2% 10 Net 30", "S:Due on receipt", "S:Net 60",
                                      "D:15th of the month", "D:End of month < 25th"}));
  EXPECT_EQ(status, 0);
}

TEST_F(TermsStandIn, AQueryThatFindsNothingHasNoList) {
  auto set = NewSet(manager_.Get(), 1);
  ComPtr<ITermsQuery> terms;
  // A name that no record in the company file has. The request itself is valid, so the exchange
  // succeeds and only the response's status tells that nothing was found.
  ASSERT_EQ(set->AppendTermsQueryRq(terms.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(terms.Get(), &ITermsQuery::get_ORListQuery).Get(), &IORListQuery::get_FullNameList)
                ->Add(kvcom::Bstr(u"Net 90")),
            S_OK);
  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  LONG status = -1;
  // As with the empty element in the parsed document, the detail is null rather than a list of
  // length 0, so a caller must test it before counting. Status 1 accompanies it.
  EXPECT_FALSE(DetailOf(response.Get(), 0, &status));
  EXPECT_EQ(status, 1);
}

}  // namespace
