// The entity query: its request, and its answer as a list of OR records that each hold a
// customer, employee, other-name or vendor record; records of any other kind fail the read.
// Beyond the objects: whole answer documents, and the request-processor stand-in answering the
// entity query and the other-name, sales-rep, sales-tax-code, to-do and vendor queries from its
// company file through the session manager.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

#include "com/errorinfo.h"
#include "responses.h"
#include "kvxmlrp_testing/standin.h"
#include "session_manager.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Follows entity records from single reader calls up to complete sessions. The fixture feeds
// aggregates into a registry-made list, where each one first appends an OR record and is then
// passed to it, so the outcome shows in the list's count, in ortype and in which getters give a
// record. The document tests send whole XML text through ReadResponse and walk from response set
// to detail. The last test sends six queries in one message set and matches answers to requests by
// position, so the order of the appends fixes the indexes used later.
const VersionPair kV10{1, 0};

TEST(EntityQuery, NothingSetWritesNothingAndAFilterStandsInTheRequest) {
  auto query = Make<CEntityQuery, IEntityQuery>(true, &kV10);
  // The outer element comes from the name given here. The query adds nothing of its own, and an
  // empty one is still valid.
  EXPECT_EQ(Written(query.Get(), "EntityQueryRq"), "<EntityQueryRq>\r\n</EntityQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  auto choice = Get(query.Get(), &IEntityQuery::get_ORListQuery);
  auto filter = Get(choice.Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asInactiveOnly), S_OK);
  // The value counts days from 30 December 1899: 37622 is 1 January 2003, and nine more days give
  // the tenth. There is no fraction, and the written text carries the date alone.
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ToModifiedDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  // The choice and the filter leave no element of their own, so both values stand directly in the
  // request.
  EXPECT_EQ(Written(query.Get(), "EntityQueryRq"),
            "<EntityQueryRq>\r\n<ActiveStatus>InactiveOnly</ActiveStatus>\r\n<ToModifiedDate>2003-01-10</ToModifiedDate>\r\n"
            "</EntityQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

// The answer's detail: a fresh OR-record list as the response registry makes it.
struct EntityAnswer : testing::Test {
  void SetUp() override {
    IKVBase* made = nullptr;
    bool is_list = false;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use detail and
    // list without checking them for null.
    ASSERT_TRUE(CreateDetailObject(Tag("EntityQueryRs"), &made, &is_list, &kV10));
    detail = kvcom::Adopt(made);
    EXPECT_TRUE(is_list);
    ASSERT_EQ(detail.As(&list), S_OK);
  }
  // Returns the reader of the inner record, such as the customer, and not of the OR record around
  // it. Elements sent to the result therefore fill the customer directly. Each call adds one entry
  // to the list, even when the tag is refused and the call throws.
  SAXParseable* Record(const char* element) { return Reader(detail.Get())->HandleAggregate(Tag(element)); }
  // Uses EXPECT because gtest's ASSERT macros can only return from void functions. After a failed
  // GetAt the caller gets whatever the pointer holds, normally null.
  ComPtr<IOREntityRet> At(LONG index) {
    ComPtr<IOREntityRet> record;
    EXPECT_EQ(list->GetAt(index, record.GetAddressOf()), S_OK);
    return record;
  }
  // Starts at -1 so that a call that fails to write the count is not mistaken for an empty list.
  LONG Count() {
    LONG count = -1;
    EXPECT_EQ(list->Count(&count), S_OK);
    return count;
  }

  // Two interfaces of the same object, each holding its own reference. Reading goes through
  // detail, inspection through list.
  ComPtr<IKVBase> detail;
  ComPtr<IOREntityRetList> list;
};

ENOREntityRet OrTypeOf(IOREntityRet* record) {
  // Starts at orerNA, so a getter that wrote nothing would look like an empty record; the check on
  // the result tells the two apart.
  ENOREntityRet which = orerNA;
  EXPECT_EQ(record->get_ortype(&which), S_OK);
  return which;
}

// Which alternatives hand out a record: one letter per alternative, C E O V, '-' for none.
std::string Held(IOREntityRet* record) {
  // Works because asking a read-only record for an alternative it lacks gives null and creates
  // nothing. A record that read only OtherNameRet gives "--O-", and calling this twice gives the
  // same text.
  std::string held;
  held += Get(record, &IOREntityRet::get_CustomerRet) ? 'C' : '-';
  held += Get(record, &IOREntityRet::get_EmployeeRet) ? 'E' : '-';
  held += Get(record, &IOREntityRet::get_OtherNameRet) ? 'O' : '-';
  held += Get(record, &IOREntityRet::get_VendorRet) ? 'V' : '-';
  return held;
}

TEST_F(EntityAnswer, OneOrRecordPerRecordElementInDocumentOrder) {
  EXPECT_EQ(TypeOfObject(detail.Get()).name, "OREntityRetList");
  EXPECT_EQ(TypeOfObject(detail.Get()).value, 432);
  // The vendor comes first although it is the last alternative of the choice, so a list sorted by
  // kind would fail the comparison below.
  Element(Record("VendorRet"), "Name", "Hill & Dale Paving");
  Element(Record("CustomerRet"), "FullName", "Adams:Kitchen");
  Element(Record("CustomerRet"), "FullName", "Baker");
  SAXParseable* employee = Record("EmployeeRet");
  ASSERT_NE(employee, nullptr);
  Element(employee, "Name", "Smith, John");
  // The city goes to the address inside the employee and adds no entry to the list, which is why
  // five records are expected.
  Element(employee->HandleAggregate(Tag("EmployeeAddress")), "City", "Springfield");
  Element(Record("OtherNameRet"), "Name", "Ortega, Luis");

  ASSERT_EQ(Count(), 5);
  // Pairs the type each record reports with the getters that must answer, so a record naming one
  // kind while holding another is caught.
  const struct {
    ENOREntityRet type;
    const char* held;
  } expected[] = {{orerVendorRet, "---V"}, {orerCustomerRet, "C---"}, {orerCustomerRet, "C---"},
                  {orerEmployeeRet, "-E--"}, {orerOtherNameRet, "--O-"}};
  for (LONG i = 0; i < 5; ++i) {
    auto record = At(i);
    EXPECT_EQ(OrTypeOf(record.Get()), expected[i].type) << i;
    EXPECT_EQ(Held(record.Get()), expected[i].held) << i;
    EXPECT_EQ(TypeOfObject(record.Get()).name, "OREntityRet");
    EXPECT_EQ(TypeOfObject(record.Get()).value, 126);
  }
  EXPECT_EQ(TextOf(Get(Get(At(0).Get(), &IOREntityRet::get_VendorRet).Get(), &IVendorRet::get_Name).Get()),
            "Hill & Dale Paving");
  // Index 2 is the second of two customers in a row. Its own name shows that neighbours of one
  // kind are neither merged nor overwritten.
  EXPECT_EQ(TextOf(Get(Get(At(2).Get(), &IOREntityRet::get_CustomerRet).Get(), &ICustomerRet::get_FullName).Get()),
            "Baker");
  auto smith = Get(At(3).Get(), &IOREntityRet::get_EmployeeRet);
  EXPECT_EQ(TextOf(Get(smith.Get(), &IEmployeeRet::get_Name).Get()), "Smith, John");
  EXPECT_EQ(TextOf(Get(Get(smith.Get(), &IEmployeeRet::get_EmployeeAddress).Get(), &IAddress::get_City).Get()),
            "Springfield");
  EXPECT_EQ(TextOf(Get(Get(At(4).Get(), &IOREntityRet::get_OtherNameRet).Get(), &IOtherNameRet::get_Name).Get()),
            "Ortega, Luis");

  // A response list hands out no new element.
  IOREntityRet* appended = At(0).Get();
  // The variable goes in non-null, so a null afterwards shows that Append wrote it. The call
  // reports success all the same, and the count stays at five.
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  EXPECT_EQ(Count(), 5);
}

TEST_F(EntityAnswer, RecordsOfAnotherKindFailAndStayAppendedEmpty) {
  Element(Record("CustomerRet"), "Name", "Adams");
  // The last tag is the OR record's own type name. It is no element name in an answer, so it is
  // refused like any foreign record.
  for (const char* foreign : {"ItemServiceRet", "ToDoRet", "SalesRepRet", "OREntityRet"}) {
    SCOPED_TRACE(foreign);
    const LONG before = Count();
    // The message names OREntityRet and not the list: the list takes any tag, and it is the new OR
    // record that turns it down.
    EXPECT_EQ(Thrown([&] { Record(foreign); }), UnexpectedAggregate("OREntityRet", foreign));
    // The record is appended before its tag is checked and is not taken back when the check
    // throws. A list left over from a failed read can thus end in an entry that holds nothing.
    ASSERT_EQ(Count(), before + 1);
    auto empty = At(before);
    EXPECT_EQ(OrTypeOf(empty.Get()), orerNA);
    EXPECT_EQ(Held(empty.Get()), "----");
  }
  // A simple element directly in the answer reaches a new OR record, which refuses it.
  EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "stray"); }),
            UnexpectedElement("OREntityRet", "Name", "stray"));
  // One customer, four refused aggregates and one refused simple element make six entries.
  EXPECT_EQ(Count(), 6);
  // The refusals leave the record read before them as it was.
  EXPECT_EQ(OrTypeOf(At(0).Get()), orerCustomerRet);
}

TEST(OREntityRet, ANewRecordHoldsNothingAndTheLastAlternativeReadNamesIt) {
  auto record = Make<COREntityRet, IOREntityRet>(false, &kV10);
  EXPECT_EQ(OrTypeOf(record.Get()), orerNA);
  EXPECT_EQ(Held(record.Get()), "----");
  // A null out pointer is reported as an error and is not written through.
  EXPECT_EQ(record->get_ortype(nullptr), E_POINTER);
  // Read-only outside reading: a getter makes nothing.
  EXPECT_EQ(OrTypeOf(record.Get()), orerNA);
  // Two record elements reaching one OR record: the last one names it.
  Reader(record.Get())->HandleAggregate(Tag("OtherNameRet"));
  Reader(record.Get())->HandleAggregate(Tag("EmployeeRet"));
  EXPECT_EQ(OrTypeOf(record.Get()), orerEmployeeRet);
  // The first record is kept beside the second although ortype names only the employee. Code that
  // goes by ortype alone would not see the other name.
  EXPECT_EQ(Held(record.Get()), "-EO-");
  // Never written: it has nothing of its own, and its records write nothing unset.
  EXPECT_EQ(Written(record.Get()), "");
}

// A late-bound client walks the answer: GetAt, ortype and the alternatives by name.
TEST_F(EntityAnswer, LateBoundClientReadsOrTypeAndTheRecord) {
  Element(Record("OtherNameRet"), "Name", "Springfield Garden Club");
  Late l{list.Get()};
  // The element that GetAt passes through an out parameter in C++ arrives here as the call's
  // result, a variant holding an object.
  kvcom::Variant element = l.Method(u"GetAt", {kvcom::Variant::I4(0)});
  ASSERT_EQ(l.hr, S_OK);
  ASSERT_EQ(element->vt, VT_DISPATCH);
  Late record{element->pdispVal};
  // The plain number a script sees for the other-name alternative.
  EXPECT_EQ(record.Get(u"ortype")->lVal, 2);
  EXPECT_EQ(record.hr, S_OK);
  // An alternative that holds nothing is a success with a null object, so a script has to test the
  // object and not the error state.
  kvcom::Variant vendor = record.Get(u"VendorRet");
  EXPECT_EQ(record.hr, S_OK);
  EXPECT_EQ(vendor->pdispVal, nullptr);
  ComPtr<IDispatch> other = record.Object(u"OtherNameRet");
  ASSERT_TRUE(other);
  ComPtr<IDispatch> name = Late{other.Get()}.Object(u"Name");
  ASSERT_TRUE(name);
  kvcom::Variant text = Late{name.Get()}.Method(u"GetValue");
  ASSERT_EQ(text->vt, VT_BSTR);
  EXPECT_EQ(kvcom::BstrView(text->bstrVal), u"Springfield Garden Club");
}

// Outcome of one read. The set is filled on success, the error text only on failure.
struct ParsedDocument {
  HRESULT hr;
  ComPtr<IMsgSetResponse> set;
  std::string error;
};
// Puts the given record elements into a complete answer with one successful entity response, so a
// test spells out only the records it is about. The text goes in unescaped and must already be
// valid XML.
ParsedDocument ParseEntityAnswer(std::u16string_view records) {
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<EntityQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n" +
      std::u16string(records) + u"</EntityQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ParsedDocument p{E_FAIL, {}, {}};
  p.hr = ReadResponse(document, p.set.GetAddressOf(), 1, 0);
  // Fetched only after a failure, so the error text stays empty for a good document.
  if (FAILED(p.hr)) p.error = kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  return p;
}

// Walks from the set to the first response and its detail. Null comes back when a step fails or
// hands out nothing, as it does for a response without records, so callers assert on the list
// before using it. Later responses are not looked at.
ComPtr<IOREntityRetList> EntityList(IMsgSetResponse* set) {
  ComPtr<IResponseList> responses;
  ComPtr<IResponse> response;
  ComPtr<IKVBase> detail;
  ComPtr<IOREntityRetList> list;
  // Each pointer is tested as well as the result, because a getter can succeed and still give
  // null.
  if (set && SUCCEEDED(set->get_ResponseList(responses.GetAddressOf())) && responses &&
      SUCCEEDED(responses->GetAt(0, response.GetAddressOf())) && response &&
      SUCCEEDED(response->get_Detail(detail.GetAddressOf())) && detail) {
    EXPECT_EQ(detail.As(&list), S_OK);
  }
  return list;
}

TEST(EntityDocument, FourKindsInOneAnswer) {
  const ParsedDocument p = ParseEntityAnswer(
      u"<VendorRet>\r\n<ListID>4A0000-1041843673</ListID>\r\n<Name>Gr&#252;nwald Nursery</Name>\r\n"
      u"<VendorTypeRef>\r\n<FullName>Suppliers:Nursery</FullName>\r\n</VendorTypeRef>\r\n<Balance>820.00</Balance>\r\n"
      u"</VendorRet>\r\n"
      u"<CustomerRet>\r\n<ListID>10000-1041843600</ListID>\r\n<Name>Adams</Name>\r\n<FullName>Adams</FullName>\r\n"
      u"<BillAddress>\r\n<City>Springfield</City>\r\n</BillAddress>\r\n<Sublevel>0</Sublevel>\r\n</CustomerRet>\r\n"
      u"<CustomerRet>\r\n<ListID>20000-1041843601</ListID>\r\n<FullName>Adams:Kitchen</FullName>\r\n"
      u"<ParentRef>\r\n<FullName>Adams</FullName>\r\n</ParentRef>\r\n<Sublevel>1</Sublevel>\r\n</CustomerRet>\r\n"
      u"<EmployeeRet>\r\n<ListID>110000-1041843616</ListID>\r\n<Name>Smith, John</Name>\r\n"
      u"<EmployeeType>Regular</EmployeeType>\r\n</EmployeeRet>\r\n"
      u"<OtherNameRet>\r\n<ListID>4E0000-1041843677</ListID>\r\n<Name>Ortega, Luis</Name>\r\n"
      u"<OtherNameAddress>\r\n<PostalCode>97477</PostalCode>\r\n</OtherNameAddress>\r\n</OtherNameRet>\r\n");
  ASSERT_EQ(p.hr, S_OK) << p.error;
  ComPtr<IOREntityRetList> list = EntityList(p.set.Get());
  ASSERT_TRUE(list);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, 5);
  const ENOREntityRet kinds[] = {orerVendorRet, orerCustomerRet, orerCustomerRet, orerEmployeeRet, orerOtherNameRet};
  // Holds a reference to each record, so the checks below can go back to them by index without
  // asking the list again.
  std::vector<ComPtr<IOREntityRet>> records;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IOREntityRet> record;
    ASSERT_EQ(list->GetAt(i, record.GetAddressOf()), S_OK);
    EXPECT_EQ(OrTypeOf(record.Get()), kinds[i]) << i;
    records.push_back(record);
  }
  auto vendor = Get(records[0].Get(), &IOREntityRet::get_VendorRet);
  // The document has the character reference 252, hexadecimal FC. In UTF-8 that becomes the two
  // bytes C3 BC, so this covers both the decoding of the reference and the conversion of the text.
  EXPECT_EQ(TextOf(Get(vendor.Get(), &IVendorRet::get_Name).Get()), "Gr\xC3\xBCnwald Nursery");
  EXPECT_EQ(TextOf(Get(Get(vendor.Get(), &IVendorRet::get_VendorTypeRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Suppliers:Nursery");
  // Index 2 is the customer with a parent. Level 1 and the parent's name must come from this
  // record and not from the top-level customer before it.
  auto job = Get(records[2].Get(), &IOREntityRet::get_CustomerRet);
  LONG sublevel = 0;
  ASSERT_EQ(Get(job.Get(), &ICustomerRet::get_Sublevel)->GetValue(&sublevel), S_OK);
  EXPECT_EQ(sublevel, 1);
  EXPECT_EQ(TextOf(Get(Get(job.Get(), &ICustomerRet::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get()), "Adams");
  // Starts at a value other than the one in the document, so a GetValue that wrote nothing would
  // be noticed.
  ENEmployeeType type = etOfficer;
  ASSERT_EQ(Get(Get(records[3].Get(), &IOREntityRet::get_EmployeeRet).Get(), &IEmployeeRet::get_EmployeeType)
                ->GetValue(&type),
            S_OK);
  EXPECT_EQ(type, etRegular);
  auto other = Get(records[4].Get(), &IOREntityRet::get_OtherNameRet);
  EXPECT_EQ(TextOf(Get(Get(other.Get(), &IOtherNameRet::get_OtherNameAddress).Get(), &IAddress::get_PostalCode).Get()),
            "97477");
  EXPECT_FALSE(Get(records[4].Get(), &IOREntityRet::get_CustomerRet));
}

TEST(EntityDocument, ARecordOfAnotherKindFailsTheWholeAnswer) {
  // The foreign record stands between two good ones, so the read has already filled a customer by
  // the time it fails.
  const ParsedDocument p = ParseEntityAnswer(
      u"<CustomerRet>\r\n<Name>Adams</Name>\r\n</CustomerRet>\r\n"
      u"<ItemServiceRet>\r\n<Name>Design</Name>\r\n</ItemServiceRet>\r\n"
      u"<VendorRet>\r\n<Name>Old Quarry Supply</Name>\r\n</VendorRet>\r\n");
  EXPECT_EQ(p.hr, KV_E_PARSE);
  // Nothing partial is handed out: the customer read before the failure is lost to the caller
  // along with the rest.
  EXPECT_FALSE(p.set);
  // Searched for and not compared whole, so the refusal may be surrounded by other text in the
  // error description.
  EXPECT_NE(p.error.find(UnexpectedAggregate("OREntityRet", "ItemServiceRet")), std::string::npos) << p.error;
}

TEST(EntityDocument, AnAnswerWithoutRecordsHasNoDetail) {
  // The response element is empty and has status 1, and the document has no XML declaration or
  // line breaks. All of this must still read as a good answer.
  const kvcom::Bstr document(
      u"<KVXML><KVXMLMsgsRs><EntityQueryRs requestID=\"0\" statusCode=\"1\" statusSeverity=\"Info\" "
      u"statusMessage=\"A query request did not find a matching object\"/></KVXMLMsgsRs></KVXML>");
  ComPtr<IMsgSetResponse> set;
  // A query that found nothing is a successful read; the outcome is in the status code, not in the
  // result of the call.
  ASSERT_EQ(ReadResponse(document, set.GetAddressOf(), 1, 0), S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  ComPtr<IResponseList> responses;
  ComPtr<IResponse> response;
  ASSERT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ASSERT_EQ(responses->GetAt(0, response.GetAddressOf()), S_OK);
  LONG status = 0;
  ASSERT_EQ(response->get_StatusCode(&status), S_OK);
  EXPECT_EQ(status, 1);
  ComPtr<IKVBase> detail;
  // The getter succeeds with null instead of giving an empty list, so callers must test the detail
  // before asking it for a list interface.
  ASSERT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  EXPECT_FALSE(detail);
}

// A session on the stand-in's demo company through an in-process session manager.
class EntityStandIn : public kvfc1_lists_test::StandInSession {};

// The name (through `name`) of each record of a successful query response.
template <class List, class Record>
std::vector<std::string> Names(IResponse* response, HRESULT (Record::*name)(IKVStringType**)) {
  // Callers name the list type, while the record type is deduced from the getter they pass. The
  // names come back in the order of the list.
  std::vector<std::string> out;
  ComPtr<IKVBase> detail;
  ComPtr<List> list;
  LONG status = -1;
  EXPECT_EQ(response->get_StatusCode(&status), S_OK);
  EXPECT_EQ(status, 0);
  // Without a detail of the right type the result is empty, which then fails the caller's
  // comparison instead of crashing here.
  if (FAILED(response->get_Detail(detail.GetAddressOf())) || !detail || FAILED(detail.As(&list))) return out;
  LONG count = 0;
  list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Record> record;
    EXPECT_EQ(list->GetAt(i, record.GetAddressOf()), S_OK);
    // The check before it does not stop the loop, so a record that was not handed out is skipped
    // here.
    if (record) out.push_back(TextOf(Get(record.Get(), name).Get()));
  }
  return out;
}

TEST_F(EntityStandIn, AnswersEachQueryFromItsCompanyFile) {
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(manager_->CreateMsgSetRequest(1, 0, set.GetAddressOf()), S_OK);
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  // Asks for processing to go on after a request that fails, so one bad query does not take away
  // the answers to those behind it.
  ASSERT_EQ(attributes->put_OnError(roeContinue), S_OK);

  ComPtr<IEntityQuery> entities;
  // First of six appends. A request's position becomes its index in the answer: entities are at 0,
  // other names at 1, representatives at 2, tax codes at 3, to-dos at 4 and vendors at 5.
  ASSERT_EQ(set->AppendEntityQueryRq(entities.GetAddressOf()), S_OK);
  auto entity_filter = Get(Get(entities.Get(), &IEntityQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  // Needed to get inactive records too. The other-name query below sets no status and is answered
  // with active ones only.
  ASSERT_EQ(Get(entity_filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  ComPtr<IOtherNameQuery> other_names;
  ASSERT_EQ(set->AppendOtherNameQueryRq(other_names.GetAddressOf()), S_OK);
  ComPtr<ISalesRepQuery> reps;
  ASSERT_EQ(set->AppendSalesRepQueryRq(reps.GetAddressOf()), S_OK);
  auto rep_ids = Get(Get(reps.Get(), &ISalesRepQuery::get_ORListQuery).Get(), &IORListQuery::get_FullNameList);
  // Representatives are selected through the full-name list, but the value to give there is the
  // initials.
  ASSERT_EQ(rep_ids->Add(kvcom::Bstr(u"AM")), S_OK);
  ComPtr<ISalesTaxCodeQuery> codes;
  ASSERT_EQ(set->AppendSalesTaxCodeQueryRq(codes.GetAddressOf()), S_OK);
  ComPtr<IToDoQuery> todos;
  ASSERT_EQ(set->AppendToDoQueryRq(todos.GetAddressOf()), S_OK);
  auto todo_filter = Get(Get(todos.Get(), &IToDoQuery::get_ORToDoListQuery).Get(), &IORToDoListQuery::get_ToDoListFilter);
  ASSERT_EQ(Get(todo_filter.Get(), &IToDoListFilter::get_DoneStatus)->SetValue(dsNotDoneOnly), S_OK);
  ComPtr<IVendorQuery> vendors;
  ASSERT_EQ(set->AppendVendorQueryRq(vendors.GetAddressOf()), S_OK);
  auto vendor_filter =
      Get(Get(vendors.Get(), &IVendorQuery::get_ORVendorListQuery).Get(), &IORVendorListQuery::get_VendorListFilter);
  auto balance = Get(vendor_filter.Get(), &IVendorListFilter::get_TotalBalanceFilter);
  // Operator and amount together form the condition: a balance greater than 100.
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Operator)->SetValue(oGreaterThan), S_OK);
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Amount)->SetValue(100.0), S_OK);

  kvcom::Bstr request;
  ASSERT_EQ(set->ToXMLString(request.Out()), S_OK);
  // Checked before sending, so a wrong request is told apart from a wrong answer. The vendor query
  // is the sixth append and numbering starts at zero, which gives 5. The amount 100.0 is written
  // with two decimals.
  EXPECT_NE(request.Utf8().find("<VendorQueryRq requestID = \"5\">\r\n<TotalBalanceFilter>\r\n"
                                "<Operator>GreaterThan</Operator>\r\n<Amount>100.00</Amount>\r\n"
                                "</TotalBalanceFilter>\r\n</VendorQueryRq>\r\n"),
            std::string::npos)
      << request.Utf8();
  ComPtr<IMsgSetResponse> answer;
  ASSERT_EQ(manager_->DoRequests(set.Get(), answer.GetAddressOf()), S_OK)
      << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  ComPtr<IResponseList> responses;
  ASSERT_EQ(answer->get_ResponseList(responses.GetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(responses->Count(&count), S_OK);
  // Must hold before the loop below, which takes exactly six responses by index.
  ASSERT_EQ(count, 6);
  std::vector<ComPtr<IResponse>> r(6);
  for (LONG i = 0; i < 6; ++i) ASSERT_EQ(responses->GetAt(i, r[i].GetAddressOf()), S_OK);

  // The entity query: every kind, in the order of the choice's alternatives, inactive ones too.
  {
    ComPtr<IKVBase> detail;
    ASSERT_EQ(r[0]->get_Detail(detail.GetAddressOf()), S_OK);
    ComPtr<IOREntityRetList> list;
    ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
    LONG records = 0;
    ASSERT_EQ(list->Count(&records), S_OK);
    // Names are gathered in a set for each kind because only the order of the kinds is checked,
    // not the order inside one.
    std::map<ENOREntityRet, std::set<std::string>> names;
    ENOREntityRet last = orerCustomerRet;
    for (LONG i = 0; i < records; ++i) {
      ComPtr<IOREntityRet> record;
      ASSERT_EQ(list->GetAt(i, record.GetAddressOf()), S_OK);
      const ENOREntityRet which = OrTypeOf(record.Get());
      // Compares enum values and lets a kind repeat: customer, customer, employee passes, while
      // employee followed by customer fails.
      EXPECT_GE(which, last) << "kinds in the choice's order";
      last = which;
      switch (which) {
        case orerCustomerRet:
          // Customers go by full name, which carries the parent before a colon, so jobs with the
          // same short name under different customers stay distinct.
          names[which].insert(TextOf(Get(Get(record.Get(), &IOREntityRet::get_CustomerRet).Get(), &ICustomerRet::get_FullName).Get()));
          break;
        case orerEmployeeRet:
          names[which].insert(TextOf(Get(Get(record.Get(), &IOREntityRet::get_EmployeeRet).Get(), &IEmployeeRet::get_Name).Get()));
          break;
        case orerOtherNameRet:
          names[which].insert(TextOf(Get(Get(record.Get(), &IOREntityRet::get_OtherNameRet).Get(), &IOtherNameRet::get_Name).Get()));
          break;
        case orerVendorRet:
          names[which].insert(TextOf(Get(Get(record.Get(), &IOREntityRet::get_VendorRet).Get(), &IVendorRet::get_Name).Get()));
          break;
        default:
          ADD_FAILURE() << "record " << i << " holds nothing";
      }
    }
    // Customers, employees and vendors are only checked for containing certain names, so the
    // company file may hold more of them. The other names are compared as a full set.
    EXPECT_TRUE(names[orerCustomerRet].count("Adams:Kitchen"));
    EXPECT_TRUE(names[orerCustomerRet].count("Caf\xC3\xA9:Patio"));
    EXPECT_TRUE(names[orerEmployeeRet].count("M\xC3\xBCller, Anna"));
    EXPECT_TRUE(names[orerEmployeeRet].count("Former, Frank")) << "inactive, asked for";
    EXPECT_EQ(names[orerOtherNameRet],
              (std::set<std::string>{"Ortega, Luis", "Springfield Garden Club", "N\xC3\xB8rgaard, Kirsten"}));
    EXPECT_TRUE(names[orerVendorRet].count("Hill & Dale Paving"));
    EXPECT_TRUE(names[orerVendorRet].count("Old Quarry Supply"));
  }
  // The other names: the active ones by default.
  const auto others = Names<IOtherNameRetList>(r[1].Get(), &IOtherNameRet::get_Name);
  // Two names here against three in the entity answer: the third is there only because that query
  // asked for all.
  EXPECT_EQ(std::set<std::string>(others.begin(), others.end()),
            (std::set<std::string>{"Ortega, Luis", "Springfield Garden Club"}));
  // The representative chosen by name, with its entity.
  {
    // Compared as a vector, so exactly one representative may come back.
    EXPECT_EQ(Names<ISalesRepRetList>(r[2].Get(), &ISalesRepRet::get_Initial), std::vector<std::string>{"AM"});
    ComPtr<IKVBase> detail;
    ComPtr<ISalesRepRetList> list;
    ComPtr<ISalesRepRet> rep;
    ASSERT_EQ(r[2]->get_Detail(detail.GetAddressOf()), S_OK);
    ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
    ASSERT_EQ(list->GetAt(0, rep.GetAddressOf()), S_OK);
    // The reference leads to the employee behind the initials, by the same name the entity query
    // returned.
    EXPECT_EQ(TextOf(Get(Get(rep.Get(), &ISalesRepRet::get_SalesRepEntityRef).Get(), &IKVBaseRef::get_FullName).Get()),
              "M\xC3\xBCller, Anna");
  }
  const auto tax_codes = Names<ISalesTaxCodeRetList>(r[3].Get(), &ISalesTaxCodeRet::get_Name);
  // Compared as a set, because the order of the codes is not fixed here.
  EXPECT_EQ(std::set<std::string>(tax_codes.begin(), tax_codes.end()), (std::set<std::string>{"Tax", "Non"}));
  // To-dos not done yet (and active).
  EXPECT_EQ(Names<IToDoRetList>(r[4].Get(), &IToDoRet::get_Notes),
            std::vector<std::string>{"Call Adams about the kitchen garden <sketch & quote>"});
  // Vendors whose balance is above 100.
  const auto owed = Names<IVendorRetList>(r[5].Get(), &IVendorRet::get_Name);
  // The other vendors found in the entity answer are absent, so the balance filter was applied and
  // not merely accepted.
  EXPECT_EQ(std::set<std::string>(owed.begin(), owed.end()),
            (std::set<std::string>{"Gr\xC3\xBCnwald Nursery", "State Revenue Office"}));
}

}  // namespace
