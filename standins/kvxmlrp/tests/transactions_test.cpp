// Transactions: invoice and time-tracking additions checked and stored in the one store,
// queries with the transaction filters, date macros, and the store in the company file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "answering.h"
#include "company.h"
#include "criteria.h"
#include "support.h"

namespace {

using kvxmlrp::Company;
using kvxmlrp::CompanyError;
using kvxmlrp_test::Attr;
using kvxmlrp_test::ChildNames;
using kvxmlrp_test::ChildText;
using kvxmlrp_test::Response;

class Transactions : public kvxmlrp_test::Answering {
 protected:
  // Lets the tables below name an invoice by its readable RefNumber instead of a literal
  // identifier. The first match in store order wins; a number no invoice has gives a marker that
  // is not a possible identifier.
  std::string InvoiceId(const std::string& ref_number) const {
    for (const auto* t : company_.Transactions("InvoiceRet"))
      if (t->Value("RefNumber") == ref_number) return t->id;
    return "<none>";
  }
};

// The records of a query response by one of their simple children.
std::vector<std::string> Field(const kvxmlrp::XmlElement& rs, const char* field) {
  std::vector<std::string> out;
  // A record without the child still yields an entry, the text "<absent>", so the result has one
  // entry per record and comparing it with an expected list also checks how many were answered.
  for (const auto& rec : rs.children) out.push_back(ChildText(rec, field));
  return out;
}

// Each part exercises one conversion: a customer name in the wrong case, a flag written as 0, an
// escaped ampersand, one item named by FullName and another by ListID, and a last line holding
// nothing but a description. The expected values in the next test depend on this text.
constexpr char kInvoiceAdd[] =
    "<InvoiceAddRq requestID = \"3\"><InvoiceAdd>"
    "<CustomerRef><FullName>baker:DECK</FullName></CustomerRef>"
    "<RefNumber>1004</RefNumber>"
    "<BillAddress><Addr1>1 Mill Road</Addr1><City>Eugene</City></BillAddress>"
    "<IsPending>0</IsPending>"
    "<TermsRef><FullName>Net 30</FullName></TermsRef>"
    "<Memo>Railing &amp; roses</Memo>"
    "<InvoiceLineAdd><ItemRef><FullName>Rose Bush</FullName></ItemRef><Desc>Climbing</Desc><Quantity>2</Quantity>"
    "<Rate>18.50</Rate><Amount>37.00</Amount><SalesTaxCodeRef><FullName>Tax</FullName></SalesTaxCodeRef>"
    "</InvoiceLineAdd>"
    "<InvoiceLineAdd><ItemRef><ListID>5A0000-1041843689</ListID></ItemRef><Amount>35.00</Amount></InvoiceLineAdd>"
    "<InvoiceLineAdd><Desc>Thank you</Desc></InvoiceLineAdd>"
    "</InvoiceAdd></InvoiceAddRq>";

TEST_F(Transactions, AnInvoiceIsStoredWithNewIdentifiersAndAnsweredWithItsLines) {
  // The response is kept for the whole test, because the references taken from it below are still
  // read by the last comparison.
  const Response r = Query(kInvoiceAdd);
  const auto& rs = r.At(0);
  EXPECT_EQ(rs.name, "InvoiceAddRs");
  ASSERT_EQ(Attr(rs, "statusCode"), "0") << Attr(rs, "statusMessage");
  ASSERT_EQ(rs.children.size(), 1u);
  const auto& ret = rs.children[0];
  EXPECT_EQ(ret.name, "InvoiceRet");
  EXPECT_EQ(ChildNames(ret),
            (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber",
                                      "CustomerRef", "TxnDate", "RefNumber", "BillAddress", "IsPending", "TermsRef",
                                      "Memo", "InvoiceLineRet", "InvoiceLineRet", "InvoiceLineRet"}));
  // Numbers are counted across every kind: the demo's last transaction is a charge credit, number 16.
  EXPECT_EQ(ChildText(ret, "TxnNumber"), "17");
  // The identifier is the transaction number in hexadecimal, a dash and the time of the addition
  // in seconds since 1970: 17 is 11 in hexadecimal, and 2003-12-05T17:30:00 taken as UTC is
  // 1070645400. EditSequence is the same count of seconds.
  EXPECT_EQ(ChildText(ret, "TxnID"), "11-1070645400");
  EXPECT_EQ(ChildText(ret, "EditSequence"), "1070645400");
  EXPECT_EQ(ChildText(ret, "TimeModified"), "2003-12-05T17:30:00");
  EXPECT_EQ(ChildText(ret, "TxnDate"), "2003-12-05");  // not given: the day of the addition
  // The request said 0; the record answers flags as words.
  EXPECT_EQ(ChildText(ret, "IsPending"), "false");
  // The request wrote baker:DECK. The answer carries the spelling of the customer list and adds
  // the ListID, so the reference was resolved and not just echoed.
  EXPECT_EQ(ChildText(*ret.Child("CustomerRef"), "FullName"), "Baker:Deck");
  EXPECT_EQ(ChildText(*ret.Child("CustomerRef"), "ListID"), "50000-1041843604");
  EXPECT_EQ(ChildText(*ret.Child("BillAddress"), "City"), "Eugene");
  std::vector<std::string> line_ids;
  for (const auto& c : ret.children)
    if (c.name == "InvoiceLineRet") line_ids.push_back(ChildText(c, "TxnLineID"));
  // Line identifiers join the transaction number in hexadecimal with the line's position, counted
  // from 1. The description-only line gets one like the others.
  EXPECT_EQ(line_ids, (std::vector<std::string>{"11-1", "11-2", "11-3"}));
  // Twelve children, TxnID to Memo, precede the lines in the order checked above, so index 12 is
  // the first line and 13 the second. A child added to the request's header moves both.
  const auto& first = ret.children[12];
  EXPECT_EQ(ChildNames(first), (std::vector<std::string>{"TxnLineID", "ItemRef", "Desc", "Quantity", "Rate", "Amount",
                                                         "SalesTaxCodeRef"}));
  // The references are completed in both directions: this line gave the name and gets the ListID,
  // while the next gave the ListID and gets the name.
  EXPECT_EQ(ChildText(*first.Child("ItemRef"), "ListID"), "5D0000-1041843692");
  EXPECT_EQ(ChildText(*ret.children[13].Child("ItemRef"), "FullName"), "Delivery Fee");
  // One accepted addition means one save. The test of refused additions expects 0 from the same
  // counter.
  EXPECT_EQ(saves_, 1);
  ASSERT_NE(company_.FindTransaction("11-1070645400"), nullptr);
  EXPECT_EQ(company_.FindTransaction("11-1070645400")->element.name, "InvoiceRet");

  // The next addition of another kind goes on counting.
  const Response tt = Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", "Jones", "Holiday", "PT8H", "Holiday"));
  // The invoice took 17, so the time entry gets 18: the kinds share one sequence and do not count
  // separately.
  EXPECT_EQ(ChildText(tt.At(0).children.at(0), "TxnNumber"), "18");

  // A query answers the stored record, its lines only when asked for.
  const Response plain = Query("<InvoiceQueryRq requestID = \"4\"><TxnID>11-1070645400</TxnID></InvoiceQueryRq>");
  ASSERT_EQ(plain.At(0).children.size(), 1u);
  EXPECT_EQ(plain.At(0).children[0].Child("InvoiceLineRet"), nullptr);
  // The ampersand was escaped once in the request and is read back as a single character, so
  // storing and answering neither drop nor double the escaping.
  EXPECT_EQ(ChildText(plain.At(0).children[0], "Memo"), "Railing & roses");
  const Response lines = Query("<InvoiceQueryRq requestID = \"5\"><TxnID>11-1070645400</TxnID>"
                               "<IncludeLineItems>1</IncludeLineItems></InvoiceQueryRq>");
  // An addition answers its lines unasked, a query only with IncludeLineItems. With the flag set,
  // both must give the same children in the same order.
  EXPECT_EQ(ChildNames(lines.At(0).children.at(0)), ChildNames(ret));
}

TEST_F(Transactions, AnInvoiceThatFailsItsChecksIsAnsweredWithAnErrorAndNotStored) {
  // These two are the smallest content an invoice needs. Most rows add one defect to them, so that
  // the message can only come from that defect.
  const std::string customer = "<CustomerRef><FullName>Adams</FullName></CustomerRef>";
  const std::string line = "<InvoiceLineAdd><Amount>10.00</Amount></InvoiceLineAdd>";
  struct Case {
    std::string content, code, message;
  };
  const Case cases[] = {
      {line, "3000", "InvoiceAdd: CustomerRef is missing."},
      {customer, "3000", "InvoiceAdd: the transaction needs at least one line."},
      {customer + "<InvoiceLineAdd><ItemRef><FullName>Gnome</FullName></ItemRef></InvoiceLineAdd>", "3140",
       "InvoiceAdd names an unknown item \"Gnome\"."},
      {"<CustomerRef><FullName>Nobody</FullName></CustomerRef><TermsRef><FullName>Net 90</FullName></TermsRef>" + line,
       "3140", "InvoiceAdd names an unknown customer:job \"Nobody\"; an unknown terms \"Net 90\"."},
      {customer + "<InvoiceLineGroupAdd><ItemGroupRef><FullName>Rose Bed Package</FullName></ItemGroupRef>"
                  "</InvoiceLineGroupAdd>",
       "3250", "InvoiceLineGroupAdd is not supported by the stand-in."},
      {customer + "<InvoiceLineAdd><Amount>12,50</Amount></InvoiceLineAdd>", "3000",
       "InvoiceAdd: InvoiceLineAdd: \"12,50\" is not a valid Amount."},
      {customer + "<TxnDate>2003-02-30</TxnDate>" + line, "3000", "\"2003-02-30\" is not a valid TxnDate."},
      {customer + "<InvoiceLineAdd><Colour>red</Colour></InvoiceLineAdd>", "3000", "unexpected element \"Colour\""},
      {customer + "<RefNumber>1</RefNumber><RefNumber>2</RefNumber>" + line, "3000", "RefNumber is given twice."},
      {customer + "<TxnID>1</TxnID>" + line, "3000", "unexpected element \"TxnID\""},
      {customer + "<InvoiceLineAdd><Rate>1</Rate><RatePercent>5</RatePercent></InvoiceLineAdd>", "3000",
       "InvoiceAdd: InvoiceLineAdd: Rate and RatePercent exclude each other."},
      {customer + "<CustomerRef><Name>x</Name></CustomerRef>" + line, "3000", "CustomerRef is given twice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = Query("<InvoiceAddRq requestID = \"1\"><InvoiceAdd>" + c.content + "</InvoiceAdd></InvoiceAddRq>");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.code);
    EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Error");
    // The table holds only the telling part of some messages, so it is searched for within the
    // full text; the whole message is printed when it is not found.
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
    EXPECT_TRUE(r.At(0).children.empty());
  }
  // An addition request without its content element is refused before there is any invoice to
  // check, and here the message is compared whole.
  EXPECT_EQ(Attr(Query("<InvoiceAddRq requestID = \"1\"/>").At(0), "statusMessage"),
            "InvoiceAddRq must hold one InvoiceAdd.");
  // All the cases ran against the same company, so one check at the end covers them: no save,
  // still the three demo invoices, and the highest number still 16. A refused addition uses up no
  // number.
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(company_.Transactions("InvoiceRet").size(), 3u);
  EXPECT_EQ(company_.MaxTxnNumber(), kvxmlrp_test::kDemoLastTxnNumber);
}

TEST_F(Transactions, InvoiceQueriesHonourEveryFilter) {
  struct Case {
    std::string what, content;
    std::vector<std::string> refs;  // RefNumber of the invoices answered, in order
  };
  // Lists of identifiers or numbers select but do not sort: A-17 is asked for first and still
  // comes after 1002, in store order. Invoice 1001 is left out by transaction dates from
  // 2003-02-01 yet found by modification dates from 2003-02-15, so the two filters read different
  // fields. In the last row the date filter drops 1001, 1002 and A-17 remain as unpaid, and
  // MaxReturned 1 then keeps 1002; a limit applied before the filters would have left nothing.
  const std::vector<Case> cases = {
      {"nothing set: every invoice in the order added", "", {"1001", "1002", "A-17"}},
      {"TxnID list", "<TxnID>" + InvoiceId("A-17") + "</TxnID><TxnID>" + InvoiceId("1002") + "</TxnID>",
       {"1002", "A-17"}},
      {"TxnID of another kind", "<TxnID>1-1041930000</TxnID>", {}},
      {"RefNumber list", "<RefNumber>A-17</RefNumber><RefNumber>1001</RefNumber>", {"1001", "A-17"}},
      {"RefNumber is exact", "<RefNumber>a-17</RefNumber>", {}},
      {"MaxReturned", "<MaxReturned>2</MaxReturned>", {"1001", "1002"}},
      {"transaction dates from", "<TxnDateRangeFilter><FromTxnDate>2003-02-01</FromTxnDate></TxnDateRangeFilter>",
       {"1002", "A-17"}},
      {"transaction dates to, inclusive", "<TxnDateRangeFilter><ToTxnDate>2003-02-14</ToTxnDate></TxnDateRangeFilter>",
       {"1001", "1002"}},
      {"date macro", "<TxnDateRangeFilter><DateMacro>ThisFiscalYearToDate</DateMacro></TxnDateRangeFilter>",
       {"1001", "1002", "A-17"}},
      {"date macro of last year", "<TxnDateRangeFilter><DateMacro>LastFiscalYear</DateMacro></TxnDateRangeFilter>", {}},
      {"modification dates",
       "<ModifiedDateRangeFilter><FromModifiedDate>2003-02-15</FromModifiedDate></ModifiedDateRangeFilter>",
       {"1001", "A-17"}},
      {"entity names in any ASCII case",
       "<EntityFilter><FullName>adams:kitchen</FullName><FullName>Caf&#233;:Patio</FullName></EntityFilter>",
       {"1001", "A-17"}},
      {"entity with its jobs", "<EntityFilter><FullNameWithChildren>Bob's Diner</FullNameWithChildren></EntityFilter>",
       {"1002"}},
      {"entity with children matches whole levels only",
       "<EntityFilter><FullNameWithChildren>Caf</FullNameWithChildren></EntityFilter>", {}},
      {"reference number starts with", "<RefNumberFilter><MatchCriterion>StartsWith</MatchCriterion>"
                                       "<RefNumber>10</RefNumber></RefNumberFilter>",
       {"1001", "1002"}},
      {"reference number ends with", "<RefNumberFilter><MatchCriterion>EndsWith</MatchCriterion>"
                                     "<RefNumber>17</RefNumber></RefNumberFilter>",
       {"A-17"}},
      {"reference number range", "<RefNumberRangeFilter><FromRefNumber>1002</FromRefNumber></RefNumberRangeFilter>",
       {"1002", "A-17"}},
      {"reference number range to", "<RefNumberRangeFilter><ToRefNumber>1001</ToRefNumber></RefNumberRangeFilter>",
       {"1001"}},
      {"paid only", "<PaidStatus>PaidOnly</PaidStatus>", {"1001"}},
      {"not paid only", "<PaidStatus>NotPaidOnly</PaidStatus>", {"1002", "A-17"}},
      {"filters combine", "<MaxReturned>1</MaxReturned><TxnDateRangeFilter><FromTxnDate>2003-02-01</FromTxnDate>"
                          "</TxnDateRangeFilter><PaidStatus>NotPaidOnly</PaidStatus>",
       {"1002"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Response r = Query("<InvoiceQueryRq requestID = \"2\">" + c.content + "</InvoiceQueryRq>");
    const auto& rs = r.At(0);
    // A query that finds nothing is no error but has a status of its own, 1; with at least one
    // record it is 0.
    EXPECT_EQ(Attr(rs, "statusCode"), c.refs.empty() ? "1" : "0") << Attr(rs, "statusMessage");
    EXPECT_EQ(Field(rs, "RefNumber"), c.refs);
  }
}

TEST_F(Transactions, LinkedTransactionsAndLinesComeOnlyWhenAskedFor) {
  // Gives the child names of invoice 1001 under the given flags. They are returned as copies
  // because the response ends with the call, and a response without a record throws at the second
  // at().
  auto first = [&](const std::string& flags) {
    const Response r = Query("<InvoiceQueryRq requestID = \"2\"><RefNumber>1001</RefNumber>" + flags + "</InvoiceQueryRq>");
    return ChildNames(r.At(0).children.at(0));
  };
  auto count = [](const std::vector<std::string>& names, const char* name) {
    return std::count(names.begin(), names.end(), name);
  };
  const auto plain = first("");
  EXPECT_EQ(count(plain, "LinkedTxn"), 0);
  EXPECT_EQ(count(plain, "InvoiceLineRet"), 0);
  const auto both = first("<IncludeLineItems>true</IncludeLineItems><IncludeLinkedTxns>1</IncludeLinkedTxns>");
  EXPECT_EQ(count(both, "LinkedTxn"), 1);
  EXPECT_EQ(count(both, "InvoiceLineRet"), 2);
  // Linked transactions stand before the lines.
  EXPECT_EQ(both[both.size() - 3], "LinkedTxn");
  // A flag given as false has the same effect as leaving it out.
  EXPECT_EQ(first("<IncludeLineItems>false</IncludeLineItems>"), plain);
}

TEST_F(Transactions, TheAccountFilterLooksAtTheReceivablesAccount) {
  // Adds an invoice with a receivables account below Job Expenses, so that the filter has a known
  // record to find. The accented letters are written as character references, in the addition as
  // in the filter.
  const Response added = Query(
      "<InvoiceAddRq requestID = \"1\"><InvoiceAdd><CustomerRef><FullName>Holiday</FullName></CustomerRef>"
      "<ARAccountRef><FullName>Job Expenses:P&#233;pini&#232;re</FullName></ARAccountRef><RefNumber>X1</RefNumber>"
      "<InvoiceLineAdd><Amount>1.00</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>");
  // The cases below look for this invoice, so the test stops here when it was not stored.
  ASSERT_EQ(Attr(added.At(0), "statusCode"), "0") << Attr(added.At(0), "statusMessage");
  struct Case {
    std::string filter;
    std::vector<std::string> refs;
  } const cases[] = {
      {"<FullName>job expenses:p&#233;pini&#232;re</FullName>", {"X1"}},
      {"<FullNameWithChildren>Job Expenses</FullNameWithChildren>", {"X1"}},
      {"<FullName>Job Expenses</FullName>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const Response r = Query("<InvoiceQueryRq requestID = \"2\"><AccountFilter>" + c.filter +
                             "</AccountFilter></InvoiceQueryRq>");
    EXPECT_EQ(Field(r.At(0), "RefNumber"), c.refs);
  }
}

TEST_F(Transactions, TimeTrackingQueriesChooseByIdentifierDateAndWorker) {
  struct Case {
    std::string what, content;
    std::vector<std::string> numbers;  // TxnNumber of the entries answered
  };
  // An invoice's identifier finds nothing here although all kinds lie in one store, so the query
  // looks at its own kind only. MaxReturned 0 answers no entry at all; it does not mean "no
  // limit".
  const Case cases[] = {
      {"nothing set", "", {"1", "2", "3"}},
      {"TxnID", "<TxnID>2-1042016400</TxnID>", {"2"}},
      {"an invoice's TxnID", "<TxnID>" + InvoiceId("1001") + "</TxnID>", {}},
      {"worker by ListID", "<TimeTrackingEntityFilter><ListID>140000-1041843619</ListID></TimeTrackingEntityFilter>",
       {"3"}},
      {"workers by name", "<TimeTrackingEntityFilter><FullName>smith, john</FullName><FullName>O'Neil, Pat</FullName>"
                          "</TimeTrackingEntityFilter>",
       {"1", "2"}},
      {"modification dates",
       "<ModifiedDateRangeFilter><FromModifiedDate>2003-02-01</FromModifiedDate></ModifiedDateRangeFilter>", {"3"}},
      {"date macro", "<TxnDateRangeFilter><DateMacro>ThisFiscalYearToDate</DateMacro></TxnDateRangeFilter>",
       {"1", "2", "3"}},
      {"MaxReturned", "<MaxReturned>2</MaxReturned>", {"1", "2"}},
      {"MaxReturned zero", "<MaxReturned>0</MaxReturned>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Response r = Query("<TimeTrackingQueryRq requestID = \"2\">" + c.content + "</TimeTrackingQueryRq>");
    EXPECT_EQ(Field(r.At(0), "TxnNumber"), c.numbers);
  }
}

TEST_F(Transactions, MalformedTransactionQueriesAreRefusedRatherThanAnsweredUnfiltered) {
  struct Case {
    const char* request;
    std::string content, message;
  };
  // The rows fall into elements that belong to another kind of query, two ways of choosing that
  // exclude each other, such as TxnID with RefNumber or a date macro with a from date, filters
  // that are empty or half filled, and values outside their allowed set or range. A MaxReturned of
  // -1 is refused, while 0 is accepted in the test above.
  const Case cases[] = {
      {"TimeTrackingQueryRq", "<RefNumber>1</RefNumber>", "unexpected element \"RefNumber\""},
      {"TimeTrackingQueryRq", "<IncludeLineItems>1</IncludeLineItems>", "unexpected element \"IncludeLineItems\""},
      {"TimeTrackingQueryRq", "<EntityFilter><FullName>Jones</FullName></EntityFilter>",
       "unexpected element \"EntityFilter\""},
      {"InvoiceQueryRq", "<TimeTrackingEntityFilter><FullName>Jones</FullName></TimeTrackingEntityFilter>",
       "unexpected element \"TimeTrackingEntityFilter\""},
      {"InvoiceQueryRq", "<TxnID>1</TxnID><MaxReturned>1</MaxReturned>", "never by two of them"},
      {"InvoiceQueryRq", "<TxnID>1</TxnID><RefNumber>1</RefNumber>", "never by two of them"},
      {"InvoiceQueryRq", "<TxnDateRangeFilter><DateMacro>NextWeek</DateMacro></TxnDateRangeFilter>",
       "\"NextWeek\" is not a valid DateMacro."},
      {"InvoiceQueryRq",
       "<TxnDateRangeFilter><FromTxnDate>2003-01-01</FromTxnDate><DateMacro>LastWeek</DateMacro></TxnDateRangeFilter>",
       "unexpected element \"DateMacro\" in TxnDateRangeFilter."},
      {"InvoiceQueryRq", "<TxnDateRangeFilter><FromTxnDate>2003-13-01</FromTxnDate></TxnDateRangeFilter>",
       "\"2003-13-01\" is not a valid FromTxnDate."},
      {"InvoiceQueryRq",
       "<ModifiedDateRangeFilter><FromModifiedDate>2003-01-01</FromModifiedDate></ModifiedDateRangeFilter>"
       "<TxnDateRangeFilter><FromTxnDate>2003-01-01</FromTxnDate></TxnDateRangeFilter>",
       "unexpected element \"TxnDateRangeFilter\""},
      {"InvoiceQueryRq",
       "<EntityFilter><FullName>Adams</FullName><FullNameWithChildren>Adams</FullNameWithChildren></EntityFilter>",
       "EntityFilter chooses in one way only."},
      {"InvoiceQueryRq", "<EntityFilter><ListID>1</ListID></EntityFilter>",
       "unexpected element \"ListID\" in EntityFilter."},
      {"InvoiceQueryRq", "<EntityFilter/>", "EntityFilter names nothing."},
      {"InvoiceQueryRq", "<RefNumberFilter><RefNumber>1</RefNumber></RefNumberFilter>",
       "RefNumberFilter needs MatchCriterion and RefNumber."},
      {"InvoiceQueryRq",
       "<RefNumberFilter><MatchCriterion>Like</MatchCriterion><RefNumber>1</RefNumber></RefNumberFilter>",
       "\"Like\" is not a valid MatchCriterion."},
      {"InvoiceQueryRq", "<PaidStatus>Some</PaidStatus>", "\"Some\" is not a valid PaidStatus."},
      {"InvoiceQueryRq", "<IncludeLineItems>yes</IncludeLineItems>", "\"yes\" is not a valid IncludeLineItems."},
      {"InvoiceQueryRq", "<MaxReturned>-1</MaxReturned>", "\"-1\" is not a valid MaxReturned."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The leading std::string is needed: the request name is a plain C string, and two of those
    // cannot be joined with +.
    const Response r = Query(std::string("<") + c.request + " requestID = \"9\">" + c.content + "</" + c.request + ">");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3000");
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
    // The point of the test: a condition that cannot be understood must not lead to records that
    // ignore it.
    EXPECT_TRUE(r.At(0).children.empty());
  }
}

// Readers of responses take a record's children in their document order only: every stored
// record, those of the demo company and those added, keeps it.
TEST_F(Transactions, EveryRecordAnsweredKeepsTheDocumentOrderOfItsKind) {
  // The full sequence of an invoice's children. A record may leave names out but may not swap them
  // or use one that is not listed. The two line names must stay last, since the check below treats
  // the final two positions specially.
  const std::vector<std::string> invoice = {
      "TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "CustomerRef", "ClassRef", "ARAccountRef",
      "TxnDate", "RefNumber", "BillAddress", "ShipAddress", "IsPending", "IsFinanceCharge", "PONumber", "TermsRef",
      "DueDate", "SalesRepRef", "FOB", "ShipDate", "ShipMethodRef", "Subtotal", "ItemSalesTaxRef",
      "SalesTaxPercentage", "SalesTaxTotal", "AppliedAmount", "BalanceRemaining", "Memo", "CustomerMsgRef",
      "IsToBePrinted", "CustomerSalesTaxCodeRef", "SuggestedDiscountAmount", "SuggestedDiscountDate", "LinkedTxn",
      "InvoiceLineRet", "InvoiceLineGroupRet"};
  const std::vector<std::string> line = {"TxnLineID", "ItemRef", "Desc",   "Quantity",    "Rate",
                                         "RatePercent", "ClassRef", "Amount", "ServiceDate", "SalesTaxCodeRef"};
  const std::vector<std::string> time_entry = {
      "TxnID",          "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "TxnDate",
      "EntityRef",      "CustomerRef", "ItemServiceRef", "Rate",      "Duration",  "ClassRef",
      "PayrollItemWageRef", "Notes",   "IsBillable",   "IsBilled"};
  // True when the children's names follow `order` (repeats of one name allowed, lines mixed).
  auto in_order = [](const kvxmlrp::XmlElement& e, const std::vector<std::string>& order) {
    // The furthest position in the order reached so far. A child placed before it is out of order;
    // an equal position is a repeat and is allowed.
    std::size_t at = 0;
    for (const auto& c : e.children) {
      const auto it = std::find(order.begin(), order.end(), c.name);
      if (it == order.end()) return false;
      const auto index = static_cast<std::size_t>(it - order.begin());
      const bool line_list = c.name == "InvoiceLineRet" || c.name == "InvoiceLineGroupRet";
      // Lines and line groups may alternate. In the invoice order they have indexes 34 and 35: a
      // line after a group steps back from 35 to 34 and passes, because the furthest position is
      // already within the last two. A Memo after a line, index 27 after 34, fails.
      if (index < at && !(line_list && at >= order.size() - 2)) return false;
      // Taking the larger value keeps the position at 35 when a line follows a group, so stepping
      // back there does not let earlier names in again.
      at = std::max(at, index);
    }
    return true;
  };
  // Both additions come before the query, so that records built from requests are checked along
  // with those read from the demo company.
  ASSERT_EQ(Attr(Query(kInvoiceAdd).At(0), "statusCode"), "0");
  ASSERT_EQ(Attr(Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", "Jones", "Holiday", "PT8H", "Holiday")).At(0),
                 "statusCode"),
            "0");
  // Two requests in one document: the responses come in the order of the requests, invoices at 0
  // and time entries at 1. Lines and linked transactions are asked for because they would
  // otherwise be left out and go unchecked.
  const Response r = Answer(kvxmlrp_test::FoundationRequest(
      {"<InvoiceQueryRq requestID = \"0\"><IncludeLineItems>1</IncludeLineItems>"
       "<IncludeLinkedTxns>1</IncludeLinkedTxns></InvoiceQueryRq>",
       "<TimeTrackingQueryRq requestID = \"1\"/>"}));
  // The three demo invoices and the one just added. Without this count an empty answer would pass
  // the loop unnoticed.
  ASSERT_EQ(r.At(0).children.size(), 4u);
  for (const auto& rec : r.At(0).children) {
    SCOPED_TRACE(ChildText(rec, "TxnID"));
    EXPECT_TRUE(in_order(rec, invoice));
    // Lines have an order of their own, which the check of the invoice's direct children does not
    // reach.
    for (const auto& c : rec.children) {
      if (c.name == "InvoiceLineRet") {
        EXPECT_TRUE(in_order(c, line)) << ChildText(c, "TxnLineID");
      }
    }
  }
  ASSERT_EQ(r.At(1).children.size(), kvxmlrp_test::kDemoTimeEntries + 1);
  for (const auto& rec : r.At(1).children) {
    EXPECT_TRUE(in_order(rec, time_entry)) << ChildText(rec, "TxnID");
  }
}

TEST(DateMacros, RangesCountFromTodayWithMondayWeeksAndCalendarFiscalYears) {
  struct Case {
    const char* today;
    const char* macro;
    const char* from;
    const char* to;
  };
  // 2003-12-05 is a Friday: its week began on Monday 1 December, and last week ran from 24 to 30
  // November. December belongs to the quarter from October, so the last quarter is July to
  // September. The days in January 2004 check steps back over the turn of the year, and the two in
  // March the length of February with and without a leap day.
  const Case cases[] = {
      {"2003-12-05", "ThisWeekToDate", "2003-12-01", "2003-12-05"},
      {"2003-12-05", "ThisMonthToDate", "2003-12-01", "2003-12-05"},
      {"2003-12-05", "ThisFiscalQuarterToDate", "2003-10-01", "2003-12-05"},
      {"2003-12-05", "ThisFiscalYearToDate", "2003-01-01", "2003-12-05"},
      {"2003-12-05", "LastWeek", "2003-11-24", "2003-11-30"},
      {"2003-12-05", "LastMonth", "2003-11-01", "2003-11-30"},
      {"2003-12-05", "LastFiscalQuarter", "2003-07-01", "2003-09-30"},
      {"2003-12-05", "LastFiscalYear", "2002-01-01", "2002-12-31"},
      {"2003-12-07", "ThisWeekToDate", "2003-12-01", "2003-12-07"},  // a Sunday ends the week
      {"2003-12-01", "ThisWeekToDate", "2003-12-01", "2003-12-01"},  // a Monday begins it
      {"2004-01-01", "ThisWeekToDate", "2003-12-29", "2004-01-01"},
      {"2004-01-01", "LastWeek", "2003-12-22", "2003-12-28"},
      {"2004-01-01", "LastMonth", "2003-12-01", "2003-12-31"},
      {"2004-01-01", "LastFiscalQuarter", "2003-10-01", "2003-12-31"},
      {"2004-03-01", "LastMonth", "2004-02-01", "2004-02-29"},
      {"2003-03-01", "LastMonth", "2003-02-01", "2003-02-28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.today) + " " + c.macro);
    // The day is an argument, so the results do not depend on the clock.
    const auto range = kvxmlrp::DateMacroRange(c.macro, c.today);
    // The range is read below, which is only allowed when there is one, so a missing range ends
    // the test.
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first, c.from);
    EXPECT_EQ(range->second, c.to);
  }
  // An unknown macro and an impossible day are both answered with no range, not with an exception.
  EXPECT_FALSE(kvxmlrp::DateMacroRange("Yesterday", "2003-12-05").has_value());
  EXPECT_FALSE(kvxmlrp::DateMacroRange("LastWeek", "2003-12-32").has_value());
}

// A company file with one transaction of each kind, in the form given.
std::string CompanyWith(const std::string& transactions) {
  // The text goes in unchanged, directly below the root element. Callers bring the Transactions
  // element themselves, or leave it out to test entries of the older form.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVCompanyFile CompanyName=\"T\">\n" + transactions +
         "</KVCompanyFile>\n";
}

// A small entry that is accepted as it stands. The test of damaged transactions replaces parts of
// it by their exact text, so a change here has to be carried over to the replacements there.
constexpr char kTimeEntry[] =
    "<TimeTrackingRet><TxnID>1-1</TxnID><TimeCreated>2003-01-07T09:00:00</TimeCreated>"
    "<TimeModified>2003-01-07T09:00:00</TimeModified><EditSequence>1</EditSequence><TxnNumber>1</TxnNumber>"
    "<TxnDate>2003-01-06</TxnDate><EntityRef><FullName>A</FullName></EntityRef><Duration>PT1H</Duration>"
    "</TimeTrackingRet>";

TEST(TransactionStore, ReadsEntriesOfTheOlderOwnFormAndWritesEveryKindInTheStore) {
  // The older form keeps simple values in attributes and stands outside Transactions. Its two
  // references are given in the wrong order on purpose: reading has to put EntityRef and Duration
  // before PayrollItemWageRef, as in the names expected below.
  const Company c = Company::Parse(CompanyWith(
      "<TimeTracking TxnID=\"9-1\" TimeCreated=\"2003-01-07T09:00:00\" TimeModified=\"2003-01-07T09:00:00\" "
      "EditSequence=\"1\" TxnNumber=\"9\" TxnDate=\"2003-01-06\" Duration=\"PT8H\" IsBilled=\"false\">"
      "<PayrollItemWageRef><FullName>P</FullName></PayrollItemWageRef><EntityRef><FullName>A</FullName></EntityRef>"
      "</TimeTracking>\n<Transactions>" +
      std::string(kTimeEntry) + "</Transactions>\n"));
  ASSERT_EQ(c.Transactions().size(), 2u);
  const auto& legacy = c.Transactions()[0];
  EXPECT_EQ(legacy.id, "9-1");
  EXPECT_EQ(legacy.number, 9);
  EXPECT_EQ(ChildNames(legacy.element),
            (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "TxnDate",
                                      "EntityRef", "Duration", "PayrollItemWageRef", "IsBilled"}));
  // The highest number counts, not the last one read: the entry of the newer form comes second and
  // has number 1.
  EXPECT_EQ(c.MaxTxnNumber(), 9);
  const Company again = Company::Parse(c.Serialize());
  // Compares text written from the file with text written after reading it back, so a second pass
  // through the file may change nothing.
  EXPECT_EQ(again.Serialize(), c.Serialize());
  // The space after the name matters: it finds the older element with its attributes but not
  // TimeTrackingRet, which the store does write.
  EXPECT_EQ(c.Serialize().find("<TimeTracking "), std::string::npos) << "written in the store's form";
  ASSERT_EQ(again.Transactions("TimeTrackingRet").size(), 2u);
  EXPECT_EQ(again.FindTransaction("9-1")->Value("Duration"), "PT8H");
}

TEST(TransactionStore, RefusesDamagedTransactionsSayingWhatIsWrong) {
  const std::string entry = kTimeEntry;
  // Returns a copy of the valid entry with one piece replaced. Whole elements are passed because a
  // bare "1" occurs in several places. When the piece is not in the entry, replace throws
  // std::out_of_range, so a stale replacement cannot pass as an undamaged entry.
  auto with = [&](std::string from, std::string to) {
    std::string e = entry;
    e.replace(e.find(from), from.size(), to);
    return e;
  };
  std::string invoice = entry;
  // Renames both the opening and the closing tag. The loop ends because the new name does not
  // contain the old one. The result is an invoice with the time entry's identifier, which the
  // first case needs.
  for (std::size_t at; (at = invoice.find("TimeTrackingRet")) != std::string::npos;)
    invoice.replace(at, std::string_view("TimeTrackingRet").size(), "InvoiceRet");
  struct Case {
    std::string transactions, message;
  };
  const Case cases[] = {
      // Identifiers are unique across every kind.
      {entry + invoice, "the identifier is used twice"},
      {"<DepositRet><TxnID>1</TxnID></DepositRet>", "unknown transaction kind \"DepositRet\""},
      {with("<TxnNumber>1</TxnNumber>", "<TxnNumber>one</TxnNumber>"), "TxnNumber is not a number"},
      {with("<TxnDate>2003-01-06</TxnDate>", ""), "TxnDate is missing"},
      {with("<TxnDate>2003-01-06</TxnDate>", "<TxnDate>2003-01-32</TxnDate>"), "TxnDate is not a date"},
      {with("<EditSequence>1</EditSequence>", "<EditSequence a=\"1\">1</EditSequence>"), "unknown attribute \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Company::Parse(CompanyWith("<Transactions>" + c.transactions + "</Transactions>"));
      // Reached only when the damaged file was read without complaint. It records a failure and
      // lets the remaining cases run.
      ADD_FAILURE() << "accepted";
    } catch (const CompanyError& e) {
      // Only a CompanyError counts as a refusal, and its text must name the fault; an exception of
      // another type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The older form is checked for unknown attributes too. Other attributes are missing as well, so
  // only the type of the exception is tested, not its message.
  EXPECT_THROW(Company::Parse(CompanyWith("<TimeTracking TxnID=\"1\" Colour=\"red\"/>")), CompanyError);
}

}  // namespace
