// Checks, credit-card charges and credit-card credits: one account, a payee and the purchase
// lines; a check writes RefNumber before TxnDate and has an address and a print flag, the card
// transactions write TxnDate before RefNumber with the record's Amount between them.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Version 1.0 for the objects that Make and MakerOf build without a request set. They take its
// address, so it stands at namespace scope and outlives the objects built in a test.
const VersionPair kV10{1, 0};

// Sets the four values every test gives: account, reference number, date and payee.
template <class Add>
void FillHeader(Add* add) {
  // The getters are looked up by name on Add, so one body serves the check, the charge and the
  // credit. The number is set before the date for each of them, so a different order in the
  // written text comes from the object written and not from the order of these calls.
  SetRef(Get(add, &Add::get_AccountRef).Get(), u"Checking");
  SetText(Get(add, &Add::get_RefNumber).Get(), u"1001");
  // A COM date counts days from 1899-12-30, and a whole number such as 37690.0 is midnight.
  // ASSERT_EQ needs a function that returns void, and a failure here leaves the helper but not the
  // test that called it.
  ASSERT_EQ(Get(add, &Add::get_TxnDate)->SetValue(37690.0), S_OK);  // 2003-03-10
}

// Three additions go into one set and are numbered 0, 1 and 2 in the order they are appended.
// FillHeader gives them the same values, so the expected text differs in element order, in the
// print flag of the check and in the payee of the credit.
TEST(CheckAndCardRequests, TheCheckWritesItsNumberBeforeTheDateAndTheCardsAfter) {
  auto set = NewSet(1, 0);
  ComPtr<ICheckAdd> check;
  ASSERT_EQ(set->AppendCheckAddRq(check.GetAddressOf()), S_OK);
  FillHeader(check.Get());
  ASSERT_EQ(Get(check.Get(), &ICheckAdd::get_IsToBePrinted)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<ICreditCardChargeAdd> charge;
  ASSERT_EQ(set->AppendCreditCardChargeAddRq(charge.GetAddressOf()), S_OK);
  FillHeader(charge.Get());
  ComPtr<ICreditCardCreditAdd> credit;
  ASSERT_EQ(set->AppendCreditCardCreditAddRq(credit.GetAddressOf()), S_OK);
  FillHeader(credit.Get());
  // The payee is set after the date and the number, yet it is expected right after the account:
  // the order of the setter calls leaves no trace in the document.
  SetRef(Get(credit.Get(), &ICreditCardCreditAdd::get_PayeeEntityRef).Get(), u"Timberloft Lumber");

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // The three fragments are shared so that the order stands out below: account, ref, date for the
  // check and account, date, ref for the cards.
  const std::string account = "<AccountRef>\r\n<FullName>Checking</FullName>\r\n</AccountRef>\r\n";
  const std::string ref = "<RefNumber>1001</RefNumber>\r\n";
  const std::string date = "<TxnDate>2003-03-10</TxnDate>\r\n";
  EXPECT_EQ(RequestLines(set.Get()),
            "<CheckAddRq requestID = \"0\">\r\n<CheckAdd>\r\n" + account + ref + date +
                "<IsToBePrinted>1</IsToBePrinted>\r\n</CheckAdd>\r\n</CheckAddRq>\r\n"
                "<CreditCardChargeAddRq requestID = \"1\">\r\n<CreditCardChargeAdd>\r\n" +
                account + date + ref +
                "</CreditCardChargeAdd>\r\n</CreditCardChargeAddRq>\r\n"
                "<CreditCardCreditAddRq requestID = \"2\">\r\n<CreditCardCreditAdd>\r\n" +
                account + "<PayeeEntityRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</PayeeEntityRef>\r\n" + date +
                ref + "</CreditCardCreditAdd>\r\n</CreditCardCreditAddRq>\r\n");
}

TEST(CheckAndCardRequests, AnAccountAndADateAreRequiredAndLinesAreNot) {
  auto check = Make<CCheckAdd, ICheckAdd>(true, &kV10);
  // A memo is optional, so the check holds data while the verdict still names the account and the
  // date. No complaint about missing expense or item lines is expected with them.
  SetText(Get(check.Get(), &ICheckAdd::get_Memo).Get(), u"Deposit");
  EXPECT_EQ(VerifyOf(check.Get()).text, "AccountRef: required field is missing\r\nTxnDate: required field is missing\r\n");
  // A created account that names nothing is an empty required reference.
  Get(check.Get(), &ICheckAdd::get_AccountRef);
  // With the date set, the verdict is left with the account alone. Its wording has changed from a
  // missing field to a block that opens and closes with the name, because the getter above created
  // the reference inside the check even though its result was dropped.
  ASSERT_EQ(Get(check.Get(), &ICheckAdd::get_TxnDate)->SetValue(37690.0), S_OK);
  EXPECT_EQ(VerifyOf(check.Get()).text, "AccountRef:\r\nRequired object is empty\r\nEnd of AccountRef\r\n");
  // An address that holds nothing passes and is not written.
  SetRef(Get(check.Get(), &ICheckAdd::get_AccountRef).Get(), u"Checking");
  Get(check.Get(), &ICheckAdd::get_Address);
  EXPECT_TRUE(VerifyOf(check.Get()).ok);
  // The search covers the whole written text, so even an empty pair of Address tags would make it
  // fail.
  EXPECT_EQ(Written(check.Get()).find("Address"), std::string::npos);

  auto credit = Make<CCreditCardCreditAdd, ICreditCardCreditAdd>(true, &kV10);
  FillHeader(credit.Get());
  // Fetching the line list creates it with no elements. For a card credit that still verifies,
  // whereas a credit memo whose line list is fetched and left empty is refused.
  Get(credit.Get(), &ICreditCardCreditAdd::get_ExpenseLineAddList);
  const Verdict v = VerifyOf(credit.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(Written(credit.Get()).find("LineAdd"), std::string::npos);
}

TEST(CheckAndCardRequests, LimitsBindWhatTheClientSets) {
  // The last column is the result for the longer text. A pair of rows marks a limit from both
  // sides: RefNumber takes 11 characters and refuses 12, the account name takes 159 and refuses
  // 160, the payee name takes 209 and refuses 210. The slash leads from a reference to the field
  // inside it.
  const std::vector<LimitCase> shared = {
      {"RefNumber", Chars(1), Chars(11), S_OK},
      {"RefNumber", Chars(1), Chars(12), KV_E_TOO_LONG},
      {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
      {"AccountRef/FullName", Chars(1), Chars(159), S_OK},
      {"AccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
      {"PayeeEntityRef/FullName", Chars(1), Chars(209), S_OK},
      {"PayeeEntityRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
  };
  // One table runs against the three additions, so a limit changed in one of them alone shows up
  // here.
  ExpectLimits(MakerOf<CCheckAdd, ICheckAdd>(&kV10), shared);
  ExpectLimits(MakerOf<CCreditCardChargeAdd, ICreditCardChargeAdd>(&kV10), shared);
  ExpectLimits(MakerOf<CCreditCardCreditAdd, ICreditCardCreditAdd>(&kV10), shared);
}

TEST(CheckAndCardRequests, QueriesStandInTheirRequestElements) {
  auto set = NewSet(1, 0);
  ComPtr<ICheckQuery> checks;
  ASSERT_EQ(set->AppendCheckQueryRq(checks.GetAddressOf()), S_OK);
  // A flag set to false is written as 0. It is not the same as a flag never set, which leaves no
  // element, as the charge query below shows.
  ASSERT_EQ(Get(checks.Get(), &ICheckQuery::get_IncludeLineItems)->SetValue(VARIANT_FALSE), S_OK);
  ComPtr<ICreditCardChargeQuery> charges;
  ASSERT_EQ(set->AppendCreditCardChargeQueryRq(charges.GetAddressOf()), S_OK);
  // The choice and the list inside it are steps of the object model only. In the document the
  // TxnID stands directly in the request element.
  ASSERT_EQ(Get(Get(charges.Get(), &ICreditCardChargeQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_TxnIDList)
                ->Add(Bstr(u"B-1046505600")),
            S_OK);
  ComPtr<ICreditCardCreditQuery> credits;
  // Nothing is set on this query. It still verifies, and it is written as an empty pair of request
  // tags.
  ASSERT_EQ(set->AppendCreditCardCreditQueryRq(credits.GetAddressOf()), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(RequestLines(set.Get()),
            "<CheckQueryRq requestID = \"0\">\r\n<IncludeLineItems>0</IncludeLineItems>\r\n</CheckQueryRq>\r\n"
            "<CreditCardChargeQueryRq requestID = \"1\">\r\n<TxnID>B-1046505600</TxnID>\r\n"
            "</CreditCardChargeQueryRq>\r\n"
            "<CreditCardCreditQueryRq requestID = \"2\">\r\n</CreditCardCreditQueryRq>\r\n");
}

// ---- records --------------------------------------------------------------------------------------

std::string Head(const char* id) {
  // The fields up to the account are the same in the check and card records here. The text stops
  // there because the order of number, date and amount differs from then on; the caller adds the
  // rest and the closing tag.
  return std::string("<TxnID>") + id +
         "</TxnID>\r\n<TimeCreated>2003-03-10T09:00:00</TimeCreated>\r\n"
         "<TimeModified>2003-03-10T09:00:00</TimeModified>\r\n<EditSequence>1047286800</EditSequence>\r\n"
         "<TxnNumber>12</TxnNumber>\r\n<AccountRef>\r\n<FullName>Checking</FullName>\r\n</AccountRef>\r\n";
}

TEST(CheckRet, ARecordWithAnAddressAndOneWithoutAreReadInDocumentOrder) {
  // The first record has a number, an address, a print flag and an expense line. The second has a
  // date and an amount after the common head, so its getters can show what an absent element
  // gives.
  const std::string records =
      "<CheckRet>\r\n" + Head("C-1") +
      "<RefNumber>1001</RefNumber>\r\n<TxnDate>2003-03-10</TxnDate>\r\n<Amount>75.00</Amount>\r\n"
      "<Address>\r\n<Addr1>12 Elm Street</Addr1>\r\n</Address>\r\n<IsToBePrinted>1</IsToBePrinted>\r\n"
      "<ExpenseLineRet>\r\n<TxnLineID>C-1-1</TxnLineID>\r\n<Amount>75.00</Amount>\r\n</ExpenseLineRet>\r\n"
      "</CheckRet>\r\n"
      "<CheckRet>\r\n" + Head("C-2") + "<TxnDate>2003-03-11</TxnDate>\r\n<Amount>20.00</Amount>\r\n</CheckRet>\r\n";
  const Parsed p = ParseResponses(Answer("CheckQueryRs", records), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto checks = DetailAt<ICheckRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(checks.Get()), 2);
  // The list came from a response, and the client cannot add records to it.
  EXPECT_TRUE(AppendsNothing(checks.Get()));
  auto first = ElementAt(checks.Get(), 0);
  EXPECT_EQ(TextOf(Get(Get(first.Get(), &ICheckRet::get_Address).Get(), &IAddress::get_Addr1).Get()), "12 Elm Street");
  EXPECT_EQ(CountOf(Get(first.Get(), &ICheckRet::get_ExpenseLineRetList).Get()), 1);
  auto second = ElementAt(checks.Get(), 1);
  // In a record read from a response, a getter for an element that was not there gives null. In a
  // request the same kind of getter creates the object.
  EXPECT_FALSE(Get(second.Get(), &ICheckRet::get_Address));
  EXPECT_FALSE(Get(second.Get(), &ICheckRet::get_ORItemLineRetList));
}

TEST(CardRet, EachCardAnswerHoldsItsOwnRecordAndACheckOnlyElementFailsTheParse) {
  // Both card records accept this body unchanged, with the Amount between the date and the number
  // and one item line.
  const std::string body = Head("D-1") +
                           "<TxnDate>2003-03-10</TxnDate>\r\n<Amount>42.00</Amount>\r\n<RefNumber>V-7</RefNumber>\r\n"
                           "<ItemLineRet>\r\n<TxnLineID>D-1-1</TxnLineID>\r\n<Amount>42.00</Amount>\r\n</ItemLineRet>\r\n";
  const Parsed p = ParseResponses(Answer("CreditCardChargeAddRs", "<CreditCardChargeRet>\r\n" + body +
                                                                     "</CreditCardChargeRet>\r\n") +
                                      "<CreditCardCreditQueryRs requestID=\"1\" statusCode=\"0\" statusSeverity=\"Info\" "
                                      "statusMessage=\"Status OK\">\r\n<CreditCardCreditRet>\r\n" +
                                      body + "</CreditCardCreditRet>\r\n</CreditCardCreditQueryRs>\r\n",
                                  1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // An add response holds its one record directly as the detail. The query response at index 1
  // holds a list, even for a single record.
  auto charge = DetailAt<ICreditCardChargeRet>(p.set.Get(), 0);
  ASSERT_TRUE(charge);
  EXPECT_EQ(TextOf(Get(charge.Get(), &ICreditCardChargeRet::get_RefNumber).Get()), "V-7");
  // An element of the line list is a choice, and its type tells that the item line was read and
  // not the other alternative.
  EXPECT_EQ(OrTypeOf<ENORItemLineRet>(
                ElementAt(Get(charge.Get(), &ICreditCardChargeRet::get_ORItemLineRetList).Get(), 0).Get()),
            orilrItemLineRet);
  auto credits = DetailAt<ICreditCardCreditRetList>(p.set.Get(), 1);
  ASSERT_EQ(CountOf(credits.Get()), 1);
  double amount = 0;
  ASSERT_EQ(Get(ElementAt(credits.Get(), 0).Get(), &ICreditCardCreditRet::get_Amount)->GetValue(&amount), S_OK);
  // 42.0 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(amount, 42.0);

  // IsToBePrinted is read without complaint in a CheckRet above, but a card record does not know
  // it. The expected error names the enclosing record, the element and its text.
  EXPECT_EQ(ParseFailureOf("CreditCardCreditAddRs",
                           "<CreditCardCreditRet>\r\n<IsToBePrinted>1</IsToBePrinted>\r\n</CreditCardCreditRet>\r\n"),
            ParseError(UnexpectedElement("CreditCardCreditRet", "IsToBePrinted", "1")));
}

}  // namespace
