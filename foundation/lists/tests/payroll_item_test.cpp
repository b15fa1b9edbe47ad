// Payroll wage items: the query as it is written and verified, the record and its list as a
// response fills them, and the stand-in's answer from its company file.
#include <gtest/gtest.h>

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

// It sits at namespace scope, so the pointer given to the factories stays valid for the whole run.
// Tests that go through the session manager pass the same version as the two numbers 1, 0.
const VersionPair kV10{1, 0};

// ---- the query ----------------------------------------------------------------------------------

TEST(PayrollItemWageQuery, NothingSetWritesNothingAndIsValid) {
  auto query = Make<CPayrollItemWageQuery, IPayrollItemWageQuery>(true, &kV10);
  // Given a tag, Written adds the request element around the body, so an unused query still shows
  // an opening and a closing line. Without a tag, as further down, the same query gives an empty
  // string.
  EXPECT_EQ(Written(query.Get(), "PayrollItemWageQueryRq"), "<PayrollItemWageQueryRq>\r\n</PayrollItemWageQueryRq>\r\n");
  const Verdict v = VerifyOf(query.Get());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.text, "");
  // Fetching the choice and its filter still adds nothing to the document.
  auto choice = Get(query.Get(), &IPayrollItemWageQuery::get_ORListQuery);
  ASSERT_TRUE(Get(choice.Get(), &IORListQuery::get_ListFilter));
  // An empty body proves that neither the choice nor the filter writes an element of its own
  // merely because its getter was called.
  EXPECT_EQ(Written(query.Get()), "");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

TEST(PayrollItemWageQuery, AFullNameStandsDirectlyInTheRequest) {
  auto query = Make<CPayrollItemWageQuery, IPayrollItemWageQuery>(true, &kV10);
  auto choice = Get(query.Get(), &IPayrollItemWageQuery::get_ORListQuery);
  // Adding a name is what selects the alternative. No call sets the kind of the choice; get_ortype
  // works it out from the child that holds content.
  ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_FullNameList)->Add(kvcom::Bstr(u"Office Salary")), S_OK);
  // Starting from orlqNA means the check below passes only if get_ortype really wrote its answer.
  ENORListQuery which = orlqNA;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, orlqFullName);
  // The choice and its name list leave no element in the text: FullName stands immediately inside
  // the request.
  EXPECT_EQ(Written(query.Get(), "PayrollItemWageQueryRq"),
            "<PayrollItemWageQueryRq>\r\n<FullName>Office Salary</FullName>\r\n</PayrollItemWageQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

TEST(PayrollItemWageQuery, NamesAndAFilterTogetherFailVerification) {
  auto query = Make<CPayrollItemWageQuery, IPayrollItemWageQuery>(true, &kV10);
  auto choice = Get(query.Get(), &IPayrollItemWageQuery::get_ORListQuery);
  // Both alternatives accept their values with S_OK. The conflict is not noticed when the second
  // one is set, only when the whole query is verified.
  ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_FullNameList)->Add(kvcom::Bstr(u"Vacation")), S_OK);
  auto filter = Get(choice.Get(), &IORListQuery::get_ListFilter);
  // The filter needs a value to count as chosen. Fetching it alone keeps the query valid, as the
  // first test shows.
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  // Errors inside a nested object come framed by its name: a heading line, the message, then an
  // "End of" line, each closed by CRLF.
  EXPECT_EQ(v.text, "ORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\n");
}

// ---- the record and the list --------------------------------------------------------------------

// A query response's list, filled through the handlers as the response reader fills it.
struct PayrollItemWageList : testing::Test {
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use detail and
  // list without checking them again.
  void SetUp() override {
    IKVBase* raw = nullptr;
    bool is_list = false;
    // The response tag decides which class is created. is_list reports that a query's detail is a
    // list of records.
    ASSERT_TRUE(CreateDetailObject(Tag("PayrollItemWageQueryRs"), &raw, &is_list, &kV10));
    // The factory hands out a raw pointer. Adopting it at once gives the reference an owner, so no
    // path through the fixture needs a Release of its own.
    detail = kvcom::Adopt(raw);
    EXPECT_TRUE(is_list);
    // list is another interface of the object behind detail: records read in through detail are
    // counted and fetched through list.
    ASSERT_EQ(detail.As(&list), S_OK);
  }
  // Reads one record with the given simple children.
  void Read(std::initializer_list<std::pair<const char*, const char*>> children) {
    // Opening the aggregate on the list creates the record and already places it there, so a call
    // with no children still adds one empty record. The returned reader is a plain pointer, and
    // the list keeps the record behind it.
    SAXParseable* record = Reader(detail.Get())->HandleAggregate(Tag("PayrollItemWageRet"));
    // ASSERT_NE leaves only this function. The calling test goes on with a recorded failure.
    ASSERT_NE(record, nullptr);
    for (const auto& [name, text] : children) Element(record, name, text);
  }
  // ASSERT_EQ needs a function returning void, so this one uses EXPECT_EQ and can return an empty
  // pointer when the index is out of range. Callers here pass only indexes they have filled.
  ComPtr<IPayrollItemWageRet> At(LONG index) {
    ComPtr<IPayrollItemWageRet> record;
    EXPECT_EQ(list->GetAt(index, record.GetAddressOf()), S_OK);
    return record;
  }

  ComPtr<IKVBase> detail;
  ComPtr<IPayrollItemWageRetList> list;
};

TEST_F(PayrollItemWageList, RecordsInDocumentOrder) {
  // TimeModified is left out on purpose; its getter is checked for absence below.
  Read({{"ListID", "1A0000-1041843625"},
        {"TimeCreated", "2003-01-06T09:00:25"},
        {"EditSequence", "1041843625"},
        {"Name", "Hourly Regular Rate"},
        {"IsActive", "true"},
        {"WageType", "Hourly"}});
  // The second record has no ListID although the first has one, which shows that values do not
  // carry over from one record to the next.
  Read({{"Name", "Office Salary"}, {"IsActive", "false"}, {"WageType", "Salary"}});

  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IPayrollItemWageRet> none;
  // Indexes start at 0. With two records, 0 and 1 are valid and 2 is the first one refused.
  EXPECT_EQ(list->GetAt(2, none.GetAddressOf()), KV_E_OUT_OF_RANGE);

  auto first = At(0);
  kvcom::Bstr id;
  // The identifier has its own value type, so it is read with GetValue into a Bstr, while Name and
  // EditSequence go through TextOf.
  ASSERT_EQ(Get(first.Get(), &IPayrollItemWageRet::get_ListID)->GetValue(id.Out()), S_OK);
  EXPECT_EQ(id.Utf8(), "1A0000-1041843625");
  EXPECT_EQ(TextOf(Get(first.Get(), &IPayrollItemWageRet::get_Name).Get()), "Hourly Regular Rate");
  EXPECT_EQ(TextOf(Get(first.Get(), &IPayrollItemWageRet::get_EditSequence).Get()), "1041843625");
  // The variable starts at the value that is not expected, so a getter that returned S_OK without
  // writing would be caught.
  ENWageType wage = wtSalary;
  ASSERT_EQ(Get(first.Get(), &IPayrollItemWageRet::get_WageType)->GetValue(&wage), S_OK);
  EXPECT_EQ(wage, wtHourly);
  // For a child that was never read, the getter yields no object, which Get turns into an empty
  // pointer. Absence is thus distinct from an empty value.
  EXPECT_FALSE(Get(first.Get(), &IPayrollItemWageRet::get_TimeModified)) << "not in the response";

  auto second = At(1);
  EXPECT_EQ(TextOf(Get(second.Get(), &IPayrollItemWageRet::get_Name).Get()), "Office Salary");
  // wage still holds wtHourly from the first record, so finding wtSalary proves a fresh write
  // again.
  ASSERT_EQ(Get(second.Get(), &IPayrollItemWageRet::get_WageType)->GetValue(&wage), S_OK);
  EXPECT_EQ(wage, wtSalary);
  // This starts as true because the record says "false"; an untouched variable would fail the
  // check.
  VARIANT_BOOL active = VARIANT_TRUE;
  ASSERT_EQ(Get(second.Get(), &IPayrollItemWageRet::get_IsActive)->GetValue(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  EXPECT_FALSE(Get(second.Get(), &IPayrollItemWageRet::get_ListID));

  // The limits the record gives its strings.
  kvcom::Bstr max;
  ASSERT_EQ(Get(second.Get(), &IPayrollItemWageRet::get_Name)->GetMaxLength(max.Out()), S_OK);
  // GetMaxLength delivers the limit as text, hence the comparison with a string and not with the
  // number 31.
  EXPECT_EQ(max.Utf8(), "31");
  EXPECT_EQ(TypeOfObject(second.Get()).name, "PayrollItemWageRet");
  // The record and its list are different types, each with its own name and number. Callers can
  // tell them apart by either one.
  EXPECT_EQ(TypeOfObject(second.Get()).value, 327);
  EXPECT_EQ(TypeOfObject(list.Get()).name, "PayrollItemWageRetList");
  EXPECT_EQ(TypeOfObject(list.Get()).value, 398);
}

TEST_F(PayrollItemWageList, AnUnknownWageTypeIsKeptAsText) {
  // Reading the unknown word raises no error. It matters only later, when the value is asked for
  // as an enum.
  Read({{"WageType", "Commission"}});
  Read({});
  // The pointer from At(0) is a temporary that lives to the end of this statement, long enough for
  // the getter call. The child returned is then held by wage itself.
  auto wage = Get(At(0).Get(), &IPayrollItemWageRet::get_WageType);
  ASSERT_TRUE(wage);
  kvcom::Bstr text;
  ASSERT_EQ(wage->GetAsString(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "Commission");
  ENWageType value = wtHourly;
  // The typed read refuses the word with KV_E_ENUM_RANGE, while GetAsString above returns it
  // unchanged. Code that must cope with new wage types has to handle this result and fall back on
  // the text.
  EXPECT_EQ(wage->GetValue(&value), KV_E_ENUM_RANGE);
  // A record without WageType has none.
  IKVENWageTypeType* missing = reinterpret_cast<IKVENWageTypeType*>(&value);
  // The pointer starts out non-null and is never dereferenced. That way null afterwards can only
  // come from the getter, which reports a missing child as S_OK with null and not as an error.
  EXPECT_EQ(At(1)->get_WageType(&missing), S_OK);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(PayrollItemWageList, UndeclaredContentFailsWithTheBaseTexts) {
  // The record is opened by hand, without Read, because its reader is needed for the refused
  // children that follow.
  SAXParseable* record = Reader(detail.Get())->HandleAggregate(Tag("PayrollItemWageRet"));
  ASSERT_NE(record, nullptr);
  // The record has no aggregate children at all.
  EXPECT_EQ(Thrown([&] { record->HandleAggregate(Tag("ParentRef")); }),
            UnexpectedAggregate("PayrollItemWageRet", "ParentRef"));
  // Simple children are limited to the declared ones: the record knows Name but not FullName. The
  // message carries the record's name, the tag and the value.
  EXPECT_EQ(Thrown([&] { Element(record, "FullName", "Salary:Office"); }),
            UnexpectedElement("PayrollItemWageRet", "FullName", "Salary:Office"));
  // The list itself takes no simple children. Its message gives the tag as a number, so the
  // expected text is built from Tag("Name") and not from the word.
  EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "x"); }),
            "CPayrollItemWageRetList::HandleElement unexpected tag = " + std::to_string(Tag("Name")) + " with value x.");
  // The response's list is read-only: Append adds nothing.
  IPayrollItemWageRet* added = reinterpret_cast<IPayrollItemWageRet*>(&record);
  // Append reports success even though it adds nothing, so the result code alone does not tell a
  // caller that the record was not taken. The null in the out parameter does.
  EXPECT_EQ(list->Append(&added), S_OK);
  EXPECT_EQ(added, nullptr);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // The one record is the one opened at the start. Refusing its children did not remove it, and
  // Append did not add a second.
  EXPECT_EQ(count, 1);
}

// ---- through documents and the stand-in -----------------------------------------------------------

std::string Document(IMsgSetRequest* set) {
  kvcom::Bstr text;
  // A failure is recorded but does not stop the helper; the caller then compares whatever text
  // there is and reports the difference.
  EXPECT_EQ(set->ToXMLString(text.Out()), S_OK);
  return text.Utf8();
}

// The records of the index-th response of a set.
std::vector<ComPtr<IPayrollItemWageRet>> RecordsOf(IMsgSetResponse* set, LONG index, LONG* status = nullptr) {
  std::vector<ComPtr<IPayrollItemWageRet>> out;
  ComPtr<IResponseList> responses;
  EXPECT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ComPtr<IResponse> response;
  // With no response list or an index past its end, the result is empty and *status is left as the
  // caller set it. Callers start with -1 to make that visible.
  if (!responses || FAILED(responses->GetAt(index, response.GetAddressOf()))) return out;
  // The status is read before the detail, so it also reaches the caller for a response that
  // carries no records.
  if (status) response->get_StatusCode(status);
  ComPtr<IKVBase> detail;
  // A missing detail is not an error: the call is expected to succeed and leave the pointer null,
  // which the test after the next line handles.
  EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  ComPtr<IPayrollItemWageRetList> list;
  if (!detail || FAILED(detail.As(&list))) return out;
  LONG count = 0;
  // count starts at 0, so if Count fails the loop does not run and the result is empty.
  list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IPayrollItemWageRet> record;
    EXPECT_EQ(list->GetAt(i, record.GetAddressOf()), S_OK);
    // The copy in the vector holds its own reference, so the records outlive the list and response
    // pointers that end with this function.
    out.push_back(record);
  }
  return out;
}

std::string NameOf(IPayrollItemWageRet* record) { return TextOf(Get(record, &IPayrollItemWageRet::get_Name).Get()); }

ENWageType WageOf(IPayrollItemWageRet* record) {
  // -1 comes back when the record has no WageType, so a missing wage type does not look like one
  // of the expected values.
  ENWageType wage = static_cast<ENWageType>(-1);
  auto value = Get(record, &IPayrollItemWageRet::get_WageType);
  if (value) {
    EXPECT_EQ(value->GetValue(&wage), S_OK);
  }
  return wage;
}

TEST(PayrollItemWageDocuments, TheRequestIsAcceptedAtVersion10) {
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(NewManager()->CreateMsgSetRequest(1, 0, set.GetAddressOf()), S_OK);
  // The error policy belongs to the set and not to a single query. It appears as the onError
  // attribute on the element around the requests.
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ASSERT_EQ(attributes->put_OnError(roeStop), S_OK);
  ComPtr<IPayrollItemWageQuery> query;
  // The query is already part of the set when it is handed back. It is filled afterwards, and its
  // identifier still shows up in the document.
  ASSERT_EQ(set->AppendPayrollItemWageQueryRq(query.GetAddressOf()), S_OK);
  auto choice = Get(query.Get(), &IPayrollItemWageQuery::get_ORListQuery);
  ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_ListIDList)->Add(kvcom::Bstr(u"1E0000-1041843629")), S_OK);
  // 37 characters are one step too many for the caller to get away with, and the refused value
  // leaves no trace: the document below holds only the first ListID.
  EXPECT_EQ(Get(choice.Get(), &IORListQuery::get_ListIDList)->Add(kvcom::Bstr(std::u16string(37, u'1'))),
            KV_E_TOO_LONG);
  // The full text is compared, including the blanks around the equals signs, the CRLF line ends
  // and the version in the DOCTYPE. The first query of the set gets requestID 0.
  EXPECT_EQ(Document(set.Get()),
            "<?xml version=\"1.0\" ?>\r\n"
            "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n"
            "<KVXML>\r\n"
            "<KVXMLMsgsRq onError = \"stopOnError\">\r\n"
            "<PayrollItemWageQueryRq requestID = \"0\">\r\n"
            "<ListID>1E0000-1041843629</ListID>\r\n"
            "</PayrollItemWageQueryRq>\r\n"
            "</KVXMLMsgsRq>\r\n"
            "</KVXML>\r\n");
  kvcom::Bstr text;
  // Verify returns S_OK for having run; the verdict itself is in ok. It starts as false so that an
  // unwritten verdict fails the test.
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(set->Verify(text.Out(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << text.Utf8();
}

TEST(PayrollItemWageDocuments, AResponseDocumentGivesTypedRecords) {
  // The text covers forms that requests here do not write: attributes without blanks around the
  // equals sign, a numeric character reference and a response closed in its own tag.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<PayrollItemWageQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<PayrollItemWageRet>\r\n<ListID>1A0000-1041843625</ListID>\r\n<Name>Hourly Regular Rate</Name>\r\n"
      u"<WageType>Hourly</WageType>\r\n</PayrollItemWageRet>\r\n"
      u"<PayrollItemWageRet>\r\n<ListID>1E0000-1041843629</ListID>\r\n<Name>Caf&#233; Salary</Name>\r\n"
      u"<WageType>Salary</WageType>\r\n</PayrollItemWageRet>\r\n"
      u"</PayrollItemWageQueryRs>\r\n"
      u"<PayrollItemWageQueryRs requestID=\"1\" statusCode=\"1\" statusSeverity=\"Info\" statusMessage=\"none\"/>\r\n"
      u"</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  // On failure the error description is streamed into the message, since the result code alone
  // would not name the offending element.
  ASSERT_EQ(NewManager()->ToMsgSetResponse(document, 1, 0, set.GetAddressOf()), S_OK)
      << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  const auto records = RecordsOf(set.Get(), 0);
  // This is an ASSERT because the lines below index records[0] and records[1] directly.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(NameOf(records[0].Get()), "Hourly Regular Rate");
  EXPECT_EQ(WageOf(records[0].Get()), wtHourly);
  // The reference &#233; is U+00E9, which takes the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(NameOf(records[1].Get()), "Caf\xC3\xA9 Salary");
  EXPECT_EQ(WageOf(records[1].Get()), wtSalary);
  // A response without records has no detail.
  LONG status = -1;
  // Status 1 does not make the read fail. The response is present with its status, and only its
  // records are missing.
  EXPECT_TRUE(RecordsOf(set.Get(), 1, &status).empty());
  EXPECT_EQ(status, 1);
}

TEST(PayrollItemWageDocuments, AnAggregateInsideARecordFailsTheWholeResponse) {
  // Name is a declared child and comes first, so the record has been partly filled when ParentRef
  // stops the reading.
  const kvcom::Bstr document(
      u"<KVXML><KVXMLMsgsRs><PayrollItemWageQueryRs requestID=\"0\" statusCode=\"0\">"
      u"<PayrollItemWageRet><Name>Vacation</Name><ParentRef><FullName>x</FullName></ParentRef></PayrollItemWageRet>"
      u"</PayrollItemWageQueryRs></KVXMLMsgsRs></KVXML>");
  ComPtr<IMsgSetResponse> set;
  EXPECT_EQ(NewManager()->ToMsgSetResponse(document, 1, 0, set.GetAddressOf()), KV_E_PARSE);
  // The reader puts its own prefix before the record's text, so the message still names the record
  // and the refused element.
  EXPECT_EQ(kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8(),
            "Error parsing. Message: " + UnexpectedAggregate("PayrollItemWageRet", "ParentRef"));
  // No half-read set is handed out: a caller gets either the complete response or none.
  EXPECT_EQ(set.Get(), nullptr);
}

// GoogleTest names a suite after its fixture class, so this empty subclass gives the tests here a
// suite of their own while manager_ comes from the base.
class PayrollItemWageStandIn : public kvfc1_lists_test::StandInSession {};

TEST_F(PayrollItemWageStandIn, AnswersFromTheCompanyFile) {
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(manager_->CreateMsgSetRequest(1, 0, set.GetAddressOf()), S_OK);
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ASSERT_EQ(attributes->put_OnError(roeContinue), S_OK);
  // One query stays without conditions and the other is limited to a name. Sending them together
  // shows that each answer belongs to its own query.
  ComPtr<IPayrollItemWageQuery> all, salary;
  ASSERT_EQ(set->AppendPayrollItemWageQueryRq(all.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendPayrollItemWageQueryRq(salary.GetAddressOf()), S_OK);
  auto choice = Get(salary.Get(), &IPayrollItemWageQuery::get_ORListQuery);
  ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_FullNameList)->Add(kvcom::Bstr(u"office salary")), S_OK);

  ComPtr<IMsgSetResponse> response;
  ASSERT_EQ(manager_->DoRequests(set.Get(), response.GetAddressOf()), S_OK)
      << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  LONG status = -1;
  // Responses follow the order in which the queries were appended, so index 0 answers the open
  // query and index 1 the one with the name.
  const auto records = RecordsOf(response.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(NameOf(r.Get()));
  // The order is part of the check and is not alphabetical: Vacation comes before Holiday. Sorting
  // the answer would break this comparison.
  EXPECT_EQ(names, (std::vector<std::string>{"Hourly Regular Rate", "Overtime Hourly Rate", "Vacation", "Holiday",
                                             "Office Salary"}));
  const auto found = RecordsOf(response.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  // Exactly one record is required before found[0] is used; five would mean that the name had been
  // ignored.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(NameOf(found[0].Get()), "Office Salary");
  EXPECT_EQ(WageOf(found[0].Get()), wtSalary);
  kvcom::Bstr id;
  ASSERT_EQ(Get(found[0].Get(), &IPayrollItemWageRet::get_ListID)->GetValue(id.Out()), S_OK);
  EXPECT_EQ(id.Utf8(), "1E0000-1041843629");
}

}  // namespace
