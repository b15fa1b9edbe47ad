// Reading response documents into message-set responses: the response list by request id,
// status texts, details, attributes and every parse-error text.
#include <gtest/gtest.h>

#include <limits>

#include "com/errorinfo.h"
#include "kvfc1/classes.h"
#include "kvfc1/errors.h"
#include "kvfc1/tags.h"
#include "responses.h"
#include "text/utf.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;

// The outcome of one parse. The error text is filled only when hr is a failure, so an empty one
// after success says nothing about the thread's error information.
struct Parsed {
  HRESULT hr;
  ComPtr<IMsgSetResponse> set;
  std::u16string error;
};

Parsed Parse(std::u16string_view document) {
  Parsed p;
  Bstr text(document);
  p.hr = kvfc1::ParseResponse(text, p.set.GetAddressOf(), 1, 1);
  // Taken at once, because the description belongs to the thread and a later call could replace
  // it.
  if (FAILED(p.hr)) p.error = kvcom::TakeErrorDescription();
  return p;
}

// Puts responses into the usual envelope with CRLF line ends, so the tests also cover the
// whitespace between elements.
std::u16string Wrap(std::u16string_view responses) {
  return u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n" + std::u16string(responses) +
         u"</KVXMLMsgsRs>\r\n</KVXML>\r\n";
}

// Error texts quote the number of a tag. Looking it up keeps the expected texts right when the tag
// table is renumbered.
std::u16string Tag(const char* name) { return kvtext::Utf8ToUtf16(std::to_string(kvfc1::FindTagId(name))); }

// Returns null when the set has no list or when the list has nothing under that index, so callers
// that need a response must test the result. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value.
ComPtr<IResponse> At(IMsgSetResponse* set, LONG index) {
  ComPtr<IResponseList> list;
  EXPECT_EQ(set->get_ResponseList(list.GetAddressOf()), S_OK);
  ComPtr<IResponse> response;
  if (list) {
    EXPECT_EQ(list->GetAt(index, response.GetAddressOf()), S_OK);
  }
  return response;
}

// The detail of response `index` as interface D (null when it is none or of another kind).
template <class D>
ComPtr<D> DetailAs(IMsgSetResponse* set, LONG index) {
  ComPtr<IKVBase> detail;
  ComPtr<D> typed;
  if (ComPtr<IResponse> response = At(set, index)) {
    EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
    // The result of As is not checked here: a detail of another kind leaves typed null, and the
    // caller decides whether that is an error.
    if (detail) detail.As(&typed);
  }
  return typed;
}

// Record `index` of a record-list detail.
template <class List, class Record>
ComPtr<Record> RecordOf(IMsgSetResponse* set, LONG response, LONG index) {
  ComPtr<Record> record;
  if (ComPtr<List> list = DetailAs<List>(set, response)) {
    EXPECT_EQ(list->GetAt(index, record.GetAddressOf()), S_OK);
  }
  return record;
}

}  // namespace

TEST(Responses, NullTextGivesNoResponse) {
  ComPtr<IMsgSetResponse> set;
  // A null text counts as success with no set, which is why callers cannot rely on S_OK alone
  // before using the pointer.
  EXPECT_EQ(kvfc1::ParseResponse(nullptr, set.GetAddressOf(), 1, 0), S_OK);
  EXPECT_EQ(set.Get(), nullptr);
}

TEST(Responses, ASetWithoutResponsesStillHasItsAttributes) {
  const Parsed p = Parse(u"<KVXML><KVXMLMsgsRs newMessageSetID=\"42\" messageSetStatusCode=\"9\"/></KVXML>");
  ASSERT_EQ(p.hr, S_OK);
  // Without a single response the list is a null pointer delivered with S_OK, not an empty list
  // object. The attributes of the message set are kept all the same.
  ComPtr<IResponseList> list;
  ASSERT_EQ(p.set->get_ResponseList(list.GetAddressOf()), S_OK);
  EXPECT_EQ(list.Get(), nullptr);
  ComPtr<IAttributesRsSet> attributes;
  ASSERT_EQ(p.set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ASSERT_TRUE(attributes);
  Bstr id, code;
  attributes->get_NewMessageSetID(id.Out());
  attributes->get_MessageSetStatusCode(code.Out());
  EXPECT_EQ(id, u"42");
  EXPECT_EQ(code, u"9");
  Bstr text;
  ASSERT_EQ(p.set->ToXMLString(text.Out()), S_OK);
  EXPECT_EQ(text, u"<KVXML><KVXMLMsgsRs newMessageSetID=\"42\" messageSetStatusCode=\"9\"/></KVXML>");
}

// The text comes back unit for unit, however it is kept: all below 0x100 (Latin letters) or
// with a unit above (a Euro sign, a pair of surrogates).
TEST(Responses, ToXMLStringGivesTheResponseTextBackExactly) {
  // U+00FF is the last unit below 0x100, so this body sits right at the edge between the two
  // cases.
  const std::u16string body = u"<HostQueryRs requestID=\"0\" statusCode=\"0\" statusMessage=\"Caf\u00E9 \u00FF\"/>\r\n";
  // The first text stays below 0x100 throughout. The Euro sign adds one unit above it, and U+1F600
  // adds the pair D83D DE00. The blanks after the last comment check that text behind the root
  // element comes back too.
  for (const std::u16string& text :
       {Wrap(body), Wrap(body) + u"<!-- \u20AC -->", Wrap(body) + u"<!-- \U0001F600 -->\r\n\t"}) {
    const Parsed p = Parse(text);
    ASSERT_EQ(p.hr, S_OK) << kvcom::Bstr(p.error).Utf8();
    Bstr back;
    ASSERT_EQ(p.set->ToXMLString(back.Out()), S_OK);
    EXPECT_EQ(back.View(), text);
  }
}

TEST(Responses, ResponsesAreFiledByRequestId) {
  // The document order is 2, 0, 2, none, so position in the document and request id cannot be
  // confused. The status texts of id 0 are checked further down.
  const Parsed p = Parse(Wrap(u"<HostQueryRs requestID=\"2\" statusCode=\"0\"/>\r\n"
                              u"<CompanyQueryRs requestID=\"0\" statusCode=\"12abc\" statusSeverity=\"Warn\" "
                              u"statusMessage=\"a &amp;lt; b, Caf&#233;\"/>\r\n"
                              u"<HostQueryRs requestID=\"2\" statusCode=\"5\"/>\r\n"
                              u"<HostQueryRs statusCode=\"7\"/>\r\n"));
  ASSERT_EQ(p.hr, S_OK) << kvcom::Bstr(p.error).Utf8();
  ComPtr<IResponseList> list;
  ASSERT_EQ(p.set->get_ResponseList(list.GetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 2) << "ids 0 and 2; the repeated id and the one without an id are dropped";
  ComPtr<IResponse> gap;
  // The index is a request id, and the accepted range runs from 0 to the count less one. Id 1 lies
  // inside it but was never used, which gives S_OK and null; 2 and -1 lie outside and fail.
  EXPECT_EQ(list->GetAt(1, gap.GetAddressOf()), S_OK);
  EXPECT_EQ(gap.Get(), nullptr);
  EXPECT_EQ(list->GetAt(2, gap.GetAddressOf()), kvfc1::KV_E_OUT_OF_RANGE);
  EXPECT_EQ(list->GetAt(-1, gap.GetAddressOf()), kvfc1::KV_E_OUT_OF_RANGE);

  ComPtr<IResponse> first = At(p.set.Get(), 0);
  LONG code = 0;
  ASSERT_EQ(first->get_StatusCode(&code), S_OK);
  EXPECT_EQ(code, 12) << "the leading digits";
  Bstr severity, message;
  ASSERT_EQ(first->get_StatusSeverity(severity.Out()), S_OK);
  EXPECT_EQ(severity, u"Warn");
  ASSERT_EQ(first->get_StatusMessage(message.Out()), S_OK);
  EXPECT_EQ(message, u"a &lt; b, Caf\u00e9") << "decoded once";
  ComPtr<IKVBase> detail;
  ASSERT_EQ(first->get_Detail(detail.GetAddressOf()), S_OK);
  EXPECT_EQ(detail.Get(), nullptr) << "no content, no detail";
  ComPtr<IResponseType> type;
  ASSERT_EQ(first->get_Type(type.GetAddressOf()), S_OK);
  SHORT value = 0;
  type->GetValue(&value);
  EXPECT_EQ(value, 1077);  // CompanyQueryRs is the 77th kind
  Bstr name;
  type->GetAsString(name.Out());
  EXPECT_EQ(name, u"CompanyQueryRs");
  // Two calls must give the same type object. The first pointer is still held while the second is
  // fetched, so equal addresses cannot come from a freed object whose memory was used again.
  ComPtr<IResponseType> same;
  first->get_Type(same.GetAddressOf());
  EXPECT_EQ(same.Get(), type.Get());

  ComPtr<IResponse> host;
  ASSERT_EQ(list->GetAt(0, host.GetAddressOf()), S_OK);
}

TEST(Responses, NumbersBeyondTheirRangeAreHeldToItNeverWrapped) {
  // 2^32 would wrap to 0 and take the place of the real response 0.
  const Parsed p = Parse(Wrap(u"<HostQueryRs requestID=\"4294967296\" statusCode=\"4294967297\" statusMessage=\"huge\"/>\r\n"
                              u"<HostQueryRs requestID=\"0\" statusCode=\"-4294967297\" statusMessage=\"real\"/>\r\n"));
  ASSERT_EQ(p.hr, S_OK) << kvcom::Bstr(p.error).Utf8();
  ComPtr<IResponseList> list;
  ASSERT_EQ(p.set->get_ResponseList(list.GetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // The response with the huge id is not dropped: it is filed under the id its number was held to,
  // away from 0.
  EXPECT_EQ(count, 2);
  ComPtr<IResponse> real = At(p.set.Get(), 0);
  ASSERT_TRUE(real);
  Bstr message;
  ASSERT_EQ(real->get_StatusMessage(message.Out()), S_OK);
  EXPECT_EQ(message, u"real");
  LONG code = 0;
  ASSERT_EQ(real->get_StatusCode(&code), S_OK);
  // -4294967297 lies below the smallest LONG, -2147483648, and is held there.
  EXPECT_EQ(code, std::numeric_limits<LONG>::min());
}

TEST(Responses, AbsentStatusTextsAreNotSet) {
  // An empty statusCode is treated like a missing one and gives KV_E_NOT_SET. The text "x" further
  // down is set, and reads as 0 because it starts with no digit.
  const Parsed p = Parse(Wrap(u"<HostQueryRs requestID=\"0\" statusCode=\"\"/>"));
  ASSERT_EQ(p.hr, S_OK);
  ComPtr<IResponse> r = At(p.set.Get(), 0);
  LONG code = 0;
  Bstr text;
  EXPECT_EQ(r->get_StatusCode(&code), kvfc1::KV_E_NOT_SET);
  EXPECT_EQ(r->get_StatusSeverity(text.Out()), kvfc1::KV_E_NOT_SET);
  EXPECT_EQ(r->get_StatusMessage(text.Out()), kvfc1::KV_E_NOT_SET);
  const Parsed q = Parse(Wrap(u"<HostQueryRs requestID=\"0\" statusCode=\"x\"/>"));
  ASSERT_EQ(At(q.set.Get(), 0)->get_StatusCode(&code), S_OK);
  EXPECT_EQ(code, 0) << "no leading digits";
}

TEST(Responses, DetailsAreTypedAndCarryTheResponsesVersion) {
  // The two responses differ in the shape of their detail: a query gives a list of records, even
  // for one record, while an addition gives the record itself. Each is checked by asking the
  // detail for the matching interface.
  const Parsed p = Parse(Wrap(u"<CustomerQueryRs requestID=\"0\" statusCode=\"0\">\r\n"
                              u"<CustomerRet><ListID>1-1</ListID><FullName>Caf\u00e9:Patio</FullName></CustomerRet>\r\n"
                              u"<CustomerRet><ListID>2-2</ListID><FullName>Smith &amp; Sons</FullName></CustomerRet>\r\n"
                              u"</CustomerQueryRs>\r\n"
                              u"<CustomerAddRs requestID=\"1\" statusCode=\"0\">"
                              u"<CustomerRet><Name>New</Name></CustomerRet></CustomerAddRs>\r\n"));
  ASSERT_EQ(p.hr, S_OK) << kvcom::Bstr(p.error).Utf8();
  ComPtr<IKVBase> detail;
  ASSERT_EQ(At(p.set.Get(), 0)->get_Detail(detail.GetAddressOf()), S_OK);
  ComPtr<ICustomerRetList> list;
  ASSERT_EQ(detail.As(&list), S_OK);
  LONG count = 0;
  list->Count(&count);
  ASSERT_EQ(count, 2);
  ComPtr<ICustomerRet> first;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  ComPtr<IKVStringType> full_name;
  ASSERT_EQ(first->get_FullName(full_name.GetAddressOf()), S_OK);
  Bstr text;
  // By now the text has gone from the document's UTF-16 through the parser's UTF-8 events and
  // back, and the accented letter must survive both steps.
  ASSERT_EQ(full_name->GetValue(text.Out()), S_OK);
  EXPECT_EQ(text, u"Caf\u00e9:Patio");
  ComPtr<IAddress> none;
  EXPECT_EQ(first->get_BillAddress(none.GetAddressOf()), S_OK);
  EXPECT_EQ(none.Get(), nullptr) << "read-only: not carried, not made";

  // The variable still holds the list of the first response, which has to be released before the
  // pointer is overwritten.
  ASSERT_EQ(At(p.set.Get(), 1)->get_Detail(detail.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ICustomerRet> added;
  ASSERT_EQ(detail.As(&added), S_OK) << "an addition's detail is one record";
}

TEST(Responses, ParseErrorsCarryTheirTexts) {
  // The texts are compared whole, down to the blanks: a wrong element gives "MsgSetResponse:
  // unexpected" with a blank after the colon, a wrong attribute gives it without one. Names that
  // have no tag, such as version and Bogus, appear as -1. Name fails in two ways: with text it is
  // an unexpected value, but with a child element it arrives as an aggregate and is taken for a
  // response, for which no detail can be made.
  const struct {
    std::u16string document;
    std::u16string text;
  } cases[] = {
      {u"<KVXML version=\"1\"><KVXMLMsgsRs/></KVXML>",
       u"Error parsing. Message: KVXMLRoot: unexpected tag = -1 with value 1."},
      {u"<KVXML><KVXMLMsgsRs><Name>x</Name></KVXMLMsgsRs></KVXML>",
       u"Error parsing. Message: MsgSetResponse: unexpected tag = " + Tag("Name") + u" with value x."},
      {u"<KVXML><KVXMLMsgsRs requestID=\"3\"/></KVXML>",
       u"Error parsing. Message: MsgSetResponse:unexpected tag = " + Tag("requestID") + u" with value 3."},
      {u"<KVXML><KVXMLMsgsRs><HostQueryRs onError=\"x\"/></KVXMLMsgsRs></KVXML>",
       u"Error parsing. Message: Response:unexpected tag = " + Tag("onError") + u" with value x."},
      {u"<KVXML><KVXMLMsgsRs><Name><Addr1>x</Addr1></Name></KVXMLMsgsRs></KVXML>",
       u"Error parsing. Message: Internal error.Cannot create detail object for Response."},
      {u"<KVXML><KVXMLMsgsRs><CustomerQueryRs requestID=\"0\"><CustomerRet><Bogus>1</Bogus></CustomerRet>"
       u"</CustomerQueryRs></KVXMLMsgsRs></KVXML>",
       u"Error parsing. Message: class CustomerRet got unexpected tag id -1 () with value 1."},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.document);
    EXPECT_EQ(p.hr, kvfc1::KV_E_PARSE) << kvcom::Bstr(c.document).Utf8();
    // Compared in UTF-8 so that a mismatch prints as readable text.
    EXPECT_EQ(kvcom::Bstr(p.error).Utf8(), kvcom::Bstr(c.text).Utf8());
    EXPECT_EQ(p.set.Get(), nullptr);
  }
  // The document ends with two elements still open. The wording after the position is the parser's
  // own, so only the front part is looked for.
  const Parsed broken = Parse(u"<KVXML>\r\n<KVXMLMsgsRs>");
  EXPECT_EQ(broken.hr, kvfc1::KV_E_PARSE);
  EXPECT_NE(kvcom::Bstr(broken.error).Utf8().find("SAXParseException: error at line 2, column"), std::string::npos);
}

TEST(Responses, AnEmptyValueElementIsPresentButEmpty) {
  // A record whose name elements are written without text, in both forms.
  const Parsed p = Parse(Wrap(u"<EmployeeQueryRs requestID=\"0\" statusCode=\"0\">"
                              u"<EmployeeRet><ListID>1-1</ListID><FirstName></FirstName><LastName/></EmployeeRet>"
                              u"</EmployeeQueryRs>"));
  ASSERT_EQ(p.hr, S_OK) << kvcom::Bstr(p.error).Utf8();
  const auto record = RecordOf<IEmployeeRetList, IEmployeeRet>(p.set.Get(), 0, 0);
  ASSERT_TRUE(record);
  // Both spellings must give the same result: the value object exists, says that it is empty, and
  // refuses GetValue with KV_E_SET_EMPTY. That differs from KV_E_NOT_SET, which status values give
  // when they are absent.
  for (auto getter : {&IEmployeeRet::get_FirstName, &IEmployeeRet::get_LastName}) {
    ComPtr<IKVStringType> name;
    ASSERT_EQ((record.Get()->*getter)(name.GetAddressOf()), S_OK);
    ASSERT_TRUE(name);
    VARIANT_BOOL empty = VARIANT_FALSE;
    name->IsEmpty(&empty);
    EXPECT_EQ(empty, VARIANT_TRUE);
    Bstr text;
    EXPECT_EQ(name->GetValue(text.Out()), kvfc1::KV_E_SET_EMPTY);
  }
  // A value alternative of an OR choice, and an item of a value list, written empty.
  const Parsed item = Parse(Wrap(u"<ItemServiceQueryRs requestID=\"0\" statusCode=\"0\"><ItemServiceRet>"
                                 u"<ListID>1-1</ListID><SalesOrPurchase><Desc>d</Desc><Price/></SalesOrPurchase>"
                                 u"</ItemServiceRet></ItemServiceQueryRs>"
                                 u"<HostQueryRs requestID=\"1\" statusCode=\"0\"><HostRet><ProductName>p</ProductName>"
                                 u"<SupportedKVXMLVersion>1.0</SupportedKVXMLVersion><SupportedKVXMLVersion/>"
                                 u"</HostRet></HostQueryRs>"));
  ASSERT_EQ(item.hr, S_OK) << kvcom::Bstr(item.error).Utf8();
  const auto service = RecordOf<IItemServiceRetList, IItemServiceRet>(item.set.Get(), 0, 0);
  ASSERT_TRUE(service);
  ComPtr<IORSalesPurchase> or_sales;
  ASSERT_EQ(service->get_ORSalesPurchase(or_sales.GetAddressOf()), S_OK);
  ComPtr<ISalesOrPurchase> sales;
  ASSERT_EQ(or_sales->get_SalesOrPurchase(sales.GetAddressOf()), S_OK);
  ComPtr<IORPrice> or_price;
  ASSERT_EQ(sales->get_ORPrice(or_price.GetAddressOf()), S_OK);
  ENORPrice which = orpNA;
  ASSERT_EQ(or_price->get_ortype(&which), S_OK);
  // The empty Price still decides the choice. The variable starts as orpNA, so a getter that left
  // it untouched would not pass.
  EXPECT_EQ(which, orpPrice);
  ComPtr<IKVPriceType> price;
  ASSERT_EQ(or_price->get_Price(price.GetAddressOf()), S_OK);
  ASSERT_TRUE(price);
  double price_value = 0;
  EXPECT_EQ(price->GetValue(&price_value), kvfc1::KV_E_SET_EMPTY);
  // Unlike the queries for customers, employees and items, the host query has a single record as
  // its detail, not a list.
  const auto host = DetailAs<IHostRet>(item.set.Get(), 1);
  ASSERT_TRUE(host);
  ComPtr<IBSTRList> versions;
  ASSERT_EQ(host->get_SupportedKVXMLVersionList(versions.GetAddressOf()), S_OK);
  LONG count = 0;
  versions->Count(&count);
  // One item for "1.0" and one for the empty element; an empty item is counted, not skipped.
  EXPECT_EQ(count, 2);

  // An attribute on such an element still fails, as on any value element.
  const Parsed q = Parse(Wrap(u"<EmployeeQueryRs requestID=\"0\"><EmployeeRet><LastName statusCode=\"1\"/>"
                              u"</EmployeeRet></EmployeeQueryRs>"));
  EXPECT_EQ(q.hr, kvfc1::KV_E_PARSE);
}

namespace {

// A null pointer and any failed GetValue both give "<unset>". An element that is present but empty
// fails with KV_E_SET_EMPTY and would look the same, so tests that need the difference ask
// IsEmpty.
std::string StringOf(IKVStringType* value) {
  Bstr text;
  return value && SUCCEEDED(value->GetValue(text.Out())) ? text.Utf8() : std::string("<unset>");
}

// A string child of `object` read through `getter`, as the client reads it.
template <class O>
std::string Read(O* object, HRESULT (O::*getter)(IKVStringType**)) {
  ComPtr<IKVStringType> value;
  EXPECT_EQ((object->*getter)(value.GetAddressOf()), S_OK);
  return StringOf(value.Get());
}

}  // namespace

// Records keep the texts they read themselves, and their children are held in storage that
// grows as the client asks for them: a record and anything fetched from it outlive the response
// (run under ASan, a dangling text or child shows here).
TEST(Responses, RecordsAndTheirChildrenOutliveTheResponse) {
  // Not const like the other results, because the set is released half-way through. The record
  // mixes an escaped character, an accented one, a surrogate pair, an empty element and a repeated
  // Name, so that texts of different kinds must all outlive the document.
  Parsed p = Parse(Wrap(u"<CustomerQueryRs requestID=\"0\" statusCode=\"0\">\r\n"
                              u"<CustomerRet>\r\n<ListID>10-1</ListID>\r\n<Name>First</Name>\r\n"
                              u"<FullName>Abe &amp; Sons:Job \u00e9</FullName>\r\n<IsActive>true</IsActive>\r\n"
                              u"<CompanyName/>\r\n<FirstName>Abe</FirstName>\r\n<LastName>Lincoln</LastName>\r\n"
                              u"<BillAddress>\r\n<Addr1>1 Main Street</Addr1>\r\n<City>Bayshore</City>\r\n"
                              u"</BillAddress>\r\n<Phone>555-0100</Phone>\r\n<Fax>555-0101</Fax>\r\n"
                              u"<Email>abe@example.com</Email>\r\n<Contact>Mary</Contact>\r\n"
                              u"<Notes>\U0001F600 notes</Notes>\r\n<Name>Second</Name>\r\n</CustomerRet>\r\n"
                              u"<CustomerRet><Name>Other</Name></CustomerRet>\r\n"
                              u"</CustomerQueryRs>\r\n"));
  ASSERT_EQ(p.hr, S_OK) << kvcom::Bstr(p.error).Utf8();
  ComPtr<ICustomerRet> record = RecordOf<ICustomerRetList, ICustomerRet>(p.set.Get(), 0, 0);
  // The second record is held as well, to show that releasing the first one with its children
  // leaves it intact.
  ComPtr<ICustomerRet> other = RecordOf<ICustomerRetList, ICustomerRet>(p.set.Get(), 0, 1);
  ASSERT_TRUE(record && other);
  // One value fetched while the response is alive, everything else after it is gone.
  ComPtr<IKVStringType> phone;
  // This child is made before the response goes and the others after it. The first must not point
  // into the document, and the later ones must be built from what the record kept.
  ASSERT_EQ(record->get_Phone(phone.GetAddressOf()), S_OK);
  // The test holds no other reference to the set, its list or the details, only the two records
  // and the phone value.
  p.set.Reset();

  EXPECT_EQ(StringOf(phone.Get()), "555-0100");
  // A repeated element: the later text wins.
  EXPECT_EQ(Read(record.Get(), &ICustomerRet::get_Name), "Second");
  EXPECT_EQ(Read(record.Get(), &ICustomerRet::get_FullName), "Abe & Sons:Job \xC3\xA9");
  EXPECT_EQ(Read(record.Get(), &ICustomerRet::get_Notes), "\xF0\x9F\x98\x80 notes");
  // Salutation does not occur in the document and is the one value here that must read as
  // "<unset>"; the others make sure that neighbouring fields are not mixed up.
  const std::pair<HRESULT (ICustomerRet::*)(IKVStringType**), const char*> values[] = {
      {&ICustomerRet::get_FirstName, "Abe"}, {&ICustomerRet::get_LastName, "Lincoln"},
      {&ICustomerRet::get_Fax, "555-0101"},  {&ICustomerRet::get_Email, "abe@example.com"},
      {&ICustomerRet::get_Contact, "Mary"},  {&ICustomerRet::get_Salutation, "<unset>"},
  };
  for (const auto& [getter, text] : values) EXPECT_EQ(Read(record.Get(), getter), text);
  // Read would show "<unset>" for this empty element, as it does for the missing Salutation. Going
  // through the value object shows that CompanyName was present.
  ComPtr<IKVStringType> company;
  ASSERT_EQ(record->get_CompanyName(company.GetAddressOf()), S_OK);
  ASSERT_TRUE(company);
  VARIANT_BOOL empty = VARIANT_FALSE;
  company->IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
  ComPtr<IKVBoolType> active;
  ASSERT_EQ(record->get_IsActive(active.GetAddressOf()), S_OK);
  VARIANT_BOOL is_active = VARIANT_FALSE;
  EXPECT_EQ(active->GetValue(&is_active), S_OK);
  EXPECT_EQ(is_active, VARIANT_TRUE);

  // The address outlives the record as well.
  ComPtr<IAddress> address;
  ASSERT_EQ(record->get_BillAddress(address.GetAddressOf()), S_OK);
  ASSERT_TRUE(address);
  // From here on the address is the only part of the first record still held, besides the phone
  // value. Its texts are read for the first time after the record has gone.
  record.Reset();
  EXPECT_EQ(Read(address.Get(), &IAddress::get_City), "Bayshore");
  EXPECT_EQ(Read(address.Get(), &IAddress::get_Addr1), "1 Main Street");
  EXPECT_EQ(Read(other.Get(), &ICustomerRet::get_Name), "Other");
  // Checked again, now that both the response and the record the value came from are released.
  EXPECT_EQ(StringOf(phone.Get()), "555-0100");
}
