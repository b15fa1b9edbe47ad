// Deleting list records and transactions and voiding transactions: the record named by its
// kind and identifier is removed (or voided, kept with its amounts at zero) and confirmed; an
// identifier of no record of that kind, or a malformed request, changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answering.h"
#include "company.h"
#include "support.h"

namespace {

using kvxmlrp::Kind;
using kvxmlrp_test::Attr;
using kvxmlrp_test::ChildText;
using kvxmlrp_test::Response;

class Deletions : public kvxmlrp_test::Answering {
 protected:
  // A request of `rq` with its two children.
  Response Ask(const std::string& rq, const std::string& kind_element, const std::string& kind,
               const std::string& id_element, const std::string& id) {
    return Query("<" + rq + " requestID = \"0\"><" + kind_element + ">" + kind + "</" + kind_element + "><" + id_element +
                 ">" + id + "</" + id_element + "></" + rq + ">");
  }
};

// Every simple element of a record and its lines whose name ends in "Amount".
std::vector<std::string> AmountsOf(const kvxmlrp::XmlElement& e) {
  std::vector<std::string> out;
  for (const auto& c : e.children) {
    if (c.children.empty() && c.name.size() >= 6 && c.name.compare(c.name.size() - 6, 6, "Amount") == 0)
      out.push_back(c.text);
    for (auto& inner : AmountsOf(c)) out.push_back(inner);
  }
  return out;
}

TEST_F(Deletions, AVoidedTransactionIsKeptWithEveryAmountAtZero) {
  const kvxmlrp::Transaction* before = company_.FindTransaction("4-1044028800");
  ASSERT_TRUE(before);
  ASSERT_EQ(AmountsOf(before->element), (std::vector<std::string>{"-405.00", "-405.00", "360.00", "45.00"}));
  const std::string created = before->Value("TimeCreated");

  const Response r = Ask("TxnVoidRq", "TxnVoidType", "Invoice", "TxnID", "4-1044028800");
  const auto& rs = r.At(0);
  EXPECT_EQ(rs.name, "TxnVoidRs");
  EXPECT_EQ(Attr(rs, "statusCode"), "0") << r.text;
  // The confirmation's values stand directly in the response, in the record's order.
  std::vector<std::string> names;
  for (const auto& c : rs.children) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"TxnVoidType", "TxnID", "TimeCreated", "TimeModified", "RefNumber"}));
  EXPECT_EQ(ChildText(rs, "TxnVoidType"), "Invoice");
  EXPECT_EQ(ChildText(rs, "TimeCreated"), created);
  EXPECT_EQ(ChildText(rs, "TimeModified"), clock_.date_time);
  EXPECT_EQ(ChildText(rs, "RefNumber"), "1001");

  const kvxmlrp::Transaction* voided = company_.FindTransaction("4-1044028800");
  ASSERT_TRUE(voided);
  EXPECT_EQ(AmountsOf(voided->element), (std::vector<std::string>{"0.00", "0.00", "0.00", "0.00"}));
  EXPECT_EQ(voided->Value("BalanceRemaining"), "0.00");
  EXPECT_EQ(voided->Value("TimeModified"), clock_.date_time);
  EXPECT_EQ(voided->Value("RefNumber"), "1001");
  EXPECT_EQ(saves_, 1);
}

TEST_F(Deletions, ADeletedTransactionLeavesTheStoreAndTheOthersStay) {
  const std::size_t count = company_.Transactions().size();
  const Response r = Ask("TxnDelRq", "TxnDelType", "CreditMemo", "TxnID", "8-1046078100");
  const auto& rs = r.At(0);
  EXPECT_EQ(Attr(rs, "statusCode"), "0") << r.text;
  EXPECT_EQ(ChildText(rs, "TxnDelType"), "CreditMemo");
  EXPECT_EQ(ChildText(rs, "TxnID"), "8-1046078100");
  EXPECT_EQ(ChildText(rs, "TimeDeleted"), clock_.date_time);
  EXPECT_EQ(ChildText(rs, "RefNumber"), "CM-1");
  EXPECT_FALSE(company_.FindTransaction("8-1046078100"));
  EXPECT_EQ(company_.Transactions().size(), count - 1);
  // The identifiers of the transactions after it still find them.
  ASSERT_TRUE(company_.FindTransaction("9-1046364000"));
  EXPECT_EQ(company_.FindTransaction("9-1046364000")->element.name, "SalesReceiptRet");

  // Gone: a second deletion finds nothing.
  const Response again = Ask("TxnDelRq", "TxnDelType", "CreditMemo", "TxnID", "8-1046078100");
  EXPECT_EQ(Attr(again.At(0), "statusCode"), "3120");
  EXPECT_EQ(saves_, 1);
}

// The line identifiers of an added transaction's record.
std::vector<std::string> LineIds(const kvxmlrp::XmlElement& ret) {
  std::vector<std::string> out;
  for (const auto& c : ret.children)
    if (c.name == "InvoiceLineRet") out.push_back(ChildText(c, "TxnLineID"));
  return out;
}

// Add, delete and add again within one second: the transaction with the highest number is gone,
// yet its number and identifiers are never handed out again, not even by the next writer of
// the file, so a retried deletion of the first cannot remove the second.
TEST_F(Deletions, TheIdentifiersOfADeletedTransactionAreNeverHandedOutAgain) {
  const std::string add =
      "<InvoiceAddRq requestID = \"0\"><InvoiceAdd><CustomerRef><FullName>Baker:Deck</FullName></CustomerRef>"
      "<InvoiceLineAdd><ItemRef><FullName>Mulch</FullName></ItemRef><Amount>15.00</Amount></InvoiceLineAdd>"
      "</InvoiceAdd></InvoiceAddRq>";
  const kvxmlrp::XmlElement first = Ok(Query(add)).children.at(0);
  const std::string first_id = ChildText(first, "TxnID");
  EXPECT_EQ(ChildText(first, "TxnNumber"), std::to_string(kvxmlrp_test::kDemoLastTxnNumber + 1));
  ASSERT_EQ(Attr(Ask("TxnDelRq", "TxnDelType", "Invoice", "TxnID", first_id).At(0), "statusCode"), "0");
  // The next writer knows only what the file says.
  company_ = kvxmlrp::Company::Parse(company_.Serialize());

  const kvxmlrp::XmlElement second = Ok(Query(add)).children.at(0);
  const std::string second_id = ChildText(second, "TxnID");
  EXPECT_NE(second_id, first_id);
  EXPECT_EQ(ChildText(second, "TxnNumber"), std::to_string(kvxmlrp_test::kDemoLastTxnNumber + 2));
  ASSERT_EQ(LineIds(second).size(), 1u);
  EXPECT_NE(LineIds(second), LineIds(first));

  const std::string before = company_.Serialize();
  const Response retried = Ask("TxnDelRq", "TxnDelType", "Invoice", "TxnID", first_id);
  EXPECT_EQ(Attr(retried.At(0), "statusCode"), "3120") << retried.text;
  EXPECT_TRUE(company_.FindTransaction(second_id));
  EXPECT_EQ(company_.Serialize(), before);
}

TEST_F(Deletions, ListRecordsOfEitherFormAreDeletedByKindAndIdentifier) {
  const struct {
    const char* kind;
    const char* id;
    const char* full_name;
  } cases[] = {
      {"Vendor", "4A0000-1041843673", nullptr},  // kept as a returned record
      {"Employee", "160000-1041843621", "Temp Worker"},
      {"Customer", "60000-1041843605", "Baker:Deck:Railing"},  // a job below a job
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Response r = Ask("ListDelRq", "ListDelType", c.kind, "ListID", c.id);
    const auto& rs = r.At(0);
    EXPECT_EQ(Attr(rs, "statusCode"), "0") << r.text;
    EXPECT_EQ(ChildText(rs, "ListDelType"), c.kind);
    EXPECT_EQ(ChildText(rs, "ListID"), c.id);
    EXPECT_EQ(ChildText(rs, "TimeDeleted"), clock_.date_time);
    if (c.full_name) {
      EXPECT_EQ(ChildText(rs, "FullName"), c.full_name);
    }
    EXPECT_FALSE(company_.FindListed(std::string(c.kind) + "Ret", c.id, {}));
  }
  // The records after the deleted ones keep their names and places.
  ASSERT_TRUE(company_.FindByFullName(Kind::kCustomer, "Smith & Sons:Hedges"));
  EXPECT_EQ(company_.FindByFullName(Kind::kCustomer, "Smith & Sons:Hedges")->sublevel, 1);
  ASSERT_TRUE(company_.FindByFullName(Kind::kCustomer, "Baker:Deck"));
  EXPECT_TRUE(company_.FindByFullName(Kind::kEmployee, "Former, Frank"));
  // And the file written from it reads back the same.
  const std::string text = company_.Serialize();
  EXPECT_EQ(kvxmlrp::Company::Parse(text).Serialize(), text);
  EXPECT_EQ(saves_, 3);
}

TEST_F(Deletions, WhatNamesNoRecordOfItsKindChangesNothing) {
  const struct {
    const char* request;  // whole request line
    const char* status;
  } cases[] = {
      {"<TxnDelRq><TxnDelType>Invoice</TxnDelType><TxnID>99-1</TxnID></TxnDelRq>", "3120"},
      // The identifier of an invoice is no estimate's.
      {"<TxnDelRq><TxnDelType>Estimate</TxnDelType><TxnID>4-1044028800</TxnID></TxnDelRq>", "3120"},
      {"<TxnVoidRq><TxnVoidType>Check</TxnVoidType><TxnID>4-1044028800</TxnID></TxnVoidRq>", "3120"},
      // Estimates can be deleted but not voided.
      {"<TxnVoidRq><TxnVoidType>Estimate</TxnVoidType><TxnID>A-1046772000</TxnID></TxnVoidRq>", "3000"},
      {"<ListDelRq><ListDelType>Vendor</ListDelType><ListID>10000-1041843600</ListID></ListDelRq>", "3120"},
      // A customer with jobs would leave them without a place.
      {"<ListDelRq><ListDelType>Customer</ListDelType><ListID>10000-1041843600</ListID></ListDelRq>", "3200"},
      {"<ListDelRq><ListDelType>PayrollItemWage</ListDelType><ListID>1A0000-1041843625</ListID></ListDelRq>", "3000"},
      {"<ListDelRq><ListID>4A0000-1041843673</ListID></ListDelRq>", "3000"},
      {"<TxnDelRq><TxnID>4-1044028800</TxnID><TxnDelType>Invoice</TxnDelType></TxnDelRq>", "3000"},
      {"<TxnDelRq><TxnDelType>Invoice</TxnDelType><TxnID>4-1044028800</TxnID><TxnID>5-1045216800</TxnID></TxnDelRq>",
       "3000"},
      {"<TxnVoidRq/>", "3000"},
  };
  const std::string before = company_.Serialize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Response r = Query(c.request);
    EXPECT_EQ(Attr(r.At(0), "statusCode"), c.status) << r.text;
    EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Error");
    EXPECT_TRUE(r.At(0).children.empty());
  }
  EXPECT_EQ(company_.Serialize(), before);
  EXPECT_EQ(saves_, 0);
}

TEST_F(Deletions, ACompanyThatCannotBeSavedIsPutBackAsItWas) {
  save_ = [] { throw kvxmlrp::CompanyError("The disk is full."); };
  const std::string before = company_.Serialize();
  for (const Response& r : {Ask("TxnVoidRq", "TxnVoidType", "Invoice", "TxnID", "4-1044028800"),
                            Ask("TxnDelRq", "TxnDelType", "Invoice", "TxnID", "4-1044028800"),
                            Ask("ListDelRq", "ListDelType", "Vendor", "ListID", "4A0000-1041843673")}) {
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3170") << r.text;
    EXPECT_NE(Attr(r.At(0), "statusMessage").find("The disk is full."), std::string::npos);
  }
  EXPECT_EQ(company_.Serialize(), before);
}

}  // namespace
