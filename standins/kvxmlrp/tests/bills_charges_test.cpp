// Bills, charges and charge credits in the transaction store: additions checked and stored with
// their lines in separate lists, what a new bill owes, queries by paid status, vendor, customer
// and reference number, and the document order of every record answered.
#include <gtest/gtest.h>

#include <algorithm>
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

// GoogleTest builds the fixture anew for each test, so every test starts from an unchanged demo
// company with saves_ at 0. That is why the first addition of a test can be expected to get
// TxnNumber 17, whatever other tests have added.
class BillsAndCharges : public kvxmlrp_test::Answering {};

// Item and expense lines given mixed, a vendor named in another letter case.
constexpr char kBillAdd[] =
    "<BillAddRq requestID = \"0\"><BillAdd>"
    "<VendorRef><FullName>old quarry supply</FullName></VendorRef><TxnDate>2003-12-01</TxnDate>"
    "<RefNumber>OQ-7</RefNumber><TermsRef><FullName>Net 30</FullName></TermsRef>"
    "<ItemLineAdd><ItemRef><FullName>Paving Stone</FullName></ItemRef><Quantity>10</Quantity><Cost>4.00</Cost>"
    "<Amount>40.00</Amount><CustomerRef><FullName>Baker:Deck</FullName></CustomerRef></ItemLineAdd>"
    "<ExpenseLineAdd><AccountRef><FullName>Job Expenses</FullName></AccountRef><Amount>12.50</Amount>"
    "<Memo>Freight</Memo></ExpenseLineAdd>"
    "<ItemLineAdd><Desc>Gravel</Desc><Amount>7.25</Amount></ItemLineAdd>"
    "</BillAdd></BillAddRq>";

// Follows one bill from its addition to two later queries. The request gives an item line, an
// expense line and another item line, and no amount due; the record must sort the lines into their
// lists and work out what is owed.
TEST_F(BillsAndCharges, ABillIsStoredWithItsLinesInTheirListsAndOwesWhatTheyComeTo) {
  const auto rs = Ok(Query(kBillAdd));
  ASSERT_EQ(rs.children.size(), 1u);
  const auto& bill = rs.children[0];
  EXPECT_EQ(bill.name, "BillRet");
  // The names pin the exact order of the record: the expense line comes before both item lines
  // although it was given between them, and AmountDue and OpenAmount appear without having been
  // sent.
  EXPECT_EQ(ChildNames(bill),
            (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "VendorRef",
                                      "TxnDate", "AmountDue", "RefNumber", "TermsRef", "ExpenseLineRet", "ItemLineRet",
                                      "ItemLineRet", "OpenAmount"}));
  EXPECT_EQ(ChildText(bill, "TxnNumber"), "17");
  // The reference was sent as "old quarry supply". The record answers with the stored spelling and
  // adds the ListID, so the match ignores letter case but the caller's spelling is not kept.
  EXPECT_EQ(ChildText(*bill.Child("VendorRef"), "FullName"), "Old Quarry Supply");
  EXPECT_EQ(ChildText(*bill.Child("VendorRef"), "ListID"), "4D0000-1041843676");
  // The sum runs over both kinds of line: 40.00 + 12.50 + 7.25 = 59.75. Nothing has been paid on a
  // new bill, so the open amount is the same.
  EXPECT_EQ(ChildText(bill, "AmountDue"), "59.75");
  EXPECT_EQ(ChildText(bill, "OpenAmount"), "59.75");
  // Line identifiers count the lines as given; the expense line was the second.
  EXPECT_EQ(ChildText(*bill.Child("ExpenseLineRet"), "TxnLineID"), "11-2");
  EXPECT_EQ(ChildNames(*bill.Child("ExpenseLineRet")),
            (std::vector<std::string>{"TxnLineID", "AccountRef", "Amount", "Memo"}));
  // Child gives the first match, so this is the paving stone line; the gravel line, which has no
  // item, is the second ItemLineRet.
  const auto& item = *bill.Child("ItemLineRet");
  EXPECT_EQ(ChildNames(item),
            (std::vector<std::string>{"TxnLineID", "ItemRef", "Quantity", "Cost", "Amount", "CustomerRef"}));
  EXPECT_EQ(ChildText(*item.Child("CustomerRef"), "ListID"), "50000-1041843604");
  EXPECT_EQ(saves_, 1);

  // Found again, owing all: not paid.
  const auto found = Ok(Query("<BillQueryRq requestID = \"1\"><RefNumber>OQ-7</RefNumber>"
                               "<IncludeLineItems>1</IncludeLineItems></BillQueryRq>"));
  ASSERT_EQ(found.children.size(), 1u);
  // The comparison holds only because the query asks for the line items; without that flag the
  // stored bill would come back without its lines.
  EXPECT_EQ(ChildNames(found.children[0]), ChildNames(bill));
  EXPECT_EQ(Names(Ok(Query("<BillQueryRq requestID = \"2\"><PaidStatus>NotPaidOnly</PaidStatus></BillQueryRq>")),
                  "RefNumber"),
            (std::vector<std::string>{"GN-4475", "HD-88", "OQ-7"}));
}

// Each case breaks one thing in a bill, and the exact message shows which check caught it. The
// cases run against the same company, so the checks after the loop speak for all of them together.
TEST_F(BillsAndCharges, ABillWithoutItsVendorDateOrKnownReferencesIsRefused) {
  const std::string vendor = "<VendorRef><FullName>Grünwald Nursery</FullName></VendorRef>";
  const std::string date = "<TxnDate>2003-12-01</TxnDate>";
  struct Case {
    std::string content, code, message;
  };
  const Case cases[] = {
      {date, "3000", "BillAdd: VendorRef is missing."},
      {vendor, "3000", "BillAdd: TxnDate is missing."},
      {"<VendorRef><FullName>Adams</FullName></VendorRef>" + date, "3140",
       "BillAdd names an unknown vendor \"Adams\"."},
      {vendor + date + "<ExpenseLineAdd><AccountRef><FullName>Savings</FullName></AccountRef></ExpenseLineAdd>", "3140",
       "BillAdd names an unknown account \"Savings\"."},
      {vendor + date + "<ItemGroupLineAdd><ItemGroupRef><FullName>Rose Bed Package</FullName></ItemGroupRef>"
                       "</ItemGroupLineAdd>",
       "3250", "ItemGroupLineAdd is not supported by the stand-in."},
      {vendor + date + "<ItemLineAdd><Rate>1.00</Rate></ItemLineAdd>", "3000",
       "BillAdd: ItemLineAdd: unexpected element \"Rate\"."},
      {vendor + date + "<ExpenseLineAdd><Amount>1" + std::string(400, '0') + "</Amount></ExpenseLineAdd>", "3000",
       "BillAdd: the amounts of the lines add up to more than a number holds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = Query("<BillAddRq requestID = \"1\"><BillAdd>" + c.content + "</BillAdd></BillAddRq>");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.code);
    EXPECT_EQ(Attr(r.At(0), "statusMessage"), c.message);
    // A refusal answers with its status alone, never with a partly built record.
    EXPECT_TRUE(r.At(0).children.empty());
  }
  // Refused additions must leave no trace: nothing is saved, and no transaction number is used up,
  // so the next good addition continues without a gap.
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(company_.MaxTxnNumber(), kvxmlrp_test::kDemoLastTxnNumber);
}

TEST_F(BillsAndCharges, BillQueriesChooseByPaidStatusVendorAndReferenceNumber) {
  struct Case {
    std::string what, content;
    std::vector<std::string> refs;
  };
  // Expected numbers stand in the order the bills are stored, not the order asked for: HD-88
  // before GN-4410 in the request still answers GN-4410 first. The StartsWith filter is given as
  // "gn-" to show that letter case does not matter. In the last case the first stored bill,
  // GN-4410, is paid; a limit of 1 applied before the paid status would leave nothing, so GN-4475
  // proves that the limit comes last.
  const Case cases[] = {
      {"every bill", "", {"GN-4410", "GN-4475", "HD-88"}},
      {"paid only: nothing left open", "<PaidStatus>PaidOnly</PaidStatus>", {"GN-4410"}},
      {"not paid only, partly paid included", "<PaidStatus>NotPaidOnly</PaidStatus>", {"GN-4475", "HD-88"}},
      {"all", "<PaidStatus>All</PaidStatus>", {"GN-4410", "GN-4475", "HD-88"}},
      {"vendor", "<EntityFilter><FullName>Hill &amp; Dale Paving</FullName></EntityFilter>", {"HD-88"}},
      {"vendor and paid status", "<EntityFilter><FullName>Gr&#252;nwald Nursery</FullName></EntityFilter>"
                                 "<PaidStatus>NotPaidOnly</PaidStatus>",
       {"GN-4475"}},
      {"reference numbers", "<RefNumber>HD-88</RefNumber><RefNumber>GN-4410</RefNumber>", {"GN-4410", "HD-88"}},
      {"reference number filter", "<RefNumberFilter><MatchCriterion>StartsWith</MatchCriterion>"
                                  "<RefNumber>gn-</RefNumber></RefNumberFilter>",
       {"GN-4410", "GN-4475"}},
      {"transaction dates", "<TxnDateRangeFilter><FromTxnDate>2003-02-01</FromTxnDate></TxnDateRangeFilter>",
       {"GN-4475", "HD-88"}},
      {"an invoice's reference number", "<RefNumber>1001</RefNumber>", {}},
      {"an account filter", "<AccountFilter><FullName>Job Expenses</FullName></AccountFilter>", {}},
      {"MaxReturned counts what is chosen", "<MaxReturned>1</MaxReturned><PaidStatus>NotPaidOnly</PaidStatus>",
       {"GN-4475"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Response r = Query("<BillQueryRq requestID = \"0\">" + c.content + "</BillQueryRq>");
    // A query that matches nothing is not an error, but it answers with status 1 instead of 0.
    // This is why the loop reads the status itself and does not go through Ok, which expects 0.
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.refs.empty() ? "1" : "0") << Attr(r.At(0), "statusMessage");
    EXPECT_EQ(Names(r.At(0), "RefNumber"), c.refs);
  }
  // A value outside the known ones is refused by name and not treated as "All", even when it is
  // the beginning of a valid one such as PaidOnly.
  EXPECT_EQ(Attr(Query("<BillQueryRq requestID = \"0\"><PaidStatus>Paid</PaidStatus></BillQueryRq>").At(0),
                 "statusMessage"),
            "BillQueryRq: \"Paid\" is not a valid PaidStatus.");
}

// Asks for the same bill with and without its lines, then for a paid bill without any flag, to
// show that payment lines do not depend on IncludeLineItems.
TEST_F(BillsAndCharges, LinesComeOnlyWhenAskedForAndPaymentLinesAlways) {
  // The flags go after the reference number inside the request. The answer is a temporary that
  // lives until the full expression ends, long enough for ChildNames to read its first record.
  auto names = [&](const std::string& flags) {
    return ChildNames(Ok(Query("<BillQueryRq requestID = \"0\"><RefNumber>GN-4475</RefNumber>" + flags +
                               "</BillQueryRq>"))
                          .children.at(0));
  };
  const std::vector<std::string> head = {"TxnID",     "TimeCreated", "TimeModified", "EditSequence", "TxnNumber",
                                         "VendorRef", "TxnDate",     "DueDate",      "AmountDue",    "RefNumber",
                                         "TermsRef"};
  std::vector<std::string> plain = head;
  plain.push_back("OpenAmount");
  EXPECT_EQ(names(""), plain);
  std::vector<std::string> lines = head;
  // GN-4475 holds one expense line and one group line. They belong between TermsRef and
  // OpenAmount, so OpenAmount is appended after them here and cannot be part of the shared head.
  for (const char* n : {"ExpenseLineRet", "ItemGroupLineRet", "OpenAmount"}) lines.push_back(n);
  EXPECT_EQ(names("<IncludeLineItems>1</IncludeLineItems>"), lines);

  // The answer is kept in a variable because the payment pointer below leads into it.
  const auto paid = Ok(Query("<BillQueryRq requestID = \"0\"><RefNumber>GN-4410</RefNumber></BillQueryRq>"));
  const auto* payment = paid.children.at(0).Child("PaymentLineRet");
  ASSERT_NE(payment, nullptr);
  EXPECT_EQ(ChildText(*payment, "TxnType"), "Check");
}

// Sends both additions in one document, so the second must see the numbering left by the first.
// The charge gives no date and two check numbers; the credit names its item by ListID alone.
TEST_F(BillsAndCharges, AChargeAndACreditAreStoredWithTheirPaymentOrRefund) {
  const Response r = Answer(kvxmlrp_test::FoundationRequest(
      {"<ChargeAddRq requestID = \"0\"><ChargeAdd><CustomerRef><FullName>Adams:Kitchen</FullName></CustomerRef>"
       "<ChargeNumber>C-200</ChargeNumber>"
       "<PaymentReceivedAtTimeOfCharge><DepositToAccountRef><FullName>Checking</FullName></DepositToAccountRef>"
       "<CheckNumber>77</CheckNumber><CheckNumber>78</CheckNumber></PaymentReceivedAtTimeOfCharge>"
       "<ChargeLineAdd><ItemRef><FullName>Direct Labor</FullName></ItemRef><Quantity>3</Quantity><Rate>45.00</Rate>"
       "</ChargeLineAdd><Memo>Hedges</Memo></ChargeAdd></ChargeAddRq>",
       "<ChargeCreditAddRq requestID = \"1\"><ChargeCreditAdd><CustomerRef><FullName>Baker:Deck</FullName></CustomerRef>"
       "<TxnDate>2003-12-02</TxnDate><RefNumber>CC-2</RefNumber>"
       "<RefundPaidAtTimeOfCredit><RefundFromAccountRef><FullName>Checking</FullName></RefundFromAccountRef>"
       "<CheckNumber>1099</CheckNumber></RefundPaidAtTimeOfCredit>"
       "<ChargeLineAdd><ItemRef><ListID>5A0000-1041843689</ListID></ItemRef><Amount>-35.00</Amount></ChargeLineAdd>"
       "</ChargeCreditAdd></ChargeCreditAddRq>"}));
  // Both statuses are asserted before any record is touched, since a refused addition has no
  // children and the at(0) calls below would throw.
  ASSERT_EQ(Attr(r.At(0), "statusCode"), "0") << Attr(r.At(0), "statusMessage");
  ASSERT_EQ(Attr(r.At(1), "statusCode"), "0") << Attr(r.At(1), "statusMessage");
  const auto& charge = r.At(0).children.at(0);
  EXPECT_EQ(ChildNames(charge),
            (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "CustomerRef",
                                      "TxnDate", "ChargeNumber", "PaymentReceivedAtTimeOfCharge", "ChargeLineRet",
                                      "Memo"}));
  EXPECT_EQ(ChildText(charge, "TxnDate"), "2003-12-05");  // not given: the day of the addition
  // The repeated CheckNumber must survive as two elements, in the order given.
  EXPECT_EQ(ChildNames(*charge.Child("PaymentReceivedAtTimeOfCharge")),
            (std::vector<std::string>{"DepositToAccountRef", "CheckNumber", "CheckNumber"}));
  const auto& credit = r.At(1).children.at(0);
  EXPECT_EQ(credit.name, "ChargeCreditRet");
  EXPECT_EQ(ChildNames(credit),
            (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "CustomerRef",
                                      "TxnDate", "RefNumber", "RefundPaidAtTimeOfCredit", "ChargeLineRet"}));
  // The request held only the ListID, so the name must have been looked up in the company.
  EXPECT_EQ(ChildText(*credit.Child("ChargeLineRet")->Child("ItemRef"), "FullName"), "Delivery Fee");
  // The charge took 17, so the credit gets 18. Each addition is saved on its own, which makes two
  // saves for one document.
  EXPECT_EQ(ChildText(credit, "TxnNumber"), "18");
  EXPECT_EQ(saves_, 2);

  // A charge's reference number is its charge number; a credit's its RefNumber.
  EXPECT_EQ(Names(Ok(Query("<ChargeQueryRq requestID = \"0\"><RefNumber>C-200</RefNumber><RefNumber>C-100</RefNumber>"
                           "</ChargeQueryRq>")),
                  "ChargeNumber"),
            (std::vector<std::string>{"C-100", "C-200"}));
  // The credit was made out to Baker:Deck. FullNameWithChildren set to "Baker" reaches it through
  // its parent, and no other credit comes back.
  EXPECT_EQ(Names(Ok(Query("<ChargeCreditQueryRq requestID = \"0\"><EntityFilter><FullNameWithChildren>Baker"
                           "</FullNameWithChildren></EntityFilter></ChargeCreditQueryRq>")),
                  "RefNumber"),
            (std::vector<std::string>{"CC-2"}));
}

TEST_F(BillsAndCharges, AChargeNeedsItsCustomerALineAndEachLineItsItem) {
  const std::string customer = "<CustomerRef><FullName>Adams</FullName></CustomerRef>";
  struct Case {
    const char* request;
    std::string content, message;
  };
  // A charge line needs an item, unlike the bill's gravel line above, which has only a description
  // and an amount. ChargeNumber belongs to charges and is unexpected in a credit; that case has no
  // line either, so the message also shows that the unexpected element is reported before the
  // missing line.
  const Case cases[] = {
      {"ChargeAdd", "<ChargeLineAdd><ItemRef><FullName>Design</FullName></ItemRef></ChargeLineAdd>",
       "ChargeAdd: CustomerRef is missing."},
      {"ChargeAdd", customer, "ChargeAdd: the transaction needs at least one line."},
      {"ChargeAdd", customer + "<ChargeLineAdd><Amount>5.00</Amount></ChargeLineAdd>",
       "ChargeAdd: ChargeLineAdd: ItemRef is missing."},
      {"ChargeCreditAdd", customer, "ChargeCreditAdd: the transaction needs at least one line."},
      {"ChargeCreditAdd", customer + "<ChargeNumber>1</ChargeNumber>",
       "ChargeCreditAdd: unexpected element \"ChargeNumber\"."},
      {"ChargeAdd", customer + "<ChargeLineAdd><ItemRef><FullName>Design</FullName></ItemRef>"
                               "<RatePercent>5</RatePercent></ChargeLineAdd>",
       "ChargeAdd: ChargeLineAdd: unexpected element \"RatePercent\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string rq = std::string(c.request) + "Rq";
    // The request element is the addition's name with "Rq" added, so "ChargeAdd" travels inside
    // "ChargeAddRq".
    const Response r = Query("<" + rq + " requestID = \"0\"><" + c.request + ">" + c.content + "</" + c.request + "></" +
                             rq + ">");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3000");
    EXPECT_EQ(Attr(r.At(0), "statusMessage"), c.message);
  }
  // Charges have no paid status to ask for.
  EXPECT_EQ(Attr(Query("<ChargeQueryRq requestID = \"0\"><PaidStatus>All</PaidStatus></ChargeQueryRq>").At(0),
                 "statusCode"),
            "3000");
  EXPECT_EQ(saves_, 0);
}

// Readers of responses take a record's children in their document order only: every stored
// record of these kinds, those of the demo company and those added, keeps it.
TEST_F(BillsAndCharges, EveryRecordAnsweredKeepsTheDocumentOrderOfItsKind) {
  const std::vector<std::string> head = {"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber"};
  auto with_head = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), head.begin(), head.end());
    return rest;
  };
  // These lists name every child a record may have, not those it must have: in_order accepts gaps,
  // so a bill without a DueDate or Memo still passes.
  const std::vector<std::string> bill = with_head({"VendorRef", "TxnDate", "DueDate", "AmountDue", "RefNumber", "TermsRef",
                                                   "Memo", "ExpenseLineRet", "ORItemLineRet", "OpenAmount",
                                                   "PaymentLineRet"});
  // Charges and credits end alike and differ only in the middle, in ChargeNumber against RefNumber
  // and in payment against refund.
  const std::vector<std::string> charge_tail = {"ChargeLineRet", "Memo",       "StatementID",   "StatementDate",
                                                "StatementNumber", "OpenAmount", "PaymentLineRet"};
  std::vector<std::string> charge = with_head({"CustomerRef", "TxnDate", "ChargeNumber", "PaymentReceivedAtTimeOfCharge"});
  charge.insert(charge.end(), charge_tail.begin(), charge_tail.end());
  std::vector<std::string> credit = with_head({"CustomerRef", "TxnDate", "RefNumber", "RefundPaidAtTimeOfCredit"});
  credit.insert(credit.end(), charge_tail.begin(), charge_tail.end());
  // True when the children's names follow `order`, a list's elements repeating its name and
  // the item lines and group lines standing for ORItemLineRet.
  auto in_order = [](const kvxmlrp::XmlElement& e, const std::vector<std::string>& order) {
    // The position may stay or grow but never fall. In the bill's list ExpenseLineRet is 12 and
    // ORItemLineRet 13, so one expense line and two item lines give 12, 13, 13 and pass, while an
    // expense line after an item line gives 12 after 13 and fails. A name not in the list fails at
    // once.
    std::size_t at = 0;
    for (const auto& c : e.children) {
      const std::string name = c.name == "ItemLineRet" || c.name == "ItemGroupLineRet" ? "ORItemLineRet" : c.name;
      const auto it = std::find(order.begin(), order.end(), name);
      if (it == order.end()) return false;
      const auto index = static_cast<std::size_t>(it - order.begin());
      if (index < at) return false;
      at = index;
    }
    return true;
  };
  // Stores a fresh bill first, so that the query below covers an added record beside the demo
  // company's own.
  ASSERT_EQ(Attr(Query(kBillAdd).At(0), "statusCode"), "0");
  const Response r = Answer(kvxmlrp_test::FoundationRequest(
      {"<BillQueryRq requestID = \"0\"><IncludeLineItems>1</IncludeLineItems></BillQueryRq>",
       "<ChargeQueryRq requestID = \"1\"><IncludeLineItems>1</IncludeLineItems></ChargeQueryRq>",
       "<ChargeCreditQueryRq requestID = \"2\"><IncludeLineItems>1</IncludeLineItems></ChargeCreditQueryRq>"}));
  // Ties each response, by its position in the document, to its order and its expected number of
  // records: three demo bills and the added one make 4. The count is asserted first because a loop
  // over an empty answer would check nothing and still pass.
  struct Kind {
    std::size_t response;
    const std::vector<std::string>* order;
    std::size_t records;
  } const kinds[] = {{0, &bill, 4}, {1, &charge, 2}, {2, &credit, 1}};
  for (const Kind& k : kinds) {
    ASSERT_EQ(r.At(k.response).children.size(), k.records);
    for (const auto& rec : r.At(k.response).children) {
      SCOPED_TRACE(ChildText(rec, "TxnID"));
      EXPECT_TRUE(in_order(rec, *k.order));
    }
  }
}

}  // namespace
