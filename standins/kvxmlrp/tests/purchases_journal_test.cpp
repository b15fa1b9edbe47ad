// Checks, credit-card charges and credits, vendor credits, purchase orders and journal entries in
// the transaction store: each record in its own order with what its lines come to, and found
// again by its queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answering.h"
#include "support.h"

namespace {

using kvxmlrp_test::Attr;
using kvxmlrp_test::ChildNames;
using kvxmlrp_test::ChildText;
using kvxmlrp_test::Names;
using kvxmlrp_test::Response;

// Sends additions for money transactions through the Answering fixture and compares the returned
// records child by child, in order. The check, card and journal tests then use the transaction
// identifier or reference number from an addition to query the record back. The fixture's saves_
// counter separates stored additions from queries and refusals, which must leave it alone. Head
// supplies the leading children and kLines two purchase lines worth 52.50 together, so an expected
// list spells out only what follows the common start.
class PurchasesAndJournal : public kvxmlrp_test::Answering {};

// The children every record begins with.
std::vector<std::string> Head(std::vector<std::string> rest) {
  // These five must stay in this order, because the tests compare whole vectors and a swapped pair
  // fails just as a missing child does.
  std::vector<std::string> out{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Lines shared by the purchase kinds: an expense and an item line.
constexpr char kLines[] =
    "<ExpenseLineAdd><AccountRef><FullName>Job Expenses</FullName></AccountRef><Amount>12.50</Amount></ExpenseLineAdd>"
    "<ItemLineAdd><ItemRef><FullName>Paving Stone</FullName></ItemRef><Amount>40.00</Amount></ItemLineAdd>";

// None of the additions states a total. The Amount in the record has to be worked out from the
// lines: 12.50 for the expense plus 40.00 for the item gives 52.50.
TEST_F(PurchasesAndJournal, ChecksAndCardTransactionsKeepTheirOwnOrderAndCarryWhatTheirLinesComeTo) {
  const std::string header =
      "<AccountRef><FullName>Checking</FullName></AccountRef>"
      "<PayeeEntityRef><FullName>Old Quarry Supply</FullName></PayeeEntityRef>";
  // The kinds differ in where the shared children stand: a check has RefNumber before TxnDate and
  // Amount, while both card kinds have TxnDate and Amount before RefNumber. Each addition gives
  // its elements in its own kind's order, and only the check carries an address and a print flag.
  const struct {
    const char* kind;
    std::string add;  // the addition's content
    std::vector<std::string> record;
  } cases[] = {
      {"Check",
       header + "<RefNumber>2041</RefNumber><TxnDate>2003-12-01</TxnDate>"
                "<Address><Addr1>9 Quarry Lane</Addr1></Address><IsToBePrinted>1</IsToBePrinted>" + kLines,
       Head({"AccountRef", "PayeeEntityRef", "RefNumber", "TxnDate", "Amount", "Address", "IsToBePrinted",
             "ExpenseLineRet", "ItemLineRet"})},
      {"CreditCardCharge", header + "<TxnDate>2003-12-01</TxnDate><RefNumber>2041</RefNumber>" + kLines,
       Head({"AccountRef", "PayeeEntityRef", "TxnDate", "Amount", "RefNumber", "ExpenseLineRet", "ItemLineRet"})},
      {"CreditCardCredit", header + "<TxnDate>2003-12-01</TxnDate><RefNumber>2041</RefNumber>" + kLines,
       Head({"AccountRef", "PayeeEntityRef", "TxnDate", "Amount", "RefNumber", "ExpenseLineRet", "ItemLineRet"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A std::string copy is needed because the request texts are joined with +, which does not
    // work between a literal and a const char*.
    const std::string kind = c.kind;
    const auto rs = Ok(Query("<" + kind + "AddRq requestID = \"0\"><" + kind + "Add>" + c.add + "</" + kind + "Add></" +
                             kind + "AddRq>"));
    // An ASSERT rather than an EXPECT, since the next line indexes the first child and must not
    // run on an empty answer.
    ASSERT_EQ(rs.children.size(), 1u);
    const auto& record = rs.children[0];
    EXPECT_EQ(record.name, kind + "Ret");
    EXPECT_EQ(ChildNames(record), c.record);
    EXPECT_EQ(ChildText(record, "Amount"), "52.50");
    // The addition named the payee by full name only, so the identifier here shows that the name
    // was looked up among the company's records.
    EXPECT_EQ(ChildText(*record.Child("PayeeEntityRef"), "ListID"), "4D0000-1041843676");

    // With IncludeLineItems set, the queried record must have the same children as the one the
    // addition returned, line records included.
    const auto found = Ok(Query("<" + kind + "QueryRq requestID = \"1\"><TxnID>" + ChildText(record, "TxnID") +
                                "</TxnID><IncludeLineItems>1</IncludeLineItems></" + kind + "QueryRq>"));
    ASSERT_EQ(found.children.size(), 1u);
    EXPECT_EQ(ChildNames(found.children[0]), c.record);
  }
  // The account filter looks at the account the transaction was drawn on.
  const auto drawn = Ok(Query("<CheckQueryRq requestID = \"2\"><AccountFilter><FullName>Checking</FullName>"
                              "</AccountFilter></CheckQueryRq>"));
  // Names gives one entry per record found, so a further check drawn on Checking would lengthen
  // this list and fail the test.
  EXPECT_EQ(Names(drawn, "RefNumber"), (std::vector<std::string>{"2041"}));
  // One save for each of the three additions; the four queries in between add none.
  EXPECT_EQ(saves_, 3);
}

// The total appears twice: as CreditAmount among the header children and as OpenAmount, which
// comes last, after the lines. Both are 52.50 for a new credit.
TEST_F(PurchasesAndJournal, AVendorCreditIsOpenForWhatItsLinesComeTo) {
  // The first literal is wrapped in std::string so that kLines, a char array, can be appended with
  // +.
  const auto rs = Ok(Query(std::string("<VendorCreditAddRq requestID = \"0\"><VendorCreditAdd>"
                                       "<VendorRef><FullName>Old Quarry Supply</FullName></VendorRef>"
                                       "<TxnDate>2003-12-01</TxnDate><RefNumber>RMA-12</RefNumber>") +
                           kLines + "</VendorCreditAdd></VendorCreditAddRq>"));
  const auto& credit = rs.children.at(0);
  EXPECT_EQ(ChildNames(credit), Head({"VendorRef", "TxnDate", "CreditAmount", "RefNumber", "ExpenseLineRet",
                                      "ItemLineRet", "OpenAmount"}));
  EXPECT_EQ(ChildText(credit, "CreditAmount"), "52.50");
  EXPECT_EQ(ChildText(credit, "OpenAmount"), "52.50");
  // A vendor credit has no due date.
  const Response late = Query(
      "<VendorCreditAddRq requestID = \"1\"><VendorCreditAdd><VendorRef><FullName>Old Quarry Supply</FullName>"
      "</VendorRef><TxnDate>2003-12-01</TxnDate><DueDate>2003-12-31</DueDate></VendorCreditAdd></VendorCreditAddRq>");
  // The element is refused with 3000, the status the other tests here expect for an addition whose
  // content is not acceptable.
  EXPECT_EQ(Attr(late.At(0), "statusCode"), "3000");
}

// The order leaves out both VendorRef and TxnDate. The first is simply missing from the record,
// while the second is filled in.
TEST_F(PurchasesAndJournal, APurchaseOrderMayNameNoVendorButNeedsALine) {
  const auto rs = Ok(Query(
      "<PurchaseOrderAddRq requestID = \"0\"><PurchaseOrderAdd><RefNumber>PO-3</RefNumber>"
      "<ShipToEntityRef><FullName>Baker:Deck</FullName></ShipToEntityRef><ExpectedDate>2003-12-10</ExpectedDate>"
      "<PurchaseOrderLineAdd><ItemRef><FullName>Paving Stone</FullName></ItemRef><Quantity>10</Quantity>"
      "<Rate>4.00</Rate><Amount>40.00</Amount></PurchaseOrderLineAdd>"
      "</PurchaseOrderAdd></PurchaseOrderAddRq>"));
  const auto& order = rs.children.at(0);
  EXPECT_EQ(ChildNames(order), Head({"ShipToEntityRef", "TxnDate", "RefNumber", "ExpectedDate", "TotalAmount",
                                     "PurchaseOrderLineRet"}));
  // The request gave no date, so this is the day on which the fixture's answers are made, not a
  // value echoed from the addition.
  EXPECT_EQ(ChildText(order, "TxnDate"), "2003-12-05");
  // Unlike journal lines, purchase order lines get an identifier of their own, placed before the
  // content that was sent.
  EXPECT_EQ(ChildNames(*order.Child("PurchaseOrderLineRet")),
            (std::vector<std::string>{"TxnLineID", "ItemRef", "Quantity", "Rate", "Amount"}));

  // The two refusals have different statuses: an order without a line is bad content (3000),
  // whereas a group line is something not supported (3250).
  const struct {
    const char* content;
    const char* status;
  } refused[] = {
      {"<RefNumber>PO-4</RefNumber>", "3000"},
      {"<PurchaseOrderLineGroupAdd><ItemGroupRef><FullName>Patio Set</FullName></ItemGroupRef>"
       "</PurchaseOrderLineGroupAdd>",
       "3250"},
  };
  for (const auto& r : refused) {
    const Response answer = Query(std::string("<PurchaseOrderAddRq requestID = \"1\"><PurchaseOrderAdd>") + r.content +
                                  "</PurchaseOrderAdd></PurchaseOrderAddRq>");
    EXPECT_EQ(Attr(answer.At(0), "statusCode"), r.status) << r.content;
  }
  // Only the first order was saved; neither refusal may reach the store.
  EXPECT_EQ(saves_, 1);
}

// The credit line is sent before the debit line on purpose, so the order in the answer cannot come
// from copying the request. Both sides are 75.00.
TEST_F(PurchasesAndJournal, AJournalEntryNeedsBothSidesAndAnswersItsDebitsFirst) {
  const std::string debit =
      "<JournalDebitLine><AccountRef><FullName>Petty Cash</FullName></AccountRef><Amount>75.00</Amount>"
      "<EntityRef><FullName>Smith, John</FullName></EntityRef></JournalDebitLine>";
  const std::string credit =
      "<JournalCreditLine><AccountRef><FullName>Checking</FullName></AccountRef><Amount>75.00</Amount>"
      "<Memo>Float</Memo></JournalCreditLine>";
  const auto rs = Ok(Query("<JournalEntryAddRq requestID = \"0\"><JournalEntryAdd><TxnDate>2003-12-01</TxnDate>"
                           "<RefNumber>GJ-2</RefNumber>" +
                           credit + debit + "</JournalEntryAdd></JournalEntryAddRq>"));
  const auto& entry = rs.children.at(0);
  EXPECT_EQ(ChildNames(entry), Head({"TxnDate", "RefNumber", "JournalDebitLine", "JournalCreditLine"}));
  // Its lines have no line identifier.
  EXPECT_EQ(ChildNames(*entry.Child("JournalDebitLine")), (std::vector<std::string>{"AccountRef", "Amount", "EntityRef"}));
  // The debit line named Smith, John without an identifier, so references inside journal lines are
  // resolved too.
  EXPECT_EQ(ChildText(*entry.Child("JournalDebitLine")->Child("EntityRef"), "ListID"), "110000-1041843616");

  // Each case breaks one requirement and keeps the others. A missing date is refused here,
  // although a purchase order without one is given a date.
  const struct {
    std::string content;
    const char* why;
  } refused[] = {
      {"<TxnDate>2003-12-01</TxnDate>" + debit, "no credit line"},
      {"<TxnDate>2003-12-01</TxnDate>" + credit, "no debit line"},
      {"<TxnDate>2003-12-01</TxnDate>" + debit +
           "<JournalCreditLine><AccountRef><FullName>Checking</FullName></AccountRef></JournalCreditLine>",
       "a line without an amount"},
      {debit + credit, "no date"},
  };
  for (const auto& r : refused) {
    const Response answer =
        Query("<JournalEntryAddRq requestID = \"1\"><JournalEntryAdd>" + r.content + "</JournalEntryAdd></JournalEntryAddRq>");
    EXPECT_EQ(Attr(answer.At(0), "statusCode"), "3000") << r.why;
  }
  // This query leaves out IncludeLineItems, so the same entry comes back with its header children
  // alone.
  const auto found = Ok(Query("<JournalEntryQueryRq requestID = \"2\"><RefNumber>GJ-2</RefNumber></JournalEntryQueryRq>"));
  ASSERT_EQ(found.children.size(), 1u);
  EXPECT_EQ(ChildNames(found.children[0]), Head({"TxnDate", "RefNumber"})) << "lines only when asked for";
  EXPECT_EQ(saves_, 1);
}

}  // namespace
