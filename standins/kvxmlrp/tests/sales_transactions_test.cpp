// Received payments, credit memos, sales receipts and estimates in the transaction store: a
// payment applied to stored transactions, the checks of each addition, and queries over the
// demo company's records and new ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answering.h"
#include "support.h"

namespace {

using kvxmlrp_test::Attr;
using kvxmlrp_test::ChildNames;
using kvxmlrp_test::ChildText;
using kvxmlrp_test::Response;

// Drives the transaction store through XML requests and checks the answers. Each test sends its
// request through Query() or Added(), then reads the status attributes and the records under the
// first answer, At(0). The store lives through a whole test, so records added early are found by
// later queries in it. The inherited saves_ counts saves: a successful addition makes one, a
// refused one none.
class SalesTransactions : public kvxmlrp_test::Answering {
 protected:
  // The one record an addition is answered with; fails the test on any other answer.
  kvxmlrp::XmlElement Added(const std::string& rq) {
    const Response r = Query(rq);
    const auto& rs = r.At(0);
    EXPECT_EQ(Attr(rs, "statusCode"), "0") << Attr(rs, "statusMessage");
    // Reading children[0] needs a child to be there. Without exactly one record the caller gets an
    // empty element, whose name and children then fail the caller's own comparisons.
    if (rs.children.size() != 1) return {};
    return rs.children[0];
  }
};

// The customer comes first and `content` follows it directly, so callers pass only the elements
// after CustomerRef, already escaped as XML.
std::string PaymentAdd(const std::string& content) {
  return "<ReceivePaymentAddRq requestID = \"0\"><ReceivePaymentAdd>"
         "<CustomerRef><FullName>Bob's Diner:Patio &amp; Deck</FullName></CustomerRef>" +
         content + "</ReceivePaymentAdd></ReceivePaymentAddRq>";
}

// The request names the invoice by TxnID alone and the other records by FullName alone. Whatever
// else the answer says about them must therefore come from the stored company data.
TEST_F(SalesTransactions, APaymentAppliedToAStoredInvoiceIsAnsweredWithItsAppliedTransaction) {
  const auto ret = Added(PaymentAdd(
      "<RefNumber>5120</RefNumber><TotalAmount>150.00</TotalAmount>"
      "<PaymentMethodRef><FullName>check</FullName></PaymentMethodRef>"
      "<DepositToAccountRef><FullName>Checking</FullName></DepositToAccountRef>"
      "<AppliedToTxnAdd><TxnID>5-1045216800</TxnID><PaymentAmount>150.00</PaymentAmount>"
      "<TxnLineDetail><TxnLineID>5-1</TxnLineID><Amount>150.00</Amount></TxnLineDetail>"
      "<SetCredit><CreditTxnID>8-1046078100</CreditTxnID><AppliedAmount>60.00</AppliedAmount></SetCredit>"
      "<DiscountAmount>4.80</DiscountAmount><DiscountAccountRef><FullName>Job Expenses</FullName></DiscountAccountRef>"
      "</AppliedToTxnAdd>"));
  EXPECT_EQ(ret.name, "ReceivePaymentRet");
  // The whole list is compared, so a missing, additional or misplaced child fails the test.
  EXPECT_EQ(ChildNames(ret), (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber",
                                                        "CustomerRef", "TxnDate", "RefNumber", "TotalAmount",
                                                        "PaymentMethodRef", "DepositToAccountRef", "AppliedToTxnRet"}));
  // The request said "check"; the answer carries the spelling of the stored payment method, so the
  // name was matched without regard to case.
  EXPECT_EQ(ChildText(*ret.Child("PaymentMethodRef"), "FullName"), "Check");
  const auto* applied = ret.Child("AppliedToTxnRet");
  // An assertion rather than an expectation, as the pointer is dereferenced from here on.
  ASSERT_NE(applied, nullptr);
  // The stored invoice as the answer describes it, then what the payment applies to it.
  EXPECT_EQ(ChildNames(*applied), (std::vector<std::string>{"TxnID", "TxnType", "TxnDate", "RefNumber", "Amount",
                                                            "TxnLineDetail", "DiscountAmount", "DiscountAccountRef"}));
  EXPECT_EQ(ChildText(*applied, "TxnType"), "Invoice");
  EXPECT_EQ(ChildText(*applied, "TxnDate"), "2003-02-14");
  // The invoice's own number, not the 5120 that the request gave the payment.
  EXPECT_EQ(ChildText(*applied, "RefNumber"), "1002");
  EXPECT_EQ(ChildText(*applied, "Amount"), "150.00");
  EXPECT_EQ(ChildText(*applied->Child("TxnLineDetail"), "TxnLineID"), "5-1");
  // The request gave only the name "Job Expenses", so a ListID here shows that the account was
  // looked up.
  EXPECT_EQ(ChildText(*applied->Child("DiscountAccountRef"), "ListID"), "230000-1041843634");
  EXPECT_EQ(saves_, 1);

  // Found again with its applied transaction, line items asked for or not.
  const Response found = Query("<ReceivePaymentQueryRq requestID = \"1\"><TxnID>" + ChildText(ret, "TxnID") +
                               "</TxnID></ReceivePaymentQueryRq>");
  // Must hold before children[0] is read below.
  ASSERT_EQ(found.At(0).children.size(), 1u);
  // Compares the names and order of the children, not their values.
  EXPECT_EQ(ChildNames(found.At(0).children[0]), ChildNames(ret));
}

// IsAutoApply stands in for AppliedToTxnAdd: the payment is accepted and keeps its total, but the
// answer lists no transaction it was applied to.
TEST_F(SalesTransactions, AnAutomaticPaymentAppliesNothingItself) {
  const auto ret = Added(PaymentAdd("<TotalAmount>20.00</TotalAmount><IsAutoApply>1</IsAutoApply>"));
  EXPECT_EQ(ret.Child("AppliedToTxnRet"), nullptr);
  EXPECT_EQ(ret.Child("IsAutoApply"), nullptr);  // no child of the record
  EXPECT_EQ(ChildText(ret, "TotalAmount"), "20.00");
}

TEST_F(SalesTransactions, APaymentThatFailsItsChecksIsNotStored) {
  // Names the same stored invoice as the first test, for the cases whose fault lies elsewhere in
  // the request.
  const std::string applied = "<AppliedToTxnAdd><TxnID>5-1045216800</TxnID></AppliedToTxnAdd>";
  struct Case {
    std::string content, code, message;
  };
  // Code 3140 answers a reference to a record that does not exist, 3000 a request that breaks
  // another rule. Hence "99-1" gives 3140, while "1-1041930000", which is found but is of a kind
  // no payment applies to, gives 3000.
  const Case cases[] = {
      {"", "3000", "ReceivePaymentAdd: IsAutoApply or AppliedToTxnAdd is missing."},
      {"<IsAutoApply>1</IsAutoApply>" + applied, "3000", "IsAutoApply and AppliedToTxnAdd exclude each other."},
      {"<AppliedToTxnAdd><TxnID>99-1</TxnID></AppliedToTxnAdd>", "3140",
       "ReceivePaymentAdd names an unknown transaction \"99-1\"."},
      {"<AppliedToTxnAdd><TxnID>1-1041930000</TxnID></AppliedToTxnAdd>", "3000",
       "AppliedToTxnAdd: \"1-1041930000\" is no transaction a payment applies to."},
      {"<AppliedToTxnAdd><PaymentAmount>1</PaymentAmount></AppliedToTxnAdd>", "3000", "TxnID is missing."},
      {"<AppliedToTxnAdd><TxnID>5-1045216800</TxnID><TxnLineDetail><TxnLineID>5-1</TxnLineID></TxnLineDetail>"
       "</AppliedToTxnAdd>",
       "3000", "AppliedToTxnAdd: TxnLineDetail: Amount is missing."},
      {"<PaymentMethodRef><FullName>Gold</FullName></PaymentMethodRef>" + applied, "3140",
       "names an unknown payment method \"Gold\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = Query(PaymentAdd(c.content));
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.code);
    // The expected text need only occur somewhere in the message, so cases may give just its
    // telling part.
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
    EXPECT_TRUE(r.At(0).children.empty());
  }
  EXPECT_EQ(saves_, 0);
  // The highest transaction number is still the demo's, so no refused payment stayed in the
  // company in memory either, which the count of saves alone would not show.
  EXPECT_EQ(company_.MaxTxnNumber(), kvxmlrp_test::kDemoLastTxnNumber);
}

TEST_F(SalesTransactions, EachKindIsAddedWithItsLinesAndFoundWithTheDemoRecords) {
  struct Case {
    std::string kind, header, line, line_ret;
    std::vector<std::string> demo_refs;  // RefNumber of the demo's records of the kind
  };
  const Case cases[] = {
      {"CreditMemo", "<CustomerRef><FullName>Adams:Kitchen</FullName></CustomerRef><RefNumber>CM-2</RefNumber>",
       "<CreditMemoLineAdd><ItemRef><FullName>Mulch</FullName></ItemRef><Amount>15.00</Amount></CreditMemoLineAdd>",
       "CreditMemoLineRet", {"CM-1"}},
      // No customer: a sale paid at once.
      {"SalesReceipt",
       "<RefNumber>S-2</RefNumber><CheckNumber>2087</CheckNumber>"
       "<DepositToAccountRef><FullName>Petty Cash</FullName></DepositToAccountRef>",
       "<SalesReceiptLineAdd><ItemRef><FullName>Rose Bush</FullName></ItemRef><Rate>18.50</Rate>"
       "<ServiceDate>2003-12-01</ServiceDate></SalesReceiptLineAdd>",
       "SalesReceiptLineRet", {"S-1"}},
      {"Estimate", "<CustomerRef><FullName>Adams:Kitchen</FullName></CustomerRef><RefNumber>E-2</RefNumber>",
       "<EstimateLineAdd><ItemRef><FullName>Mulch</FullName></ItemRef><Rate>15.00</Rate>"
       "<SalesTaxCodeRef><FullName>Tax</FullName></SalesTaxCodeRef><MarkupRatePercent>25</MarkupRatePercent>"
       "</EstimateLineAdd>",
       "EstimateLineRet", {"E-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // For "Estimate" this builds EstimateAddRq around EstimateAdd, with the header elements before
    // the line.
    const auto ret = Added("<" + c.kind + "AddRq requestID = \"0\"><" + c.kind + "Add>" + c.header + c.line + "</" +
                           c.kind + "Add></" + c.kind + "AddRq>");
    EXPECT_EQ(ret.name, c.kind + "Ret");
    const auto* line = ret.Child(c.line_ret);
    ASSERT_NE(line, nullptr);
    // A line's ID is the part of the TxnID before the dash, followed by the line's position: a
    // transaction "5-1045216800" has the first line "5-1".
    EXPECT_EQ(ChildText(*line, "TxnLineID"), ChildText(ret, "TxnID").substr(0, ChildText(ret, "TxnID").find('-')) + "-1");
    EXPECT_EQ(ChildText(*line->Child("ItemRef"), "ListID").empty(), false);

    // Every record of the kind, the demo's first; lines only when asked for.
    const Response all = Query("<" + c.kind + "QueryRq requestID = \"1\"/>");
    std::vector<std::string> refs;
    for (const auto& rec : all.At(0).children) {
      refs.push_back(ChildText(rec, "RefNumber"));
      // This query did not ask for line items, so no record may carry any.
      EXPECT_EQ(rec.Child(c.line_ret), nullptr);
    }
    // For credit memos this makes CM-1, CM-2: the order counts, and records of the kinds added in
    // earlier rounds must not appear.
    std::vector<std::string> expected = c.demo_refs;
    expected.push_back(ChildText(ret, "RefNumber"));
    EXPECT_EQ(refs, expected);
    // Asks for the demo's record rather than the new one, so lines of the stored demo data are
    // covered too.
    const Response lines = Query("<" + c.kind + "QueryRq requestID = \"2\"><RefNumber>" + c.demo_refs[0] +
                                 "</RefNumber><IncludeLineItems>1</IncludeLineItems></" + c.kind + "QueryRq>");
    ASSERT_EQ(lines.At(0).children.size(), 1u);
    EXPECT_NE(lines.At(0).children[0].Child(c.line_ret), nullptr);
  }
  // One save for each of the three additions; the queries between them save nothing.
  EXPECT_EQ(saves_, 3);
}

TEST_F(SalesTransactions, LinesOfEachKindAreChecked) {
  struct Case {
    std::string kind, content, code, message;
  };
  const std::string customer = "<CustomerRef><FullName>Adams</FullName></CustomerRef>";
  // The kinds differ in what they accept: an estimate line refuses ServiceDate, which the sales
  // receipt line above takes, and a credit memo needs a customer, which a sales receipt does not.
  // The MarkupRate case puts the element directly under SalesReceiptAdd, not in a line.
  const Case cases[] = {
      {"Estimate", customer + "<EstimateLineAdd><MarkupRate>1</MarkupRate><MarkupRatePercent>5</MarkupRatePercent>"
                              "</EstimateLineAdd>",
       "3000", "MarkupRate and MarkupRatePercent exclude each other."},
      {"Estimate", customer + "<EstimateLineAdd><ServiceDate>2003-12-01</ServiceDate></EstimateLineAdd>", "3000",
       "unexpected element \"ServiceDate\""},
      {"Estimate", customer, "3000", "the transaction needs at least one line."},
      {"CreditMemo", "<CreditMemoLineAdd><Amount>1</Amount></CreditMemoLineAdd>", "3000", "CustomerRef is missing."},
      {"CreditMemo", customer + "<CreditMemoLineGroupAdd><ItemGroupRef><FullName>Rose Bed Package</FullName>"
                                "</ItemGroupRef></CreditMemoLineGroupAdd>",
       "3250", "CreditMemoLineGroupAdd is not supported by the stand-in."},
      {"SalesReceipt", "<MarkupRate>1</MarkupRate>", "3000", "unexpected element \"MarkupRate\""},
      {"SalesReceipt", "<DepositToAccountRef><FullName>Vault</FullName></DepositToAccountRef>"
                       "<SalesReceiptLineAdd><Amount>1</Amount></SalesReceiptLineAdd>",
       "3140", "names an unknown account \"Vault\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = Query("<" + c.kind + "AddRq requestID = \"0\"><" + c.kind + "Add>" + c.content + "</" + c.kind +
                             "Add></" + c.kind + "AddRq>");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.code);
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
  }
  // Holds after all the cases together, so a single refused addition that saved would show here.
  EXPECT_EQ(saves_, 0);
}

}  // namespace
