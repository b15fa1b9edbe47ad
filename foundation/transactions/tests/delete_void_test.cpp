// Deleting list records and transactions and voiding transactions: three requests that came
// with kvXML 1.1, whose kind and identifier stand directly in the request element, and whose
// confirmations stand directly in the response element, empty values included.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Version 1.1 for the objects that are built without a request set, the lowest version that has
// these three requests.
const VersionPair kV11{1, 1};

TEST(DeleteAndVoidRequests, CameWithVersion11AndTheirRefusalLeavesTheSetAsItWas) {
  // The helper passes the out pointer as an IKVBase, so one signature serves the three append
  // calls. The cast relies on IKVBase being the base of each request interface, because the helper
  // sees the new object through that base.
  ExpectCameWithVersion11("ListDelRq", [](IMsgSetRequest* s, IKVBase** out) {
    return s->AppendListDelRq(reinterpret_cast<IListDel**>(out));
  });
  ExpectCameWithVersion11("TxnDelRq", [](IMsgSetRequest* s, IKVBase** out) {
    return s->AppendTxnDelRq(reinterpret_cast<ITxnDel**>(out));
  });
  ExpectCameWithVersion11("TxnVoidRq", [](IMsgSetRequest* s, IKVBase** out) {
    return s->AppendTxnVoidRq(reinterpret_cast<ITxnVoid**>(out));
  });
}

TEST(DeleteAndVoidRequests, TheKindAndTheIdentifierStandDirectlyInTheRequestElement) {
  auto set = NewSet(1, 1);
  ComPtr<ITxnDel> del;
  ASSERT_EQ(set->AppendTxnDelRq(del.GetAddressOf()), S_OK);
  // Set in the other order: the document follows the table.
  ASSERT_EQ(Get(del.Get(), &ITxnDel::get_TxnID)->SetValue(Bstr(u"1A-1045216800")), S_OK);
  // The enum value is written as the name of the kind, here TimeTracking, and not as a number.
  ASSERT_EQ(Get(del.Get(), &ITxnDel::get_TxnDelType)->SetValue(tdtTimeTracking), S_OK);
  ComPtr<ITxnVoid> txn_void;
  ASSERT_EQ(set->AppendTxnVoidRq(txn_void.GetAddressOf()), S_OK);
  // This one is set in document order, kind before identifier. The expected text has the same
  // shape as for the deletion above, whose setters ran the other way round.
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnVoidType)->SetValue(tvtJournalEntry), S_OK);
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnID)->SetValue(Bstr(u"2B-1045216800")), S_OK);
  ComPtr<IListDel> list_del;
  ASSERT_EQ(set->AppendListDelRq(list_del.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(list_del.Get(), &IListDel::get_ListDelType)->SetValue(ldtItemGroup), S_OK);
  ASSERT_EQ(Get(list_del.Get(), &IListDel::get_ListID)->SetValue(Bstr(u"80000007-1041843730")), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // The additions of the other tests have an element such as CheckAdd inside the request element.
  // Here the two values follow the request tag at once, and the requests are numbered 0, 1 and 2
  // as they were appended.
  EXPECT_EQ(RequestLines(set.Get()),
            "<TxnDelRq requestID = \"0\">\r\n<TxnDelType>TimeTracking</TxnDelType>\r\n<TxnID>1A-1045216800</TxnID>\r\n"
            "</TxnDelRq>\r\n"
            "<TxnVoidRq requestID = \"1\">\r\n<TxnVoidType>JournalEntry</TxnVoidType>\r\n<TxnID>2B-1045216800</TxnID>\r\n"
            "</TxnVoidRq>\r\n"
            "<ListDelRq requestID = \"2\">\r\n<ListDelType>ItemGroup</ListDelType>\r\n<ListID>80000007-1041843730</ListID>\r\n"
            "</ListDelRq>\r\n");
}

// The three requests are left incomplete in three ways: the list deletion has neither value, the
// transaction deletion lacks its kind and the voiding lacks its identifier.
TEST(DeleteAndVoidRequests, VerificationWantsTheKindAndTheIdentifier) {
  auto set = NewSet(1, 1);
  ComPtr<IListDel> list_del;
  ASSERT_EQ(set->AppendListDelRq(list_del.GetAddressOf()), S_OK);
  ComPtr<ITxnDel> del;
  ASSERT_EQ(set->AppendTxnDelRq(del.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(del.Get(), &ITxnDel::get_TxnID)->SetValue(Bstr(u"1A-1045216800")), S_OK);
  ComPtr<ITxnVoid> txn_void;
  ASSERT_EQ(set->AppendTxnVoidRq(txn_void.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnVoidType)->SetValue(tvtCheck), S_OK);

  // An empty request is no query: it misses both; each other misses the one not set.
  EXPECT_EQ(VerifyOf(list_del.Get()).text,
            "ListDelType: required field is missing\r\nListID: required field is missing\r\n");
  EXPECT_EQ(VerifyOf(del.Get()).text, "TxnDelType: required field is missing\r\n");
  EXPECT_EQ(VerifyOf(txn_void.Get()).text, "TxnID: required field is missing\r\n");
  // Incomplete requests make the whole set fail.
  EXPECT_FALSE(VerifySet(set.Get()).ok);

  // The missing values are filled in on the same objects that have just failed. Verification looks
  // at the present state each time, so an earlier failure does not stick.
  ASSERT_EQ(Get(list_del.Get(), &IListDel::get_ListDelType)->SetValue(ldtAccount), S_OK);
  ASSERT_EQ(Get(list_del.Get(), &IListDel::get_ListID)->SetValue(Bstr(u"80000001-1041843730")), S_OK);
  ASSERT_EQ(Get(del.Get(), &ITxnDel::get_TxnDelType)->SetValue(tdtEstimate), S_OK);
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnID)->SetValue(Bstr(u"2B-1045216800")), S_OK);
  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
}

TEST(DeleteAndVoidRequests, KindsOutsideTheirEnumAndLongIdentifiersAreRefused) {
  auto list_del = Make<CListDel, IListDel>(true, &kV11);
  auto del = Make<CTxnDel, ITxnDel>(true, &kV11);
  auto txn_void = Make<CTxnVoid, ITxnVoid>(true, &kV11);
  // The setters run while the table is being filled. A braced list is evaluated from left to
  // right, so in each row the accepted kind is set before the refused one, and the check on the
  // kept value below depends on that.
  const struct {
    const char* what;
    HRESULT last_ok, first_refused;
  } kinds[] = {
      {"ListDelType", Get(list_del.Get(), &IListDel::get_ListDelType)->SetValue(ldtItemGroup),
       Get(list_del.Get(), &IListDel::get_ListDelType)->SetValue(static_cast<ENListDelType>(27))},
      {"TxnDelType", Get(del.Get(), &ITxnDel::get_TxnDelType)->SetValue(tdtJournalEntry),
       Get(del.Get(), &ITxnDel::get_TxnDelType)->SetValue(static_cast<ENTxnDelType>(15))},
      // Estimates, payments, charges, charge credits, purchase orders and time entries can be
      // deleted but not voided: the void kinds end with journal entries at 8.
      {"TxnVoidType", Get(txn_void.Get(), &ITxnVoid::get_TxnVoidType)->SetValue(tvtJournalEntry),
       Get(txn_void.Get(), &ITxnVoid::get_TxnVoidType)->SetValue(static_cast<ENTxnVoidType>(9))},
  };
  // The results are already stored at this point, and the loop only compares them. The field name
  // is added to the message because the rows share the same two lines.
  for (const auto& k : kinds) {
    EXPECT_EQ(k.last_ok, S_OK) << k.what;
    EXPECT_EQ(k.first_refused, KV_E_ENUM_RANGE) << k.what;
  }
  // The start value differs from the kind that was set, so the comparison proves that the stored
  // value was read. The refused number 9 came last and must not have replaced the journal entry.
  ENTxnVoidType kept = tvtInvoice;
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnVoidType)->GetValue(&kept), S_OK);
  EXPECT_EQ(kept, tvtJournalEntry) << "a refused kind keeps the one set before";

  auto id = Get(del.Get(), &ITxnDel::get_TxnID);
  // An identifier may have 36 characters, and the 37th makes it too long. The same bound is tried
  // on the list identifier below.
  EXPECT_EQ(id->SetValue(Bstr(std::u16string(36, u'9'))), S_OK);
  EXPECT_EQ(id->SetValue(Bstr(std::u16string(37, u'9'))), KV_E_TOO_LONG);
  EXPECT_EQ(Get(list_del.Get(), &IListDel::get_ListID)->SetValue(Bstr(std::u16string(37, u'9'))), KV_E_TOO_LONG);
}

// ---- confirmations ---------------------------------------------------------------------------

// The response type a response reports.
SHORT ResponseTypeAt(IMsgSetResponse* set, LONG index) {
  ComPtr<IResponseList> list;
  // EXPECT is used here because the fatal ASSERT form cannot stand in a function that returns a
  // value. The tests below therefore guard against null themselves.
  EXPECT_EQ(set->get_ResponseList(list.GetAddressOf()), S_OK);
  ComPtr<IResponse> response;
  ComPtr<IResponseType> type;
  SHORT value = 0;
  // Each step runs only if the one before it succeeded and gave an object. If one of them fails,
  // the result stays 0 and the caller's comparison has to show the failure.
  if (list && SUCCEEDED(list->GetAt(index, response.GetAddressOf())) && response &&
      SUCCEEDED(response->get_Type(type.GetAddressOf())) && type)
    type->GetValue(&value);
  return value;
}

TEST(DeleteAndVoidConfirmations, TheValuesOfEachRecordStandDirectlyInItsResponse) {
  // Length limits bind what a client sets and not what a response brings, so a name of 5000
  // characters has to arrive uncut.
  const std::string long_name(5000, 'N');
  // Four responses: a voided check, a deleted customer without a name, a deleted vendor without a
  // time, and a deleted time entry with an empty number. Their positions 0 to 3 are the indexes
  // used below.
  const std::string responses =
      "<TxnVoidRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      "<TxnVoidType>Check</TxnVoidType>\r\n<TxnID>2B-1045216800</TxnID>\r\n"
      "<TimeCreated>2003-02-14T10:00:00</TimeCreated>\r\n<TimeModified>2003-02-15T11:30:00</TimeModified>\r\n"
      "<RefNumber>1207</RefNumber>\r\n</TxnVoidRs>\r\n"
      "<ListDelRs requestID=\"1\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      "<ListDelType>Customer</ListDelType>\r\n<ListID>80000001-1041843730</ListID>\r\n"
      "<TimeDeleted>2003-02-15T11:31:00</TimeDeleted>\r\n</ListDelRs>\r\n"
      "<ListDelRs requestID=\"2\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      "<ListDelType>Vendor</ListDelType>\r\n<ListID>80000002-1041843730</ListID>\r\n"
      "<FullName>" + long_name + "</FullName>\r\n</ListDelRs>\r\n"
      "<TxnDelRs requestID=\"3\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      "<TxnDelType>TimeTracking</TxnDelType>\r\n<TxnID>1A-1045216800</TxnID>\r\n<RefNumber/>\r\n</TxnDelRs>\r\n";
  const Parsed p = ParseResponses(responses, 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  EXPECT_EQ(ResponseTypeAt(p.set.Get(), 0), rtTxnVoidRs);
  EXPECT_EQ(ResponseTypeAt(p.set.Get(), 1), rtListDelRs);
  EXPECT_EQ(ResponseTypeAt(p.set.Get(), 3), rtTxnDelRs);

  // The response has no TxnVoidRet element around its values, yet the detail is one record that
  // reports this name.
  auto voided = DetailAt<ITxnVoidRet>(p.set.Get(), 0);
  ASSERT_TRUE(voided);
  EXPECT_EQ(TypeOfObject(voided.Get()).name, "TxnVoidRet");
  ENTxnVoidType void_type = tvtInvoice;
  ASSERT_EQ(Get(voided.Get(), &ITxnVoidRet::get_TxnVoidType)->GetValue(&void_type), S_OK);
  EXPECT_EQ(void_type, tvtCheck);
  Bstr text;
  ASSERT_EQ(Get(voided.Get(), &ITxnVoidRet::get_TxnID)->GetValue(text.Out()), S_OK);
  EXPECT_EQ(text, u"2B-1045216800");
  DATE created = 0, modified = 0;
  ASSERT_EQ(Get(voided.Get(), &ITxnVoidRet::get_TimeCreated)->GetValue(&created), S_OK);
  // The whole part is the day and the fraction is the time of day: ten o'clock is 10/24. Such
  // fractions have no exact binary form, hence the comparison with a small tolerance.
  EXPECT_DOUBLE_EQ(created, 37666.0 + 10.0 / 24);  // 2003-02-14T10:00:00
  ASSERT_EQ(Get(voided.Get(), &ITxnVoidRet::get_TimeModified)->GetValue(&modified), S_OK);
  // Half past eleven is 11.5 hours of 24, on the day after the creation.
  EXPECT_DOUBLE_EQ(modified, 37667.0 + 11.5 / 24);
  EXPECT_EQ(TextOf(Get(voided.Get(), &ITxnVoidRet::get_RefNumber).Get()), "1207");

  auto customer = DetailAt<IListDelRet>(p.set.Get(), 1);
  ASSERT_TRUE(customer);
  EXPECT_FALSE(Get(customer.Get(), &IListDelRet::get_FullName)) << "no FullName in the response, none in the record";
  DATE deleted_at = 0;
  ASSERT_EQ(Get(customer.Get(), &IListDelRet::get_TimeDeleted)->GetValue(&deleted_at), S_OK);
  // Counted in minutes, 11:31 is 11 * 60 + 31 = 691 of the 1440 in a day.
  EXPECT_DOUBLE_EQ(deleted_at, 37667.0 + (11 * 60 + 31) / 1440.0);
  auto vendor = DetailAt<IListDelRet>(p.set.Get(), 2);
  ASSERT_TRUE(vendor);
  EXPECT_EQ(TextOf(Get(vendor.Get(), &IListDelRet::get_FullName).Get()), long_name) << "read whole";
  // The vendor is the reverse of the customer: it has a name but no time, and the absent time
  // gives null.
  EXPECT_FALSE(Get(vendor.Get(), &IListDelRet::get_TimeDeleted));

  auto deleted = DetailAt<ITxnDelRet>(p.set.Get(), 3);
  ASSERT_TRUE(deleted);
  ENTxnDelType del_type = tdtInvoice;
  ASSERT_EQ(Get(deleted.Get(), &ITxnDelRet::get_TxnDelType)->GetValue(&del_type), S_OK);
  EXPECT_EQ(del_type, tdtTimeTracking);
  // Present but empty: the record holds the value object, which says so.
  auto ref = Get(deleted.Get(), &ITxnDelRet::get_RefNumber);
  ASSERT_TRUE(ref);
  // An element with no content differs from an absent one. The number exists as an object whose
  // read returns KV_E_SET_EMPTY, while the time below was never in the response and is null.
  EXPECT_EQ(ref->GetValue(text.Out()), KV_E_SET_EMPTY);
  EXPECT_FALSE(Get(deleted.Get(), &ITxnDelRet::get_TimeDeleted));
}

TEST(DeleteAndVoidConfirmations, AValueOutsideTheRecordFailsTheWholeParse) {
  // TimeCreated is read in the confirmation of a voiding above but does not belong to that of a
  // deletion. The error names TxnDelRet as the parent, although no such element stands in the
  // text.
  EXPECT_EQ(ParseFailureOf("TxnDelRs", "<TxnDelType>Bill</TxnDelType>\r\n<TimeCreated>2003-02-14T10:00:00</TimeCreated>\r\n"),
            ParseError(UnexpectedElement("TxnDelRet", "TimeCreated", "2003-02-14T10:00:00")));
}

}  // namespace
