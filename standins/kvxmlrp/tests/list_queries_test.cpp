// List queries of every kind answered from the demo company: the records kept as their
// returned-record elements (accounts, terms, vendors, every item kind ...), the queries over
// several kinds, the company, host and preferences records, the common and the family filters,
// and records that follow their record format in what goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "company.h"
#include "requests.h"
#include "support.h"
#include "text/utf.h"

namespace {

using kvxmlrp::Company;
using kvxmlrp::XmlElement;
using kvxmlrp_test::Attr;
using kvxmlrp_test::ChildText;
using kvxmlrp_test::FoundationRequest;
using kvxmlrp_test::Response;

// GoogleTest builds a new fixture for each test, so a test may replace or add to `company_`
// without another test seeing it. A test passes request text to `Query` or `Answer`; both go
// through the same parsing, answering and checking, and the test then examines the response that
// was read back.
class ListQueries : public testing::Test {
 protected:
  ListQueries() : company_(Company::Load(kvxmlrp_test::DemoCompanyPath())) {}

  // Takes a complete request document as UTF-8, converts it to the UTF-16 the parser expects, and
  // has it answered from `company_`. The two checks inside are expectations, not assertions: a
  // malformed answer fails the test, but the response is still returned so that the caller's own
  // checks run too.
  Response Answer(const std::string& request) {
    const auto doc = kvxmlrp::ParseXmlUtf16(kvtext::Utf8ToUtf16(request), kvxmlrp::Doctype::kExternalOnly);
    // The callback does nothing and the time is a constant, so an answer depends on the request
    // and on `company_`, not on the day the test runs.
    const std::string text =
        kvxmlrp::AnswerRequests(kvxmlrp::ReadRequestSet(doc), company_, [] {}, {"2003-12-05T17:30:00", 1070645400});
    EXPECT_EQ(kvxmlrp_test::XercesComplaint(text), "");
    Response r = kvxmlrp_test::ReadResponse(text);
    EXPECT_TRUE(kvxmlrp_test::NoEmptySimpleElements(r.doc.root)) << text;
    return r;
  }
  // One request with `content`, answered.
  Response Query(std::string_view request, const std::string& content = "") {
    // The view is copied into a string because `+` does not join string literals with a
    // `string_view`.
    const std::string name(request);
    // `content` goes in as raw markup, so a caller must escape special characters itself, as in
    // "P&#233;pini&#232;re". The requestID is fixed at 0, which is enough for a document with one
    // request; tests that send several write their own numbers and call `Answer`.
    return Answer(FoundationRequest({"<" + name + " requestID = \"0\">" + content + "</" + name + ">"}));
  }

  // Not const, because some tests assign a small parsed company to it and the time tracking test
  // sends additions to it.
  Company company_;
};

// What a query selects records by: FullName, else Name, else Initial, else the to-do's Notes.
std::string NameOf(const XmlElement& record) {
  // The order matters for hierarchical records, which carry both Name and FullName: taking
  // FullName first gives "Job Expenses:P\xc3\xa9pini\xc3\xa8re" and not just its last part. Sales
  // representatives have neither field and are found by Initial, to-dos by Notes.
  for (const char* field : {"FullName", "Name", "Initial", "Notes"})
    if (const XmlElement* e = record.Child(field)) return e->text;
  // A record with none of the four fields still yields an entry, so the list keeps one name per
  // record and a comparison shows where the odd one stands.
  return "<none>";
}
// Keeps the order of the answer, so comparing the result with an expected list checks order as
// well as content.
std::vector<std::string> NamesOf(const XmlElement& rs) {
  std::vector<std::string> out;
  for (const auto& rec : rs.children) out.push_back(NameOf(rec));
  return out;
}
// Gives one entry per record, repeats included; `Runs` shortens the list where just the sequence
// of kinds matters.
std::vector<std::string> KindsOf(const XmlElement& rs) {
  std::vector<std::string> out;
  for (const auto& rec : rs.children) out.push_back(rec.name);
  return out;
}

// ---- every query ------------------------------------------------------------------------

struct QueryCase {
  // Must end in "Rq": the expected response name is made by replacing those last two characters.
  const char* request;
  std::vector<std::string> kinds;  // of the records, in answer order, each once
  std::size_t all, active;         // records with ActiveStatus All, and with no filter
};

// Three tests walk this table. The rows for combined queries are sums of the single ones: terms
// are 4 + 2 = 6 in all and 3 + 2 = 5 active, entities 16 + 7 + 3 + 4 = 30 and 14 + 6 + 2 + 3 = 25.
// A record added to the demo company therefore changes its own kind's row and may change a
// combined row too.
const QueryCase kQueries[] = {
    {"AccountQueryRq", {"AccountRet"}, 7, 6},
    {"ClassQueryRq", {"ClassRet"}, 4, 3},
    {"CustomerMsgQueryRq", {"CustomerMsgRet"}, 3, 2},
    {"CustomerTypeQueryRq", {"CustomerTypeRet"}, 4, 3},
    {"JobTypeQueryRq", {"JobTypeRet"}, 4, 3},
    {"PayrollItemWageQueryRq", {"PayrollItemWageRet"}, 5, 5},
    {"StandardTermsQueryRq", {"StandardTermsRet"}, 4, 3},
    {"DateDrivenTermsQueryRq", {"DateDrivenTermsRet"}, 2, 2},
    {"TermsQueryRq", {"StandardTermsRet", "DateDrivenTermsRet"}, 6, 5},
    {"PaymentMethodQueryRq", {"PaymentMethodRet"}, 4, 3},
    {"ShipMethodQueryRq", {"ShipMethodRet"}, 4, 3},
    {"VendorTypeQueryRq", {"VendorTypeRet"}, 4, 4},
    {"OtherNameQueryRq", {"OtherNameRet"}, 3, 2},
    {"SalesRepQueryRq", {"SalesRepRet"}, 4, 3},
    {"SalesTaxCodeQueryRq", {"SalesTaxCodeRet"}, 3, 2},
    {"ToDoQueryRq", {"ToDoRet"}, 3, 2},
    {"VendorQueryRq", {"VendorRet"}, 4, 3},
    {"CustomerQueryRq", {"CustomerRet"}, 16, 14},
    {"EmployeeQueryRq", {"EmployeeRet"}, 7, 6},
    {"EntityQueryRq", {"CustomerRet", "EmployeeRet", "OtherNameRet", "VendorRet"}, 30, 25},
    {"ItemServiceQueryRq", {"ItemServiceRet"}, 2, 2},
    {"ItemNonInventoryQueryRq", {"ItemNonInventoryRet"}, 2, 2},
    {"ItemOtherChargeQueryRq", {"ItemOtherChargeRet"}, 3, 2},
    {"ItemGroupQueryRq", {"ItemGroupRet"}, 1, 1},
    {"ItemInventoryQueryRq", {"ItemInventoryRet"}, 2, 2},
    {"ItemDiscountQueryRq", {"ItemDiscountRet"}, 2, 1},
    {"ItemPaymentQueryRq", {"ItemPaymentRet"}, 1, 1},
    {"ItemSalesTaxQueryRq", {"ItemSalesTaxRet"}, 2, 2},
    {"ItemSalesTaxGroupQueryRq", {"ItemSalesTaxGroupRet"}, 1, 1},
    {"ItemSubtotalQueryRq", {"ItemSubtotalRet"}, 2, 2},
    // The item kinds in the order of the response's choice of alternatives: services first, groups last.
    {"ItemQueryRq",
     {"ItemServiceRet", "ItemNonInventoryRet", "ItemOtherChargeRet", "ItemInventoryRet", "ItemSubtotalRet",
      "ItemDiscountRet", "ItemPaymentRet", "ItemSalesTaxRet", "ItemSalesTaxGroupRet", "ItemGroupRet"},
     18, 16},
};

// `std::unique` drops a repeat only when it directly follows its equal. Services, services, groups
// becomes services, groups; but services, groups, services keeps three entries and so fails
// against a list naming each kind once. That is how mixed-up kinds are noticed. The argument is a
// copy, so the caller's list stays as it was.
std::vector<std::string> Runs(std::vector<std::string> kinds) {
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

// Asks each query twice, once for records of any status and once without a filter, and compares
// both counts with the table. The gap between the counts, such as 7 and 6 for accounts, shows that
// inactive records are left out unless asked for.
TEST_F(ListQueries, EveryListQueryAnswersFromTheCompanyFile) {
  for (const auto& c : kQueries) {
    SCOPED_TRACE(c.request);
    // "AccountQueryRq" loses its last two characters and becomes "AccountQueryRs".
    const std::string rs = std::string(c.request).substr(0, std::string_view(c.request).size() - 2) + "Rs";
    const Response all = Query(c.request, "<ActiveStatus>All</ActiveStatus>");
    ASSERT_EQ(all.Responses().size(), 1u);
    EXPECT_EQ(all.At(0).name, rs);
    EXPECT_EQ(Attr(all.At(0), "statusCode"), "0");
    EXPECT_EQ(Attr(all.At(0), "statusSeverity"), "Info");
    EXPECT_EQ(all.At(0).children.size(), c.all);
    // Checked on the unfiltered answer, where a kind whose records are all inactive would still
    // appear.
    EXPECT_EQ(Runs(KindsOf(all.At(0))), c.kinds);
    const Response active = Query(c.request);
    EXPECT_EQ(active.At(0).children.size(), c.active);
  }
}

// Sends the whole table as one document. The number of lines so far serves as the requestID, so
// the position of a response and its ID must agree.
TEST_F(ListQueries, AllQueriesInOneDocumentComeBackInOrderWithTheirRequestIDs) {
  std::vector<std::string> lines;
  // The size is read while the argument is being built, before the line is added, so the first ID
  // is 0 and the 31 table rows take 0 to 30.
  for (const auto& c : kQueries) lines.push_back("<" + std::string(c.request) + " requestID = \"" +
                                                 std::to_string(lines.size()) + "\"/>");
  // These have no table row because they answer with one record and have no active and inactive
  // counts. Their IDs continue with 31, 32 and 33.
  for (const char* single : {"CompanyQueryRq", "HostQueryRq", "PreferencesQueryRq"})
    lines.push_back("<" + std::string(single) + " requestID = \"" + std::to_string(lines.size()) + "\"/>");
  const Response r = Answer(FoundationRequest(lines, "stopOnError"));
  // An assertion, since the loop below indexes the responses by the number of requests.
  ASSERT_EQ(r.Responses().size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(Attr(r.At(i), "requestID"), std::to_string(i));
    EXPECT_EQ(Attr(r.At(i), "statusCode"), "0") << r.At(i).name;
  }
}

// ---- the record formats -------------------------------------------------------------------

// The children of each returned record and of the aggregates inside them, in document order:
// "*" marks a required child, "+" one that may repeat, "A|B" the alternatives of a choice that
// has no element of its own.
struct Format {
  // Name of a returned record or of an aggregate inside one; `FormatOf` looks it up by exact
  // match.
  const char* element;
  // The marks belong to the whole entry, not to one alternative:
  // "*SalesOrPurchase|SalesAndPurchase" requires one of the two, whichever it is. Entries must not
  // be empty, because the checker reads their first and last characters.
  std::vector<std::string> children;
};

// These macros expand to comma-separated literals inside a braced list, which lets records share
// their opening fields. Mind the commas when editing: two literals with no comma between them are
// joined by the compiler into one name, without an error.
#define KV_LIST_HEAD "*ListID", "*TimeCreated", "*TimeModified", "*EditSequence"
// Adds five entries to the four above. ParentRef is not marked as required, since a record at the
// top level has no parent, while Sublevel must be present at every level.
#define KV_HIER_HEAD KV_LIST_HEAD, "*Name", "*FullName", "*IsActive", "ParentRef", "*Sublevel"
#define KV_ITEM_SALES KV_HIER_HEAD, "SalesTaxCodeRef", "*SalesOrPurchase|SalesAndPurchase"

// The order of rows does not matter, as they are found by name, but the order inside a row is what
// the checker enforces. Aggregates such as ItemGroupLine need a row of their own, or the checker
// reports them as unknown. CustomerRet and EmployeeRet have none, and the record order test passes
// over them.
const Format kFormats[] = {
    {"AccountRet",
     {KV_HIER_HEAD, "*AccountType", "DetailAccountType", "AccountNumber", "LastCheckNumber", "Desc", "Balance",
      "TotalBalance"}},
    {"ClassRet", {KV_HIER_HEAD}},
    {"CustomerTypeRet", {KV_HIER_HEAD}},
    {"JobTypeRet", {KV_HIER_HEAD}},
    {"VendorTypeRet", {KV_HIER_HEAD}},
    {"CustomerMsgRet", {KV_LIST_HEAD, "*Name", "*IsActive"}},
    {"PaymentMethodRet", {KV_LIST_HEAD, "*Name", "*IsActive"}},
    {"ShipMethodRet", {KV_LIST_HEAD, "*Name", "*IsActive"}},
    {"CompanyRet",
     {"CompanyName", "LegalCompanyName", "Address", "LegalAddress", "CompanyAddressForCustomer", "Phone", "Fax", "Email",
      "CompanyEmailForCustomer", "CompanyWebSite", "FirstMonthFiscalYear", "FirstMonthIncomeTaxYear", "CompanyType"}},
    {"HostRet", {"*ProductName", "*MajorVersion", "*MinorVersion", "*SupportedKVXMLVersion+"}},
    {"PreferencesRet",
     {"*AccountingPreferences", "*FinanceChargePreferences", "*JobsAndEstimatesPreferences",
      "*PurchasesAndVendorsPreferences", "*ReportsPreferences", "*SalesAndCustomersPreferences", "SalesTaxPreferences",
      "TimeTrackingPreferences"}},
    {"AccountingPreferences",
     {"*IsUsingAccountNumbers", "*IsRequiringAccounts", "*IsUsingClassTracking", "*IsUsingAuditTrail",
      "*IsAssigningJournalEntryNumbers", "*ClosingDate"}},
    {"FinanceChargePreferences",
     {"*AnnualInterestRate", "*MinFinanceCharge", "*GracePeriod", "FinanceChargeAccountRef",
      "*IsAssessingForOverdueCharges", "*CalculateChargesFrom", "*IsMarkedToBePrinted"}},
    {"JobsAndEstimatesPreferences", {"*IsUsingEstimates", "*IsUsingProgressInvoicing", "*IsPrintingItemsWithZeroAmounts"}},
    {"PurchasesAndVendorsPreferences",
     {"*IsUsingInventory", "*DaysBillsAreDue", "*IsAutomaticallyUsingDiscounts", "DefaultDiscountAccountRef"}},
    {"ReportsPreferences", {"*AgingReportBasis", "*SummaryReportBasis"}},
    {"SalesAndCustomersPreferences",
     {"DefaultShipMethodRef", "DefaultFOB", "DefaultMarkup", "*IsTrackingReimbursedExpensesAsIncome",
      "*IsAutoApplyingPayments"}},
    {"SalesTaxPreferences",
     {"*DefaultItemSalesTaxRef", "*PaySalesTax", "*DefaultTaxableSalesTaxCodeRef", "*DefaultNonTaxableSalesTaxCodeRef"}},
    {"TimeTrackingPreferences", {"*FirstDayOfWeek"}},
    {"ItemServiceRet", {KV_ITEM_SALES}},
    {"ItemNonInventoryRet", {KV_ITEM_SALES}},
    {"ItemOtherChargeRet", {KV_ITEM_SALES}},
    {"SalesOrPurchase", {"Desc", "Price|PricePercent", "*AccountRef"}},
    {"SalesAndPurchase",
     {"SalesDesc", "SalesPrice", "*IncomeAccountRef", "PurchaseDesc", "PurchaseCost", "*ExpenseAccountRef",
      "PrefVendorRef"}},
    {"ItemGroupRet", {KV_LIST_HEAD, "*Name", "*IsActive", "ItemDesc", "IsPrintItemsInGroup", "ItemGroupLine+"}},
    {"ItemGroupLine", {"ItemRef", "Quantity"}},
    {"ItemInventoryRet",
     {KV_HIER_HEAD, "SalesTaxCodeRef", "SalesDesc", "SalesPrice", "*IncomeAccountRef", "PurchaseDesc", "PurchaseCost",
      "*COGSAccountRef", "PrefVendorRef", "*AssetAccountRef", "ReorderPoint", "QuantityOnHand", "AverageCost",
      "QuantityOnOrder"}},
    {"ItemDiscountRet",
     {KV_HIER_HEAD, "ItemDesc", "SalesTaxCodeRef", "DiscountRate|DiscountRatePercent", "AccountRef"}},
    {"ItemPaymentRet", {KV_LIST_HEAD, "*Name", "*IsActive", "ItemDesc", "DepositToAccountRef", "PaymentMethodRef"}},
    {"ItemSalesTaxRet", {KV_LIST_HEAD, "*Name", "*IsActive", "ItemDesc", "TaxRate", "TaxVendorRef"}},
    {"ItemSalesTaxGroupRet", {KV_LIST_HEAD, "*Name", "*IsActive", "ItemDesc", "ItemSalesTaxRef+"}},
    {"ItemSubtotalRet", {KV_LIST_HEAD, "*Name", "*IsActive", "ItemDesc"}},
    {"PayrollItemWageRet", {KV_LIST_HEAD, "*Name", "*IsActive", "*WageType"}},
    {"StandardTermsRet", {KV_LIST_HEAD, "*Name", "*IsActive", "StdDueDays", "StdDiscountDays", "DiscountPct"}},
    {"DateDrivenTermsRet",
     {KV_LIST_HEAD, "*Name", "*IsActive", "*DayOfMonthDue", "DueNextMonthDays", "DiscountDayOfMonth", "DiscountPct"}},
    {"OtherNameRet",
     {KV_LIST_HEAD, "*Name", "*IsActive", "CompanyName", "Salutation", "FirstName", "MiddleName", "LastName", "Suffix",
      "OtherNameAddress", "Phone", "Mobile", "Pager", "AltPhone", "Fax", "Email", "Contact", "AltContact",
      "AccountNumber"}},
    {"SalesRepRet", {KV_LIST_HEAD, "*Initial", "*IsActive", "*SalesRepEntityRef"}},
    {"SalesTaxCodeRet", {KV_LIST_HEAD, "*Name", "*IsActive", "*IsTaxable", "Desc"}},
    {"ToDoRet", {KV_LIST_HEAD, "*Notes", "*IsActive", "*IsDone", "*ReminderDate"}},
    {"VendorRet",
     {KV_LIST_HEAD, "*Name", "*IsActive", "CompanyName", "Salutation", "FirstName", "MiddleName", "LastName", "Suffix",
      "VendorAddress", "Phone", "Mobile", "Pager", "AltPhone", "Fax", "Email", "Contact", "AltContact", "NameOnCheck",
      "Notes", "AccountNumber", "VendorTypeRef", "TermsRef", "CreditLimit", "VendorTaxIdent", "IsVendorEligibleFor1099",
      "Balance"}},
};
#undef KV_ITEM_SALES
#undef KV_HIER_HEAD
#undef KV_LIST_HEAD

// Without marks every field may be absent and none may repeat, but those present must still keep
// this order.
const std::vector<std::string> kAddress = {"Addr1", "Addr2", "Addr3", "City", "State", "PostalCode", "Country"};
const std::vector<std::string> kReference = {"ListID", "FullName"};

// Tries the table first, then the address elements, then the "Ref" ending, so an exact row would
// win over the general rule. The pointers lead to constants that live as long as the program. Null
// means the name has no known format, which is normal for a simple element and an error for one
// with children.
const std::vector<std::string>* FormatOf(const std::string& element) {
  for (const auto& f : kFormats)
    if (element == f.element) return &f.children;
  // Five element names share one address layout, so they are listed here and not repeated as rows.
  for (const char* address : {"Address", "LegalAddress", "CompanyAddressForCustomer", "VendorAddress", "OtherNameAddress"})
    if (element == address) return &kAddress;
  // ItemSalesTaxRef, for example, gets the reference format this way. The length test comes first
  // because `size() - 3` would wrap around for a shorter name and `compare` would throw; it also
  // demands at least one character before the ending.
  if (element.size() > 3 && element.compare(element.size() - 3, 3, "Ref") == 0) return &kReference;
  return nullptr;
}

// True when the format entry names that child (one of its alternatives).
bool EntryNames(const std::string& entry, const std::string& child) {
  // A view lets the marks and the alternatives already tried be cut off without copying or
  // changing the entry.
  std::string_view e(entry);
  if (!e.empty() && e.front() == '*') e.remove_prefix(1);
  if (!e.empty() && e.back() == '+') e.remove_suffix(1);
  // For "*SalesOrPurchase|SalesAndPurchase" and the child SalesAndPurchase, the star is gone and
  // the bar is at 15. The first 15 characters do not match, so 16 are removed and the rest does.
  // With no bar left, `substr` takes the whole remainder, so the last alternative is compared
  // before the loop gives up. Names are compared whole: Price does not match PricePercent.
  while (true) {
    const auto bar = e.find('|');
    if (e.substr(0, bar) == child) return true;
    if (bar == std::string_view::npos) return false;
    e.remove_prefix(bar + 1);
  }
}

// What is wrong with `e` and everything inside it, measured against its format; "" when nothing.
std::string FormatComplaint(const XmlElement& e) {
  // An element without children has nothing to measure; its name and place were already judged as
  // part of its parent. This also ends the recursion.
  if (e.children.empty()) return {};
  const std::vector<std::string>* format = FormatOf(e.name);
  if (!format) return e.name + " is no known aggregate";
  // One flag per format entry, not per child name, so the alternatives of a choice share a flag.
  std::vector<bool> seen(format->size(), false);
  std::size_t at = 0;
  for (const auto& c : e.children) {
    // The search starts at the entry matched last, not after it, so that a repeated child finds
    // its entry again and is judged by the next checks. It never goes back, which is how a wrong
    // order is caught: once IsActive has matched entry 5, a Name belonging to entry 4 is no longer
    // found.
    std::size_t i = at;
    while (i < format->size() && !EntryNames((*format)[i], c.name)) ++i;
    // A search forward cannot tell a misplaced name from one the format lacks, so the message
    // covers both.
    if (i == format->size()) return c.name + " is unknown or out of order in " + e.name;
    // Passes a second ItemGroupLine, whose entry ends in "+", but stops a second Name. It also
    // stops Price followed by PricePercent, since both are alternatives of one entry.
    if (seen[i] && (*format)[i].back() != '+') return c.name + " is given twice in " + e.name;
    seen[i] = true;
    at = i;
    // Goes into the child once its own place is accepted, and the first complaint found ends the
    // whole check.
    if (std::string inner = FormatComplaint(c); !inner.empty()) return inner;
  }
  // Missing children can be known only after the walk. Just the star is removed for the message,
  // so a "+" or the alternatives of a choice remain visible in it.
  for (std::size_t i = 0; i < format->size(); ++i)
    if ((*format)[i][0] == '*' && !seen[i]) return (*format)[i].substr(1) + " is missing in " + e.name;
  return {};
}

// Tests the checker itself, because one that never complained would let the record order test pass
// on anything.
TEST_F(ListQueries, FormatCheckerCatchesMisplacedUnknownRepeatedAndMissingChildren) {
  // Builds a small PaymentMethodRet from name and text pairs, in exactly the order given. Its
  // format has six entries: the four common ones at 0 to 3, Name at 4 and IsActive at 5.
  auto record = [](std::vector<std::pair<std::string, std::string>> children) {
    XmlElement e;
    e.name = "PaymentMethodRet";
    for (auto& [n, t] : children) e.children.push_back(XmlElement{n, {}, {}, t});
    return e;
  };
  const std::pair<std::string, std::string> id{"ListID", "1"}, created{"TimeCreated", "t"}, modified{"TimeModified", "t"},
      seq{"EditSequence", "1"}, name{"Name", "Cash"}, active{"IsActive", "true"};
  EXPECT_EQ(FormatComplaint(record({id, created, modified, seq, name, active})), "");
  // The four faults follow in turn: wrong order, a repeat, an unknown child and a missing one.
  // Only the presence of a complaint is checked, so its wording can change freely.
  EXPECT_NE(FormatComplaint(record({id, created, modified, seq, active, name})), "");
  EXPECT_NE(FormatComplaint(record({id, created, modified, seq, name, name, active})), "");
  EXPECT_NE(FormatComplaint(record({id, created, modified, seq, name, active, {"Colour", "red"}})), "");
  EXPECT_NE(FormatComplaint(record({id, created, modified, seq, active})), "");
}

TEST_F(ListQueries, EveryRecordGoesOutInTheOrderOfItsRecordFormat) {
  std::size_t checked = 0;
  for (const auto& c : kQueries) {
    // Inactive records are included, so that they are measured as well.
    const Response r = Query(c.request, "<ActiveStatus>All</ActiveStatus>");
    for (const auto& rec : r.At(0).children) {
      if (!FormatOf(rec.name)) continue;  // customers and employees are checked where they are written
      // An expectation, so one bad record does not hide those after it.
      EXPECT_EQ(FormatComplaint(rec), "") << c.request << ": " << NameOf(rec);
      ++checked;
    }
  }
  // Asked without ActiveStatus, which filters lists of records, and expected to hold exactly one
  // record.
  for (const char* single : {"CompanyQueryRq", "HostQueryRq", "PreferencesQueryRq"}) {
    const Response r = Query(single);
    ASSERT_EQ(r.At(0).children.size(), 1u) << single;
    EXPECT_EQ(FormatComplaint(r.At(0).children[0]), "") << single;
    ++checked;
  }
  // Guards against loops that pass because they found nothing to check. By the table's counts 114
  // are checked: 93 from the queries of one kind and from the entity query's vendors and other
  // names, plus the terms counted there again, 18 from the item query and 3 single records.
  EXPECT_GT(checked, 100u);  // the answers held records of every kind above
}

// ---- queries over several kinds ---------------------------------------------------------

TEST_F(ListQueries, TheItemQueryCountsMaxReturnedAcrossKindsAndAnswersNamesInKindOrder) {
  // The limit holds for the answer as a whole. Applied to each kind separately, 4 would have let
  // through all 16 active items, because no item kind has more than two active ones.
  const Response first = Query("ItemQueryRq", "<MaxReturned>4</MaxReturned>");
  EXPECT_EQ(KindsOf(first.At(0)),
            (std::vector<std::string>{"ItemServiceRet", "ItemServiceRet", "ItemNonInventoryRet", "ItemNonInventoryRet"}));
  EXPECT_EQ(NamesOf(first.At(0)), (std::vector<std::string>{"Direct Labor", "Design", "Mulch", "Garden Bench"}));
  // Names given in any order come back in the order of the kinds, then of the file.
  const Response named = Query("ItemQueryRq",
                               "<FullName>rose bed package</FullName><FullName>Rose Bush</FullName>"
                               "<FullName>Design</FullName><FullName>Spring Special</FullName>");
  // The request named the group first and the service third. The lower-case "rose bed package"
  // also shows that letter case does not matter in a name.
  EXPECT_EQ(KindsOf(named.At(0)),
            (std::vector<std::string>{"ItemServiceRet", "ItemInventoryRet", "ItemDiscountRet", "ItemGroupRet"}));
  // The group is the fourth record, by the kind order just checked.
  const XmlElement& group = named.At(0).children[3];
  std::vector<std::string> lines;
  for (const auto& line : group.children)
    if (line.name == "ItemGroupLine") lines.push_back(ChildText(*line.Child("ItemRef"), "FullName"));
  // Lines inside a group keep their own order and are not sorted by kind: Direct Labor is a
  // service, yet it comes last.
  EXPECT_EQ(lines, (std::vector<std::string>{"Rose Bush", "Mulch", "Direct Labor"}));
  EXPECT_EQ(ChildText(named.At(0).children[2], "DiscountRate"), "25.00");
}

TEST_F(ListQueries, TheEntityAndTermsQueriesMixTheirKinds) {
  // The lower-case "s" must match a capital one, and the job "Smith & Sons:Hedges" shows that the
  // start of the full name counts.
  const Response entities = Query(
      "EntityQueryRq", "<NameFilter><MatchCriterion>StartsWith</MatchCriterion><Name>s</Name></NameFilter>");
  EXPECT_EQ(NamesOf(entities.At(0)), (std::vector<std::string>{"Smith & Sons", "Smith & Sons:Hedges", "Smith, John",
                                                                "Springfield Garden Club", "State Revenue Office"}));
  EXPECT_EQ(KindsOf(entities.At(0)),
            (std::vector<std::string>{"CustomerRet", "CustomerRet", "EmployeeRet", "OtherNameRet", "VendorRet"}));
  // One employee and one vendor are asked for together, so identifiers are looked up across kinds.
  // The vendor's identifier is read from the company, as the fourth vendor kept there.
  const Response by_id = Query("EntityQueryRq", "<ListID>110000-1041843616</ListID><ListID>" +
                                                    company_.Returned("VendorRet").at(3)->id + "</ListID>");
  EXPECT_EQ(NamesOf(by_id.At(0)), (std::vector<std::string>{"Smith, John", "Old Quarry Supply"}));

  const Response terms = Query("TermsQueryRq", "<NameFilter><MatchCriterion>Contains</MatchCriterion>"
                                               "<Name>OF</Name></NameFilter>");
  // Both matches are date-driven terms. The standard terms are searched as well, but none contains
  // "of", so a query over two kinds may answer with one.
  EXPECT_EQ(KindsOf(terms.At(0)), (std::vector<std::string>{"DateDrivenTermsRet", "DateDrivenTermsRet"}));
  EXPECT_EQ(NamesOf(terms.At(0)), (std::vector<std::string>{"15th of the month", "End of month < 25th"}));
}

// ---- filters ----------------------------------------------------------------------------

TEST_F(ListQueries, KeptRecordsAreFilteredAsAsked) {
  // The identifiers are looked up by name, so the table below does not depend on their values in
  // the demo file.
  const std::string petty = company_.FindReturned("AccountRet", {}, "Petty Cash")->id;
  const std::string checking = company_.FindReturned("AccountRet", {}, "checking")->id;
  struct Case {
    // Shown through the trace when the row fails.
    const char* what;
    const char* request;
    // A string, not a pointer, because the ListID row is put together from the two identifiers at
    // run time.
    std::string content;
    // In answer order. An empty list also means that status 1 is expected.
    std::vector<std::string> names;
  };
  // The ListID row asks for Petty Cash before Checking and gets them in file order, and gets Petty
  // Cash although it is inactive and no ActiveStatus is set. In the expected names the accents are
  // UTF-8 bytes written as hex escapes. Such an escape runs on over any hex digit that follows, so
  // a name with a letter from a to f right after one needs its literal split there.
  const Case cases[] = {
      {"nothing set: active records only", "AccountQueryRq", "",
       {"Checking", "Inventory Asset", "Construction Income", "Cost of Goods Sold", "Job Expenses",
        "Job Expenses:P\xc3\xa9pini\xc3\xa8re"}},
      {"by ListID, inactive too, in file order", "AccountQueryRq",
       "<ListID>" + petty + "</ListID><ListID>" + checking + "</ListID>", {"Checking", "Petty Cash"}},
      {"by full name in any ASCII letter case", "AccountQueryRq", "<FullName>JOB EXPENSES:P&#233;pini&#232;re</FullName>",
       {"Job Expenses:P\xc3\xa9pini\xc3\xa8re"}},
      {"MaxReturned", "AccountQueryRq", "<MaxReturned>2</MaxReturned>", {"Checking", "Inventory Asset"}},
      {"MaxReturned 0", "PaymentMethodQueryRq", "<MaxReturned>0</MaxReturned>", {}},
      {"InactiveOnly", "AccountQueryRq", "<ActiveStatus>InactiveOnly</ActiveStatus>", {"Petty Cash"}},
      {"modified since", "AccountQueryRq",
       "<ActiveStatus>All</ActiveStatus><FromModifiedDate>2003-02-01</FromModifiedDate>", {"Petty Cash"}},
      {"modified until", "VendorQueryRq", "<ActiveStatus>All</ActiveStatus><ToModifiedDate>2003-01-06</ToModifiedDate>",
       {"Gr\xc3\xbcnwald Nursery", "State Revenue Office", "Hill & Dale Paving"}},
      {"name contains", "AccountQueryRq", "<NameFilter><MatchCriterion>Contains</MatchCriterion><Name>EXPENSES</Name>"
                                          "</NameFilter>",
       {"Job Expenses", "Job Expenses:P\xc3\xa9pini\xc3\xa8re"}},
      {"name range", "ShipMethodQueryRq", "<NameRangeFilter><FromName>c</FromName><ToName>D</ToName></NameRangeFilter>",
       {"Courier", "Customer Pickup"}},
      {"sales representatives by initials", "SalesRepQueryRq", "<FullName>am</FullName>", {"AM"}},
      {"account types", "AccountQueryRq",
       "<ActiveStatus>All</ActiveStatus><AccountType>Bank</AccountType><AccountType>Income</AccountType>",
       {"Checking", "Construction Income", "Petty Cash"}},
      {"done to-dos", "ToDoQueryRq", "<DoneStatus>DoneOnly</DoneStatus>", {"Order mulch for the spring season"}},
      {"open to-dos", "ToDoQueryRq", "<ActiveStatus>All</ActiveStatus><DoneStatus>NotDoneOnly</DoneStatus>",
       {"Call Adams about the kitchen garden <sketch & quote>", "Renew the liability insurance"}},
      {"vendor balance", "VendorQueryRq",
       "<TotalBalanceFilter><Operator>GreaterThan</Operator><Amount>100</Amount></TotalBalanceFilter>",
       {"Gr\xc3\xbcnwald Nursery", "State Revenue Office"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Response r = Query(c.request, c.content);
    // Derives the status from the expected names: the MaxReturned 0 row expects none and so gets
    // "1", although matching records exist.
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.names.empty() ? "1" : "0");
    EXPECT_EQ(NamesOf(r.At(0)), c.names);
  }
}

TEST_F(ListQueries, AQueryFindingNothingIsStatusOneWithoutContent) {
  // All 4 vendor types are active, so asking for inactive ones matches nothing.
  const Response r = Query("VendorTypeQueryRq", "<ActiveStatus>InactiveOnly</ActiveStatus>");
  EXPECT_EQ(Attr(r.At(0), "statusCode"), "1");
  // Finding nothing is reported as information, unlike a refused request, which has severity
  // Error.
  EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Info");
  EXPECT_EQ(Attr(r.At(0), "statusMessage"), "A query request did not find a matching object in Kelvara");
  EXPECT_TRUE(r.At(0).children.empty());
}

TEST_F(ListQueries, FiltersOutsideTheFamilyAndMalformedOnesAreRefused) {
  struct Case {
    const char* request;
    // `message` is a part of the expected status message, not the whole of it.
    std::string content, message;
  };
  // The rows cover values outside a filter's list, filters that belong to another query, a filter
  // given twice, and two ways of selecting used together. AccountType, for instance, is refused
  // here for classes but accepted for accounts in the test above.
  const Case cases[] = {
      {"AccountQueryRq", "<AccountType>Cash</AccountType>", "\"Cash\" is not a valid AccountType"},
      {"AccountQueryRq", "<TotalBalanceFilter><Operator>Equal</Operator><Amount>0</Amount></TotalBalanceFilter>",
       "unexpected element \"TotalBalanceFilter\""},
      {"ClassQueryRq", "<AccountType>Bank</AccountType>", "unexpected element \"AccountType\""},
      {"ToDoQueryRq", "<FullName>Order mulch</FullName>", "unexpected element \"FullName\""},
      {"ToDoQueryRq", "<DoneStatus>Done</DoneStatus>", "\"Done\" is not a valid DoneStatus"},
      {"ToDoQueryRq", "<DoneStatus>All</DoneStatus><DoneStatus>All</DoneStatus>", "unexpected element \"DoneStatus\""},
      {"ItemQueryRq", "<ListID>1</ListID><MaxReturned>1</MaxReturned>", "never by two of them"},
      {"TermsQueryRq", "<ActiveStatus>Some</ActiveStatus>", "\"Some\" is not a valid ActiveStatus"},
      {"HostQueryRq", "<MaxReturned>1</MaxReturned>", "HostQueryRq: unexpected \"MaxReturned\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const Response r = Query(c.request, c.content);
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3000");
    EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Error");
    // The actual message is printed on failure, since a failed search by itself would not show
    // what was answered.
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
  }
}

// ---- company, host and preferences ---------------------------------------------------------

TEST_F(ListQueries, CompanyHostAndPreferencesQueriesAnswerWithTheOneRecord) {
  // Three requests travel in one document, so their requestIDs are written out here.
  const Response r = Answer(FoundationRequest(
      {"<CompanyQueryRq requestID = \"0\"/>", "<HostQueryRq requestID = \"1\"/>", "<PreferencesQueryRq requestID = \"2\"/>"}));
  ASSERT_EQ(r.Responses().size(), 3u);
  EXPECT_EQ(KindsOf(r.At(0)), std::vector<std::string>{"CompanyRet"});
  // `at` throws when the answer holds no record, which ends the test with an error instead of
  // reading past the end.
  const XmlElement& company = r.At(0).children.at(0);
  EXPECT_EQ(ChildText(company, "CompanyName"), "Orvane Demo Gardens");
  EXPECT_EQ(ChildText(company, "LegalCompanyName"), "Orvane Demo Gardens & Co.");
  EXPECT_EQ(ChildText(*company.Child("Address"), "City"), "Springfield");

  EXPECT_EQ(r.At(1).name, "HostQueryRs");
  const XmlElement& host = r.At(1).children.at(0);
  EXPECT_EQ(host.name, "HostRet");
  // The host record repeats this element once per version, so the values are collected in order
  // and compared as a list.
  std::vector<std::string> versions;
  for (const auto& c : host.children)
    if (c.name == "SupportedKVXMLVersion") versions.push_back(c.text);
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "1.1"}));

  const XmlElement& preferences = r.At(2).children.at(0);
  EXPECT_EQ(preferences.name, "PreferencesRet");
  // Eight is the full set in the record's format, including the two groups that may be absent, for
  // sales tax and time tracking.
  EXPECT_EQ(preferences.children.size(), 8u);
  EXPECT_EQ(ChildText(*preferences.Child("TimeTrackingPreferences"), "FirstDayOfWeek"), "Monday");
  EXPECT_EQ(ChildText(*preferences.Child("SalesTaxPreferences")->Child("DefaultItemSalesTaxRef"), "FullName"),
            "Lane County");
}

TEST_F(ListQueries, ACompanyFileWithoutThemAnswersStatusOne) {
  // The file has a company name as an attribute but no records, and the attribute alone does not
  // make a company record to answer with.
  company_ = Company::Parse("<KVCompanyFile CompanyName=\"Empty\"/>");
  const Response r = Answer(FoundationRequest({"<CompanyQueryRq requestID = \"0\"/>", "<HostQueryRq requestID = \"1\"/>",
                                               "<AccountQueryRq requestID = \"2\"/>", "<ItemQueryRq requestID = \"3\"/>"},
                                              "stopOnError"));
  // All four answers are present under "stopOnError", so a status of 1 does not stop the requests
  // after it.
  ASSERT_EQ(r.Responses().size(), 4u);
  for (const auto& rs : r.Responses()) {
    EXPECT_EQ(Attr(rs, "statusCode"), "1") << rs.name;
    EXPECT_TRUE(rs.children.empty());
  }
}

// ---- what goes out ------------------------------------------------------------------------

TEST_F(ListQueries, KeptRecordsGoOutEscapedAndInAsciiWithEmptyElementsLeftOut) {
  // The second vendor is asked for with a lower-case "&#252;" among capitals: the ASCII letters
  // may differ in case, while the accented one is given as it is stored.
  const Response r = Answer(FoundationRequest(
      {"<VendorQueryRq requestID = \"0\"><FullName>Hill &amp; Dale Paving</FullName>"
       "<FullName>GR&#252;NWALD NURSERY</FullName></VendorQueryRq>",
       "<ToDoQueryRq requestID = \"1\"><MaxReturned>1</MaxReturned></ToDoQueryRq>"}));
  // These checks search the raw text, because parsing the response would turn the escapes back
  // into characters.
  EXPECT_NE(r.text.find("<CompanyName>Hill &amp; Dale Paving &lt;Stone Works&gt;</CompanyName>"), std::string::npos);
  EXPECT_NE(r.text.find("<Name>Gr&#252;nwald Nursery</Name>"), std::string::npos);
  EXPECT_NE(r.text.find("<Notes>Call Adams about the kitchen garden &lt;sketch &amp; quote&gt;</Notes>"),
            std::string::npos);
  // The loop variable is unsigned because plain `char` may be signed; bytes from 0x80 up would
  // then be negative and pass the comparison.
  for (unsigned char c : r.text) ASSERT_LT(c, 0x80) << "the response is not pure ASCII";

  // A record kept with an empty element answers without it: readers would take it for an aggregate.
  company_ = Company::Parse(
      "<KVCompanyFile><Records><ShipMethodRet><ListID>1</ListID><TimeCreated>2003-01-06T09:00:00</TimeCreated>"
      "<TimeModified>2003-01-06T09:00:00</TimeModified><EditSequence>1</EditSequence><Name>Boat</Name>"
      "<IsActive>true</IsActive><Colour/></ShipMethodRet></Records></KVCompanyFile>");
  // The answer also goes through the check for empty elements in `Answer`, so Colour is tested
  // there and again by name below.
  const Response boat = Query("ShipMethodQueryRq");
  ASSERT_EQ(boat.At(0).children.size(), 1u);
  EXPECT_EQ(boat.At(0).children[0].Child("Colour"), nullptr);
  EXPECT_EQ(ChildText(boat.At(0).children[0], "Name"), "Boat");
}

// ---- time tracking names classes the company holds -----------------------------------------

TEST_F(ListQueries, TimeTrackingAdditionsNameClassesOfTheCompany) {
  // Only the class differs between the two additions, so a different outcome must come from it.
  // `klass` is inserted as markup and is not escaped.
  auto add = [&](const std::string& klass) {
    return Query("TimeTrackingAddRq",
                 "<TimeTrackingAdd><TxnDate>2003-12-01</TxnDate><EntityRef><FullName>Jones</FullName></EntityRef>"
                 "<ClassRef><FullName>" + klass + "</FullName></ClassRef><Duration>PT1H</Duration></TimeTrackingAdd>");
  };
  const Response known = add("commercial:MUNICIPAL");
  // An assertion, because the lines below read the added record, which a refused request would not
  // return.
  ASSERT_EQ(Attr(known.At(0), "statusCode"), "0") << Attr(known.At(0), "statusMessage");
  const XmlElement* ref = known.At(0).children.at(0).Child("ClassRef");
  ASSERT_NE(ref, nullptr);
  // The class is named in another letter case, and the answer carries the company's own spelling.
  EXPECT_EQ(ChildText(*ref, "FullName"), "Commercial:Municipal");
  // The request gave no identifier, so this one was filled in from the class that was found.
  EXPECT_EQ(ChildText(*ref, "ListID"), company_.FindReturned("ClassRet", {}, "Commercial:Municipal")->id);

  const Response unknown = add("Nowhere");
  EXPECT_EQ(Attr(unknown.At(0), "statusCode"), "3140");
  // The message quotes the unknown name as it was sent, which tells the sender which reference
  // failed.
  EXPECT_NE(Attr(unknown.At(0), "statusMessage").find("an unknown class \"Nowhere\""), std::string::npos);
}

}  // namespace
