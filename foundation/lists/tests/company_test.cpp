// The company, host and preferences records: the three requests that carry no object (the
// preferences one refused at kvXML 1.0), the records as a response document fills them, and the
// stand-in answering the three queries from its company file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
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

// Passed by address when the tests make their objects. At namespace scope it outlives all of them,
// so the pointer stays valid whether or not an object keeps it.
const VersionPair kV11{1, 1};

// What a value reports as its maximum ("" for none).
template <class V>
std::string MaxOf(V* value) {
  // A null value gives a marker text instead of a crash. The marker differs from "", so a value
  // that was not read cannot pass for one without a maximum.
  if (!value) return "<missing>";
  Bstr max;
  HRESULT hr;
  // The integer interface asks for its limit through GetMaxValue, the others through GetMaxLength.
  // Because the branch is chosen at compile time, V needs to have only the method that its branch
  // calls. Both methods deliver the limit as text, which is why one helper can serve them all.
  if constexpr (std::is_same_v<V, IKVIntType>)
    hr = value->GetMaxValue(max.Out());
  else
    hr = value->GetMaxLength(max.Out());
  // The text is read only after a success; a failed call gives a marker that matches none of the
  // expected maxima.
  return SUCCEEDED(hr) ? max.Utf8() : "<failed>";
}

// ---- the records on their own --------------------------------------------------------------------

TEST(CompanyObjects, EveryRecordIsMadeForTheDetailOfItsResponse) {
  // One row holds the tag of a response, then the type name and type number that the object
  // created for it must report.
  struct Case {
    const char* response;
    const char* type;
    SHORT value;
  };
  for (const Case& c : {Case{"CompanyQueryRs", "CompanyRet", 228}, Case{"HostQueryRs", "HostRet", 353},
                        Case{"PreferencesQueryRs", "PreferencesRet", 185}}) {
    IKVBase* detail = nullptr;
    // Starts as true, the opposite of what is expected, so the check below passes only if
    // CreateDetailObject really wrote the flag.
    bool is_list = true;
    // An assertion, because the pointer is used right after it. The streamed tag tells which row
    // of the table failed.
    ASSERT_TRUE(CreateDetailObject(Tag(c.response), &detail, &is_list, &kV11)) << c.response;
    // The smart pointer holds the object until the end of this pass, so the raw pointer can still
    // be used in the checks below.
    ComPtr<IKVBase> owned = kvcom::Adopt(detail);
    EXPECT_FALSE(is_list);
    EXPECT_EQ(TypeOfObject(detail).name, c.type);
    EXPECT_EQ(TypeOfObject(detail).value, c.value);
  }
}

// A record made for reading hands out null for a child that was not read, so each value is first
// fed in through the reader and only then asked for its maximum. Most checks therefore come in
// pairs: an Element call, then MaxOf on the matching getter.
TEST(CompanyObjects, LimitsAreWhatTheValuesReport) {
  auto company = Make<CCompanyRet, ICompanyRet>(false, &kV11);
  SAXParseable* reader = Reader(company.Get());
  // Longer than the 59 characters that CompanyName reports below, to show that reading does not
  // apply the limit.
  const std::string long_name(80, 'c');
  for (const char* name : {"CompanyName", "LegalCompanyName", "Phone", "Fax", "Email", "CompanyEmailForCustomer",
                           "CompanyWebSite", "CompanyType"})
    Element(reader, name, long_name);
  auto company_name = Get(company.Get(), &ICompanyRet::get_CompanyName);
  // All 80 characters come back although the maximum is 59. The limit applies when a client calls
  // SetValue, not when a response is read, so a long name from the host is neither cut nor
  // refused.
  EXPECT_EQ(TextOf(company_name.Get()), long_name) << "stored as read";
  EXPECT_EQ(MaxOf(company_name.Get()), "59");
  // 60 characters is one more than the reported maximum, the shortest text that has to be refused.
  EXPECT_EQ(company_name->SetValue(Bstr(std::u16string(60, u'c'))), KV_E_TOO_LONG);
  // The braced list compiles only while these getters share exactly one member pointer type. A
  // getter that returns another interface has to be checked on its own.
  for (auto getter :
       {&ICompanyRet::get_LegalCompanyName, &ICompanyRet::get_Phone, &ICompanyRet::get_Fax, &ICompanyRet::get_Email,
        &ICompanyRet::get_CompanyEmailForCustomer, &ICompanyRet::get_CompanyWebSite, &ICompanyRet::get_CompanyType})
    EXPECT_EQ(MaxOf(Get(company.Get(), getter).Get()), "");

  auto host = Make<CHostRet, IHostRet>(false, &kV11);
  Element(Reader(host.Get()), "ProductName", "Kelvara");
  Element(Reader(host.Get()), "SupportedKVXMLVersion", "1.0");
  EXPECT_EQ(MaxOf(Get(host.Get(), &IHostRet::get_ProductName).Get()), "");
  // The versions are held by a list object rather than a single value. It also succeeds with an
  // empty text when there is no maximum, so the result code and the text are checked separately.
  Bstr list_max;
  ASSERT_EQ(Get(host.Get(), &IHostRet::get_SupportedKVXMLVersionList)->GetMaxLength(list_max.Out()), S_OK);
  EXPECT_EQ(list_max.Utf8(), "");

  auto finance = Make<CFinanceChargePreferences, IFinanceChargePreferences>(false, &kV11);
  // The largest number a LONG can hold. It is read back unchanged below, so reading it neither
  // overflows nor runs into a smaller limit.
  Element(Reader(finance.Get()), "GracePeriod", "2147483647");
  // HandleAggregate returns the reader of the child, and the elements inside the child must be fed
  // to that one, not to the reader of the group. It is checked for null before Element uses it.
  SAXParseable* account = Reader(finance.Get())->HandleAggregate(Tag("FinanceChargeAccountRef"));
  ASSERT_NE(account, nullptr);
  Element(account, "FullName", "Finance Charge Income");
  auto grace = Get(finance.Get(), &IFinanceChargePreferences::get_GracePeriod);
  EXPECT_EQ(MaxOf(grace.Get()), "");
  LONG days = 0;
  ASSERT_EQ(grace->GetValue(&days), S_OK);
  EXPECT_EQ(days, 2147483647);
  // Two steps down: from the group to its reference, then to the name in the reference. The smart
  // pointer from the inner call is a temporary that lives until the end of the whole statement, so
  // its raw pointer is still good while the outer call runs.
  auto account_name =
      Get(Get(finance.Get(), &IFinanceChargePreferences::get_FinanceChargeAccountRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(MaxOf(account_name.Get()), "159");

  auto purchases = Make<CPurchasesAndVendorsPreferences, IPurchasesAndVendorsPreferences>(false, &kV11);
  Element(Reader(purchases.Get()), "DaysBillsAreDue", "400");
  EXPECT_EQ(MaxOf(Get(purchases.Get(), &IPurchasesAndVendorsPreferences::get_DaysBillsAreDue).Get()), "");

  // The same kind of child, a reference, with a different maximum in each group.
  auto sales = Make<CSalesAndCustomersPreferences, ISalesAndCustomersPreferences>(false, &kV11);
  Element(Reader(sales.Get())->HandleAggregate(Tag("DefaultShipMethodRef")), "FullName", "Truck");
  // Here the name in a reference may have 15 characters, while the finance charge account above
  // allowed 159. The limit comes from the place where the reference stands, not from the reference
  // interface, so a new reference child needs its own maximum.
  EXPECT_EQ(MaxOf(Get(Get(sales.Get(), &ISalesAndCustomersPreferences::get_DefaultShipMethodRef).Get(),
                      &IKVBaseRef::get_FullName)
                      .Get()),
            "15");
  auto tax = Make<CSalesTaxPreferences, ISalesTaxPreferences>(false, &kV11);
  Element(Reader(tax.Get())->HandleAggregate(Tag("DefaultItemSalesTaxRef")), "FullName", "Lane County");
  Element(Reader(tax.Get())->HandleAggregate(Tag("DefaultTaxableSalesTaxCodeRef")), "FullName", "Tax");
  // Even two references within the same group differ: 31 for the tax item and 3 for the tax code.
  // The text "Tax" fed in above fills the second limit exactly.
  EXPECT_EQ(
      MaxOf(Get(Get(tax.Get(), &ISalesTaxPreferences::get_DefaultItemSalesTaxRef).Get(), &IKVBaseRef::get_FullName)
                .Get()),
      "31");
  EXPECT_EQ(MaxOf(Get(Get(tax.Get(), &ISalesTaxPreferences::get_DefaultTaxableSalesTaxCodeRef).Get(),
                      &IKVBaseRef::get_FullName)
                      .Get()),
            "3");
}

// Asking a record made for reading for a child must not bring that child into being. Otherwise a
// client could not tell a group that the response left out from one that came empty.
TEST(CompanyObjects, NothingIsCreatedOutsideReading) {
  auto preferences = Make<CPreferencesRet, IPreferencesRet>(false, &kV11);
  // Two rounds, because a getter that returned null but created the child on the way would be
  // caught only by the second call.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Get(preferences.Get(), &IPreferencesRet::get_AccountingPreferences));
    EXPECT_FALSE(Get(preferences.Get(), &IPreferencesRet::get_TimeTrackingPreferences));
  }
  auto host = Make<CHostRet, IHostRet>(false, &kV11);
  // A repeated element that did not occur gives a null list, not a list with no entries, so a
  // caller has to test the pointer before counting.
  EXPECT_FALSE(Get(host.Get(), &IHostRet::get_SupportedKVXMLVersionList));
}

// ---- requests as the message set writes them --------------------------------------------------------

TEST(CompanyRequests, TheThreeQueriesAreEmptyRequestElements) {
  // The first two numbers are the kvXML version, which shows up in the DOCTYPE below as 1.1. The
  // last argument becomes the onError text "stopOnError".
  auto set = NewSet(1, 1, roeStop);
  ASSERT_EQ(set->AppendCompanyQueryRq(), S_OK);
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  ASSERT_EQ(set->AppendPreferencesQueryRq(), S_OK);
  Bstr text;
  // Starts as false so that the verdict has to come from Verify. The call itself returns S_OK to
  // say that the check ran; whether the set is valid is told only by this flag, with the reasons
  // in the text.
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(set->Verify(text.Out(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << text.Utf8();
  // The whole document is compared, so line ends, the blanks around the equals signs and the order
  // all count. Request IDs start at 0 and follow the order of the Append calls. Requests without
  // an object are written as one closed element.
  EXPECT_EQ(Document(set.Get()),
            "<?xml version=\"1.0\" ?>\r\n"
            "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.1//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n"
            "<KVXML>\r\n"
            "<KVXMLMsgsRq onError = \"stopOnError\">\r\n"
            "<CompanyQueryRq requestID = \"0\"/>\r\n"
            "<HostQueryRq requestID = \"1\"/>\r\n"
            "<PreferencesQueryRq requestID = \"2\"/>\r\n"
            "</KVXMLMsgsRq>\r\n"
            "</KVXML>\r\n");
}

TEST(CompanyRequests, PreferencesAreRefusedAtVersion10) {
  // The same set as above but for version 1.0, in which the company and host queries exist and the
  // preferences query does not.
  auto set = NewSet(1, 0, roeStop);
  ASSERT_EQ(set->AppendCompanyQueryRq(), S_OK);
  // The refusal comes when the request is appended, before anything is verified or sent, so the
  // caller learns at once which request does not fit the version.
  EXPECT_EQ(set->AppendPreferencesQueryRq(), KV_E_NOT_IN_VERSION);
  // The result code alone does not carry the reason; the wording is fetched separately, right
  // after the call that failed.
  EXPECT_EQ(kvcom::TakeErrorDescription(), u"This request is not supported in the specified kvXML version.");
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  // The refused request left nothing behind: the host query is the second request.
  const std::string doc = Document(set.Get());
  // The searched text runs on to the closing tag, so nothing can stand after the host query. Its
  // requestID of 1 shows that the refused request did not use up a number either.
  EXPECT_NE(doc.find("<CompanyQueryRq requestID = \"0\"/>\r\n<HostQueryRq requestID = \"1\"/>\r\n</KVXMLMsgsRq>"),
            std::string::npos)
      << doc;
  EXPECT_EQ(doc.find("Preferences"), std::string::npos);
}

// ---- responses read into typed records ---------------------------------------------------------------

std::vector<std::string> Strings(IBSTRList* list) {
  std::vector<std::string> out;
  LONG count = 0;
  // A null list or a failed count gives an empty vector, so the comparison in the calling test
  // fails with a readable message instead of crashing.
  if (!list || FAILED(list->Count(&count))) return out;
  // Indexes start at 0. For a list with two versions the loop reads entries 0 and 1, and the order
  // of the vector is the order of the list.
  for (LONG i = 0; i < count; ++i) {
    Bstr text;
    // The ASSERT macros of the test library return without a value and so cannot be used in a
    // function that returns one. After a failed read the loop goes on with whatever text it has,
    // and the failure is still recorded.
    EXPECT_EQ(list->GetAt(i, text.Out()), S_OK);
    out.push_back(text.Utf8());
  }
  return out;
}

// A null value is recorded as a failure here and then reported as false. A test that expects false
// therefore cannot pass by accident when the element is missing.
bool BoolOf(IKVBoolType* value) {
  VARIANT_BOOL b = VARIANT_FALSE;
  EXPECT_TRUE(value);
  if (value) {
    EXPECT_EQ(value->GetValue(&b), S_OK);
  }
  // Only VARIANT_TRUE, which is -1, counts as true; another nonzero number would come out as
  // false.
  return b == VARIANT_TRUE;
}

TEST(CompanyResponses, CompanyRecord) {
  // The result keeps the hr, the error text and the response set together. It has to stay in scope
  // while the test reads records from the set.
  const Parsed p = ParseResponses(
      "<CompanyQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">"
      "<CompanyRet><CompanyName>Orvane Demo Gardens</CompanyName>"
      "<Address><City>Springfield</City></Address>"
      "<LegalAddress><Addr1>400 Market Street</Addr1><Addr2>Suite 2</Addr2></LegalAddress>"
      "<Phone>555-0100</Phone><CompanyWebSite>http://www.orvane-demo.invalid/</CompanyWebSite>"
      "<FirstMonthFiscalYear>April</FirstMonthFiscalYear><FirstMonthIncomeTaxYear>January</FirstMonthIncomeTaxYear>"
      "<CompanyType>Landscaping &amp; Gardens</CompanyType></CompanyRet></CompanyQueryRs>\r\n");
  // When parsing fails, the message of the parser is printed and the test ends here, before it
  // touches a set that was not filled.
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // Set to a number that the response does not contain, so that the 0 expected below proves the
  // status was read from the statusCode attribute.
  LONG status = -1;
  auto company = DetailAt<ICompanyRet>(p.set.Get(), 0, &status);
  ASSERT_TRUE(company);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TextOf(Get(company.Get(), &ICompanyRet::get_CompanyName).Get()), "Orvane Demo Gardens");
  // The document holds the ampersand as an entity; the client sees the plain character.
  EXPECT_EQ(TextOf(Get(company.Get(), &ICompanyRet::get_CompanyType).Get()), "Landscaping & Gardens");
  auto address = Get(company.Get(), &ICompanyRet::get_Address);
  ASSERT_TRUE(address);
  EXPECT_EQ(TextOf(Get(address.Get(), &IAddress::get_City).Get()), "Springfield");
  // An address that was read with only a city has null for its other parts, not values with empty
  // text. Absence is kept at each level: for a whole address, and for a single line in one.
  for (auto getter : {&IAddress::get_Addr1, &IAddress::get_Addr2, &IAddress::get_Addr3, &IAddress::get_State,
                      &IAddress::get_PostalCode, &IAddress::get_Country})
    EXPECT_FALSE(Get(address.Get(), getter));
  // The first address has no Addr2, so this value can only come from the second one. Both use the
  // same interface, and this shows that their contents are kept apart.
  EXPECT_EQ(TextOf(Get(Get(company.Get(), &ICompanyRet::get_LegalAddress).Get(), &IAddress::get_Addr2).Get()),
            "Suite 2");
  EXPECT_FALSE(Get(company.Get(), &ICompanyRet::get_CompanyAddressForCustomer));
  EXPECT_FALSE(Get(company.Get(), &ICompanyRet::get_Email));
  // An enumeration variable starts on a constant other than the expected one, here January against
  // April. A getter that succeeds without writing anything would then be noticed.
  ENFirstMonthFiscalYear fiscal = fmfyJanuary;
  ASSERT_EQ(Get(company.Get(), &ICompanyRet::get_FirstMonthFiscalYear)->GetValue(&fiscal), S_OK);
  EXPECT_EQ(fiscal, fmfyApril);
  // January is the expected month this time, so the variable has to start on a different one.
  ENFirstMonthIncomeTaxYear tax = fmityDecember;
  ASSERT_EQ(Get(company.Get(), &ICompanyRet::get_FirstMonthIncomeTaxYear)->GetValue(&tax), S_OK);
  EXPECT_EQ(tax, fmityJanuary);
}

// The version element occurs twice in the record, and each occurrence adds an entry to the list
// instead of replacing the one before.
TEST(CompanyResponses, HostRecordListsItsVersionsInDocumentOrder) {
  const Parsed p = ParseResponses(
      "<HostQueryRs requestID=\"0\" statusCode=\"0\"><HostRet><ProductName>Kelvara Pro 2003</ProductName>"
      "<MajorVersion>12</MajorVersion><MinorVersion>0</MinorVersion>"
      "<SupportedKVXMLVersion>1.0</SupportedKVXMLVersion><SupportedKVXMLVersion>1.1</SupportedKVXMLVersion>"
      "</HostRet></HostQueryRs>\r\n");
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto host = DetailAt<IHostRet>(p.set.Get(), 0);
  ASSERT_TRUE(host);
  EXPECT_EQ(TextOf(Get(host.Get(), &IHostRet::get_ProductName).Get()), "Kelvara Pro 2003");
  // The version numbers are values with text, so they are compared as strings and not as integers.
  EXPECT_EQ(TextOf(Get(host.Get(), &IHostRet::get_MajorVersion).Get()), "12");
  EXPECT_EQ(TextOf(Get(host.Get(), &IHostRet::get_MinorVersion).Get()), "0");
  auto versions = Get(host.Get(), &IHostRet::get_SupportedKVXMLVersionList);
  EXPECT_EQ(Strings(versions.Get()), (std::vector<std::string>{"1.0", "1.1"}));
  Bstr none;
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. It gives
  // an error code rather than an empty text.
  EXPECT_EQ(versions->GetAt(2, none.Out()), KV_E_OUT_OF_RANGE);
}

TEST(CompanyResponses, PreferencesWithoutTheOptionalGroups) {
  // The booleans are deliberately mixed: the accounting group uses 1 and 0 as well as true and
  // false, and the reader has to accept both spellings. The sales tax and time tracking groups are
  // left out.
  const Parsed p = ParseResponses(
      "<PreferencesQueryRs requestID=\"0\" statusCode=\"0\"><PreferencesRet>"
      "<AccountingPreferences><IsUsingAccountNumbers>1</IsUsingAccountNumbers>"
      "<IsRequiringAccounts>false</IsRequiringAccounts><IsUsingClassTracking>true</IsUsingClassTracking>"
      "<IsUsingAuditTrail>0</IsUsingAuditTrail><IsAssigningJournalEntryNumbers>true</IsAssigningJournalEntryNumbers>"
      "<ClosingDate>2002-12-31</ClosingDate></AccountingPreferences>"
      "<FinanceChargePreferences><AnnualInterestRate>18.0</AnnualInterestRate><MinFinanceCharge>5.00</MinFinanceCharge>"
      "<GracePeriod>10</GracePeriod><FinanceChargeAccountRef><FullName>Finance Charge Income</FullName>"
      "</FinanceChargeAccountRef><IsAssessingForOverdueCharges>false</IsAssessingForOverdueCharges>"
      "<CalculateChargesFrom>InvoiceOrBilledDate</CalculateChargesFrom><IsMarkedToBePrinted>true</IsMarkedToBePrinted>"
      "</FinanceChargePreferences>"
      "<JobsAndEstimatesPreferences><IsUsingEstimates>true</IsUsingEstimates>"
      "<IsUsingProgressInvoicing>false</IsUsingProgressInvoicing>"
      "<IsPrintingItemsWithZeroAmounts>false</IsPrintingItemsWithZeroAmounts></JobsAndEstimatesPreferences>"
      "<PurchasesAndVendorsPreferences><IsUsingInventory>true</IsUsingInventory><DaysBillsAreDue>30</DaysBillsAreDue>"
      "<IsAutomaticallyUsingDiscounts>false</IsAutomaticallyUsingDiscounts></PurchasesAndVendorsPreferences>"
      "<ReportsPreferences><AgingReportBasis>AgeFromTransactionDate</AgingReportBasis>"
      "<SummaryReportBasis>Cash</SummaryReportBasis></ReportsPreferences>"
      "<SalesAndCustomersPreferences><DefaultFOB>Springfield</DefaultFOB><DefaultMarkup>25.0</DefaultMarkup>"
      "<IsTrackingReimbursedExpensesAsIncome>false</IsTrackingReimbursedExpensesAsIncome>"
      "<IsAutoApplyingPayments>true</IsAutoApplyingPayments></SalesAndCustomersPreferences>"
      "</PreferencesRet></PreferencesQueryRs>\r\n");
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto preferences = DetailAt<IPreferencesRet>(p.set.Get(), 0);
  ASSERT_TRUE(preferences);
  // The groups that the document does not carry are null, although the record as a whole was read
  // without error.
  EXPECT_FALSE(Get(preferences.Get(), &IPreferencesRet::get_SalesTaxPreferences));
  EXPECT_FALSE(Get(preferences.Get(), &IPreferencesRet::get_TimeTrackingPreferences));

  auto accounting = Get(preferences.Get(), &IPreferencesRet::get_AccountingPreferences);
  ASSERT_TRUE(accounting);
  // This value was written as 1, the next one as false and the third as 0, so the three checks
  // cover both ways to write a boolean.
  EXPECT_TRUE(BoolOf(Get(accounting.Get(), &IAccountingPreferences::get_IsUsingAccountNumbers).Get()));
  EXPECT_FALSE(BoolOf(Get(accounting.Get(), &IAccountingPreferences::get_IsRequiringAccounts).Get()));
  EXPECT_FALSE(BoolOf(Get(accounting.Get(), &IAccountingPreferences::get_IsUsingAuditTrail).Get()));
  DATE closing = 0;
  ASSERT_EQ(Get(accounting.Get(), &IAccountingPreferences::get_ClosingDate)->GetValue(&closing), S_OK);
  // An automation date counts days from 1899-12-30. The first day of 2000 is 36526, and the last
  // day of 2002 comes 1095 days later (366 + 365 + 364), which makes 37621. There is no time of
  // day, so the fraction is zero.
  EXPECT_DOUBLE_EQ(closing, 37621.0);  // 2002-12-31

  auto finance = Get(preferences.Get(), &IPreferencesRet::get_FinanceChargePreferences);
  ASSERT_TRUE(finance);
  double rate = 0;
  ASSERT_EQ(Get(finance.Get(), &IFinanceChargePreferences::get_AnnualInterestRate)->GetValue(&rate), S_OK);
  EXPECT_DOUBLE_EQ(rate, 18.0);
  // Starts on the other basis, so the expected one must have been translated from the text
  // InvoiceOrBilledDate.
  ENCalculateChargesFrom from = ccfDueDate;
  ASSERT_EQ(Get(finance.Get(), &IFinanceChargePreferences::get_CalculateChargesFrom)->GetValue(&from), S_OK);
  EXPECT_EQ(from, ccfInvoiceOrBilledDate);
  EXPECT_EQ(TextOf(Get(Get(finance.Get(), &IFinanceChargePreferences::get_FinanceChargeAccountRef).Get(),
                       &IKVBaseRef::get_FullName)
                       .Get()),
            "Finance Charge Income");

  auto purchases = Get(preferences.Get(), &IPreferencesRet::get_PurchasesAndVendorsPreferences);
  LONG days = 0;
  ASSERT_EQ(Get(purchases.Get(), &IPurchasesAndVendorsPreferences::get_DaysBillsAreDue)->GetValue(&days), S_OK);
  EXPECT_EQ(days, 30);
  // The same rule one level down: the group is there, but a reference that it may hold did not
  // come with the response and stays null.
  EXPECT_FALSE(Get(purchases.Get(), &IPurchasesAndVendorsPreferences::get_DefaultDiscountAccountRef));

  auto reports = Get(preferences.Get(), &IPreferencesRet::get_ReportsPreferences);
  // Both report settings start on the constant that the document does not name, for the same
  // reason as the months in the company record.
  ENAgingReportBasis aging = arbAgeFromDueDate;
  ASSERT_EQ(Get(reports.Get(), &IReportsPreferences::get_AgingReportBasis)->GetValue(&aging), S_OK);
  EXPECT_EQ(aging, arbAgeFromTransactionDate);
  ENSummaryReportBasis summary = srbAccrual;
  ASSERT_EQ(Get(reports.Get(), &IReportsPreferences::get_SummaryReportBasis)->GetValue(&summary), S_OK);
  EXPECT_EQ(summary, srbCash);

  auto sales = Get(preferences.Get(), &IPreferencesRet::get_SalesAndCustomersPreferences);
  EXPECT_EQ(TextOf(Get(sales.Get(), &ISalesAndCustomersPreferences::get_DefaultFOB).Get()), "Springfield");
  EXPECT_TRUE(BoolOf(Get(sales.Get(), &ISalesAndCustomersPreferences::get_IsAutoApplyingPayments).Get()));
  EXPECT_FALSE(Get(sales.Get(), &ISalesAndCustomersPreferences::get_DefaultShipMethodRef));
}

// An element that its parent does not know is not skipped. It stops the parse, and the caller gets
// an error code and a text that names the object which refused the element.
TEST(CompanyResponses, ElementsARecordOrGroupDoesNotDeclareFailTheWholeResponse) {
  struct Case {
    std::string response;
    std::string message;
  };
  // Whether a child counts as an element or as an aggregate depends on its shape in the document.
  // ProductName is a known value of the host record, but with a Name inside it arrives as an
  // aggregate and is refused under its own name before its content matters. The expected text
  // names the innermost object that was being filled: an error inside a group names the group, not
  // PreferencesRet.
  const std::vector<Case> cases = {
      // The company record holds an address under three names, never as "BillAddress".
      {"<CompanyQueryRs requestID=\"0\" statusCode=\"0\"><CompanyRet><BillAddress><City>x</City></BillAddress>"
       "</CompanyRet></CompanyQueryRs>",
       UnexpectedAggregate("CompanyRet", "BillAddress")},
      {"<CompanyQueryRs requestID=\"0\" statusCode=\"0\"><CompanyRet><Name>x</Name></CompanyRet></CompanyQueryRs>",
       UnexpectedElement("CompanyRet", "Name", "x")},
      // The host record has no aggregate child at all.
      {"<HostQueryRs requestID=\"0\" statusCode=\"0\"><HostRet><ProductName><Name>x</Name></ProductName></HostRet>"
       "</HostQueryRs>",
       UnexpectedAggregate("HostRet", "ProductName")},
      // The preferences record holds only groups; a group's value directly inside fails.
      {"<PreferencesQueryRs requestID=\"0\" statusCode=\"0\"><PreferencesRet><IsUsingEstimates>true</IsUsingEstimates>"
       "</PreferencesRet></PreferencesQueryRs>",
       UnexpectedElement("PreferencesRet", "IsUsingEstimates", "true")},
      // A group that holds only values takes no aggregate.
      {"<PreferencesQueryRs requestID=\"0\" statusCode=\"0\"><PreferencesRet><TimeTrackingPreferences>"
       "<FirstDayOfWeek><Name>x</Name></FirstDayOfWeek></TimeTrackingPreferences></PreferencesRet></"
       "PreferencesQueryRs>",
       UnexpectedAggregate("TimeTrackingPreferences", "FirstDayOfWeek")},
      {"<PreferencesQueryRs requestID=\"0\" statusCode=\"0\"><PreferencesRet><AccountingPreferences>"
       "<FinanceChargeAccountRef><FullName>x</FullName></FinanceChargeAccountRef></AccountingPreferences>"
       "</PreferencesRet></PreferencesQueryRs>",
       UnexpectedAggregate("AccountingPreferences", "FinanceChargeAccountRef")},
      // A group's element in another group.
      {"<PreferencesQueryRs requestID=\"0\" statusCode=\"0\"><PreferencesRet><SalesTaxPreferences>"
       "<DefaultShipMethodRef><FullName>Truck</FullName></DefaultShipMethodRef></SalesTaxPreferences>"
       "</PreferencesRet></PreferencesQueryRs>",
       UnexpectedAggregate("SalesTaxPreferences", "DefaultShipMethodRef")},
  };
  for (const Case& c : cases) {
    // Each case is parsed on its own, and the checks do not end the loop, so one run shows all the
    // rows that fail.
    const Parsed p = ParseResponses(c.response);
    EXPECT_EQ(p.hr, KV_E_PARSE) << c.response;
    // The reader puts this fixed beginning in front of the text from the object; the table holds
    // only the part that differs from case to case.
    EXPECT_EQ(p.error, "Error parsing. Message: " + c.message);
  }
}

// ---- the stand-in answers from its company file ------------------------------------------------------

class CompanyStandIn : public kvfc1_lists_test::StandInSession {};

TEST_F(CompanyStandIn, AnswersTheThreeQueriesFromTheCompanyFile) {
  auto set = NewQuerySet(1, 1);
  ASSERT_EQ(set->AppendCompanyQueryRq(), S_OK);
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  ASSERT_EQ(set->AppendPreferencesQueryRq(), S_OK);
  auto response = Send(set.Get());
  // The records are read from this response, so it is checked first and must be held until the
  // last of them has been looked at.
  ASSERT_TRUE(response);

  LONG status = -1;
  auto company = DetailAt<ICompanyRet>(response.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(company);
  EXPECT_EQ(TextOf(Get(company.Get(), &ICompanyRet::get_CompanyName).Get()), "Orvane Demo Gardens");
  EXPECT_EQ(TextOf(Get(company.Get(), &ICompanyRet::get_LegalCompanyName).Get()), "Orvane Demo Gardens & Co.");
  EXPECT_EQ(
      TextOf(Get(Get(company.Get(), &ICompanyRet::get_CompanyAddressForCustomer).Get(), &IAddress::get_Addr1).Get()),
      "P.O. Box 12");

  // Reset before the next record is fetched. Otherwise the 0 left by the company would satisfy the
  // check even if no status was written.
  status = -1;
  auto host = DetailAt<IHostRet>(response.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(host);
  EXPECT_EQ(TextOf(Get(host.Get(), &IHostRet::get_MajorVersion).Get()), "12");
  EXPECT_EQ(Strings(Get(host.Get(), &IHostRet::get_SupportedKVXMLVersionList).Get()),
            (std::vector<std::string>{"1.0", "1.1"}));

  status = -1;
  auto preferences = DetailAt<IPreferencesRet>(response.Get(), 2, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(preferences);
  // Unlike the parsed example above, the company file supplies the sales tax and time tracking
  // groups, so the tests together cover these groups both missing and present.
  auto tax = Get(preferences.Get(), &IPreferencesRet::get_SalesTaxPreferences);
  ASSERT_TRUE(tax);
  // Starts on monthly, while the company file is expected to say quarterly.
  ENPaySalesTax pay = pstMonthly;
  ASSERT_EQ(Get(tax.Get(), &ISalesTaxPreferences::get_PaySalesTax)->GetValue(&pay), S_OK);
  EXPECT_EQ(pay, pstQuarterly);
  EXPECT_EQ(TextOf(Get(Get(tax.Get(), &ISalesTaxPreferences::get_DefaultNonTaxableSalesTaxCodeRef).Get(),
                       &IKVBaseRef::get_FullName)
                       .Get()),
            "Non");
  auto time = Get(preferences.Get(), &IPreferencesRet::get_TimeTrackingPreferences);
  ASSERT_TRUE(time);
  ENFirstDayOfWeek first = fdowSunday;
  ASSERT_EQ(Get(time.Get(), &ITimeTrackingPreferences::get_FirstDayOfWeek)->GetValue(&first), S_OK);
  EXPECT_EQ(first, fdowMonday);
  // Goes from the record through the sales group to the reference in one statement. The result is
  // held in its own smart pointer, because the one for the group is released when the statement
  // ends.
  auto ship = Get(Get(preferences.Get(), &IPreferencesRet::get_SalesAndCustomersPreferences).Get(),
                  &ISalesAndCustomersPreferences::get_DefaultShipMethodRef);
  EXPECT_EQ(TextOf(Get(ship.Get(), &IKVBaseRef::get_FullName).Get()), "Truck");
}

// The limit at version 1.0 seen over a whole session: the refused request must not disturb the two
// that are accepted, nor shift their answers.
TEST_F(CompanyStandIn, AVersion10SessionAsksForTheCompanyAndTheHostOnly) {
  auto set = NewQuerySet(1, 0);
  ASSERT_EQ(set->AppendCompanyQueryRq(), S_OK);
  EXPECT_EQ(set->AppendPreferencesQueryRq(), KV_E_NOT_IN_VERSION);
  // The text is taken but not compared; the exact wording is checked in
  // PreferencesAreRefusedAtVersion10.
  kvcom::TakeErrorDescription();
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  ComPtr<IResponseList> list;
  ASSERT_EQ(response->get_ResponseList(list.GetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // Three Append calls were made and one was refused, so two responses come back.
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(DetailAt<ICompanyRet>(response.Get(), 0));
  // The host answers at position 1, not 2, because a refused request takes no place in the set.
  EXPECT_TRUE(DetailAt<IHostRet>(response.Get(), 1));
}

}  // namespace
