// Charges and charge credits: the additions with their lines and the payment or refund taken at
// the time, the queries on the shared transaction choice, and the records with their lines,
// payment or refund and payment lines. Then the six purchase and charge requests of a message
// set written together.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// The same version as the 1, 0 passed to NewSet and ParseResponses below, so objects made on their
// own and objects made through a message set are tested under one version.
const VersionPair kV10{1, 0};

ComPtr<IChargeAdd> NewCharge() { return Make<CChargeAdd, IChargeAdd>(true, &kV10); }

// ---- the additions --------------------------------------------------------------------------------

TEST(ChargeAdd, VerificationNamesTheCustomerAndTheLinesInOrder) {
  // A missing reference is called a required field and a missing list a required list; the two
  // messages come in the order in which the children are written.
  EXPECT_EQ(VerifyOf(NewCharge().Get()).text,
            "CustomerRef: required field is missing\r\nChargeLineAddList: required list is empty\r\n");

  auto charge = NewCharge();
  SetRef(Get(charge.Get(), &IChargeAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  // Asking for the list makes it, and that alone changes the message: the single line "required
  // list is empty" becomes a block that opens and closes with the list's name. The space after
  // "List is empty" is part of the expected text.
  auto lines = Get(charge.Get(), &IChargeAdd::get_ChargeLineAddList);
  EXPECT_EQ(VerifyOf(charge.Get()).text, "ChargeLineAddList:\r\nList is empty \r\nEnd of ChargeLineAddList\r\n");

  // Each line needs its item, also one appended and left empty.
  auto first = Appended(lines.Get());
  // An amount gives the first line data but does not stand in for its item.
  ASSERT_EQ(Get(first.Get(), &IChargeLineAdd::get_Amount)->SetValue(40), S_OK);
  // The returned line is dropped on purpose. The list keeps it, as the message for element(1)
  // shows.
  Appended(lines.Get());
  // Lines are numbered from 0 in the messages, and verification goes on after the first failure,
  // so both lines are reported in one pass.
  EXPECT_EQ(VerifyOf(charge.Get()).text,
            "ChargeLineAddList:\r\nelement(0) - ItemRef: required field is missing\r\n"
            "element(1) - ItemRef: required field is missing\r\nEnd of ChargeLineAddList\r\n");
}

TEST(ChargeAdd, LinesFollowThePaymentAndPrecedeTheMemoInAppendOrder) {
  auto charge = NewCharge();
  // The memo is set first although it is written last. Its 5000 characters would break the 4095
  // limit of a bill's memo; a charge's memo has no such limit.
  SetText(Get(charge.Get(), &IChargeAdd::get_Memo).Get(), std::u16string(5000, u'm'));
  auto lines = Get(charge.Get(), &IChargeAdd::get_ChargeLineAddList);
  // Both lines are appended before either is filled, and the second is filled first. Pruning must
  // still come before Installation, because the place in the list is fixed by the append.
  auto first = Appended(lines.Get());
  auto second = Appended(lines.Get());
  SetRef(Get(second.Get(), &IChargeLineAdd::get_ItemRef).Get(), u"Installation");
  // Rate is set before Quantity but written after it. The formats differ too: the rate 35 becomes
  // 35.00, while the quantity 2 stays 2.
  ASSERT_EQ(Get(second.Get(), &IChargeLineAdd::get_Rate)->SetValue(35), S_OK);
  ASSERT_EQ(Get(second.Get(), &IChargeLineAdd::get_Quantity)->SetValue(2), S_OK);
  SetRef(Get(first.Get(), &IChargeLineAdd::get_ItemRef).Get(), u"Pruning");
  SetText(Get(first.Get(), &IChargeLineAdd::get_Desc).Get(), std::u16string(5000, u'd'));
  // The payment is asked for after the lines have been filled, yet its element must come before
  // theirs.
  auto payment = Get(charge.Get(), &IChargeAdd::get_PaymentReceivedAtTimeOfCharge);
  SetRef(Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_DepositToAccountRef).Get(), u"Undeposited Funds");
  auto checks = Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_CheckNumberList);
  // The list has no element of its own: its entries become CheckNumber elements side by side in
  // the payment, in the order they were added.
  ASSERT_EQ(checks->Add(Bstr(u"1041")), S_OK);
  ASSERT_EQ(checks->Add(Bstr(std::u16string(300, u'9'))), S_OK);
  SetText(Get(charge.Get(), &IChargeAdd::get_ChargeNumber).Get(), std::u16string(300, u'c'));
  SetRef(Get(charge.Get(), &IChargeAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");

  // The second verification runs only if the first one fails, to put its text into the failure
  // message.
  EXPECT_TRUE(VerifyOf(charge.Get()).ok) << VerifyOf(charge.Get()).text;
  EXPECT_EQ(Written(charge.Get(), "ChargeAddRq"),
            "<ChargeAddRq>\r\n<ChargeAdd>\r\n<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
            "<ChargeNumber>" + std::string(300, 'c') + "</ChargeNumber>\r\n"
            "<PaymentReceivedAtTimeOfCharge>\r\n"
            "<DepositToAccountRef>\r\n<FullName>Undeposited Funds</FullName>\r\n</DepositToAccountRef>\r\n"
            "<CheckNumber>1041</CheckNumber>\r\n<CheckNumber>" + std::string(300, '9') + "</CheckNumber>\r\n"
            "</PaymentReceivedAtTimeOfCharge>\r\n"
            "<ChargeLineAdd>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
            "<Desc>" + std::string(5000, 'd') + "</Desc>\r\n</ChargeLineAdd>\r\n"
            "<ChargeLineAdd>\r\n<ItemRef>\r\n<FullName>Installation</FullName>\r\n</ItemRef>\r\n"
            "<Quantity>2</Quantity>\r\n<Rate>35.00</Rate>\r\n</ChargeLineAdd>\r\n"
            "<Memo>" + std::string(5000, 'm') + "</Memo>\r\n</ChargeAdd>\r\n</ChargeAddRq>\r\n");
}

// The payment or refund at the time of the transaction: its account and check numbers are
// required exactly when it holds data; made and left empty, it is neither verified nor written.
TEST(ChargeAdd, ThePaymentAndTheRefundNeedTheirAccountAndChecksOnlyWhenFilled) {
  // One row describes one state of the payment and is used for the refund as well. The text is a
  // pattern: %s stands for the name of the payment or refund object and @ for the name of its
  // account child.
  struct Case {
    const char* name;
    bool account;
    int checks;       // -1: the list never made
    const char* text;  // "" when it verifies
  };
  // The first two rows hold no data, so nothing is required of them, even with the check list
  // made. Once the account or one check is there, the other becomes required, and a list that was
  // not made gets a different message from one made and left empty. The last row has both and
  // verifies.
  const Case cases[] = {
      {"made, nothing set", false, -1, ""},
      {"an empty check list", false, 0, ""},
      {"account, no check list", true, -1, "%s:\r\nCheckNumberList: required list is empty\r\nEnd of %s\r\n"},
      {"account, an empty check list", true, 0,
       "%s:\r\nCheckNumberList:\r\nList is empty \r\nEnd of CheckNumberList\r\nEnd of %s\r\n"},
      {"checks, no account", false, 1, "%s:\r\n@: required field is missing\r\nEnd of %s\r\n"},
      {"account and a check", true, 1, ""},
  };
  // Puts the names into a pattern. For the row "checks, no account" and the charge's payment,
  // "%s:" becomes "PaymentReceivedAtTimeOfCharge:" and "@: required field is missing" becomes
  // "DepositToAccountRef: required field is missing". One wrapper argument serves both %s marks of
  // a pattern.
  const auto fill = [](const std::string& wrapper, const std::string& account, const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
      // Reading p[1] stays inside the string: *p is a percent sign here, so at least the
      // terminator follows.
      if (*p == '%' && p[1] == 's') {
        out += wrapper;
        // Steps over the s; the loop's own increment has accounted for the percent sign.
        ++p;
      } else if (*p == '@') {
        out += account;
      } else {
        out += *p;
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure inside this pass, since the same expectations run for
    // every row.
    SCOPED_TRACE(c.name);
    // The charge's payment.
    auto charge = NewCharge();
    // The customer and one line with its item complete the rest of the charge, so whatever
    // verification reports can come only from the payment.
    SetRef(Get(charge.Get(), &IChargeAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
    SetRef(Get(Appended(Get(charge.Get(), &IChargeAdd::get_ChargeLineAddList).Get()).Get(), &IChargeLineAdd::get_ItemRef).Get(),
           u"Pruning");
    auto payment = Get(charge.Get(), &IChargeAdd::get_PaymentReceivedAtTimeOfCharge);
    if (c.account) SetRef(Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_DepositToAccountRef).Get(), u"Checking");
    // The getter sits inside the condition because calling it makes the list. With -1 it must not
    // be called at all, or the row would turn into the one with an empty list.
    if (c.checks >= 0) {
      auto checks = Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_CheckNumberList);
      for (int i = 0; i < c.checks; ++i) ASSERT_EQ(checks->Add(Bstr(u"1041")), S_OK);
    }
    // Verified once and kept, since both the text and the verdict are compared.
    const Verdict paid = VerifyOf(charge.Get());
    EXPECT_EQ(paid.text, fill("PaymentReceivedAtTimeOfCharge", "DepositToAccountRef", c.text));
    // The verdict has to agree with the text: a row with an empty pattern verifies, and any other
    // does not.
    EXPECT_EQ(paid.ok, *c.text == '\0');
    const bool written = Written(charge.Get()).find("PaymentReceivedAtTimeOfCharge") != std::string::npos;
    // The payment is written exactly when it holds data, even if it is incomplete: an account
    // without checks appears, an empty check list does not. Writing does not depend on the
    // verdict.
    EXPECT_EQ(written, c.account || c.checks > 0);

    // The charge credit's refund, the same way.
    auto credit = Make<CChargeCreditAdd, IChargeCreditAdd>(true, &kV10);
    // A credit has the same two requirements as a charge, a customer and a line with its item, and
    // they are met for the same reason.
    SetRef(Get(credit.Get(), &IChargeCreditAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
    SetRef(Get(Appended(Get(credit.Get(), &IChargeCreditAdd::get_ChargeLineAddList).Get()).Get(),
               &IChargeLineAdd::get_ItemRef)
               .Get(),
           u"Pruning");
    auto refund = Get(credit.Get(), &IChargeCreditAdd::get_RefundPaidAtTimeOfCredit);
    if (c.account) SetRef(Get(refund.Get(), &IRefundPaidAtTimeOfCredit::get_RefundFromAccountRef).Get(), u"Checking");
    if (c.checks >= 0) {
      auto checks = Get(refund.Get(), &IRefundPaidAtTimeOfCredit::get_CheckNumberList);
      for (int i = 0; i < c.checks; ++i) ASSERT_EQ(checks->Add(Bstr(u"1041")), S_OK);
    }
    // The same pattern is filled with the refund's names, so the two objects must agree word for
    // word apart from these.
    EXPECT_EQ(VerifyOf(credit.Get()).text, fill("RefundPaidAtTimeOfCredit", "RefundFromAccountRef", c.text));
  }
}

TEST(ChargeCreditAdd, IsWrittenLikeAChargeWithItsReferenceNumberAndRefund) {
  auto credit = Make<CChargeCreditAdd, IChargeCreditAdd>(true, &kV10);
  SetRef(Get(credit.Get(), &IChargeCreditAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  ASSERT_EQ(Get(credit.Get(), &IChargeCreditAdd::get_TxnDate)->SetValue(37631.0), S_OK);
  // 100 characters, five times what a bill's RefNumber accepts.
  SetText(Get(credit.Get(), &IChargeCreditAdd::get_RefNumber).Get(), std::u16string(100, u'7'));
  auto refund = Get(credit.Get(), &IChargeCreditAdd::get_RefundPaidAtTimeOfCredit);
  SetRef(Get(refund.Get(), &IRefundPaidAtTimeOfCredit::get_RefundFromAccountRef).Get(), u"Checking");
  // The list is used through a temporary pointer. The refund holds on to it, which the CheckNumber
  // element in the expected text confirms.
  ASSERT_EQ(Get(refund.Get(), &IRefundPaidAtTimeOfCredit::get_CheckNumberList)->Add(Bstr(u"2001")), S_OK);
  auto line = Appended(Get(credit.Get(), &IChargeCreditAdd::get_ChargeLineAddList).Get());
  SetRef(Get(line.Get(), &IChargeLineAdd::get_ItemRef).Get(), u"Pruning");
  // A negative amount is accepted and keeps its sign when written, -20 becoming -20.00.
  ASSERT_EQ(Get(line.Get(), &IChargeLineAdd::get_Amount)->SetValue(-20), S_OK);
  EXPECT_TRUE(VerifyOf(credit.Get()).ok);
  // RefNumber comes after the date and before the refund, and the refund comes before the lines,
  // just as the payment does in a charge.
  EXPECT_EQ(Written(credit.Get()),
            "<ChargeCreditAdd>\r\n<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
            "<TxnDate>2003-01-10</TxnDate>\r\n<RefNumber>" + std::string(100, '7') + "</RefNumber>\r\n"
            "<RefundPaidAtTimeOfCredit>\r\n<RefundFromAccountRef>\r\n<FullName>Checking</FullName>\r\n</RefundFromAccountRef>\r\n"
            "<CheckNumber>2001</CheckNumber>\r\n</RefundPaidAtTimeOfCredit>\r\n"
            "<ChargeLineAdd>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n<Amount>-20.00</Amount>\r\n"
            "</ChargeLineAdd>\r\n</ChargeCreditAdd>\r\n");
}

TEST(ChargeAdd, LimitsBindWhatTheClientSets) {
  // The limit on a reference's FullName belongs to the place where it is used: 209 characters for
  // the customer but 159 for the deposit account. The two rows of 10000 characters show that
  // ChargeNumber and Memo take long text.
  ExpectLimits([] { return ComPtr<IDispatch>(NewCharge().Get()); },
               {
                   {"CustomerRef/FullName", Chars(1), Chars(209), S_OK},
                   {"CustomerRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                   {"PaymentReceivedAtTimeOfCharge/DepositToAccountRef/FullName", Chars(1), Chars(159), S_OK},
                   {"PaymentReceivedAtTimeOfCharge/DepositToAccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   {"ChargeNumber", Chars(1), Chars(10000), S_OK},
                   {"Memo", Chars(1), Chars(10000), S_OK},
               });
  // The refund's account stops at the same 159 characters as the payment's, so 160 is the first
  // length refused.
  ExpectLimits([] { return ComPtr<IDispatch>(Make<CChargeCreditAdd, IChargeCreditAdd>(true, &kV10).Get()); },
               {
                   {"RefundPaidAtTimeOfCredit/RefundFromAccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   {"RefNumber", Chars(1), Chars(10000), S_OK},
               });
  ExpectLimits(
      [] {
        // The line is tried without a charge around it, so the paths in the rows start at the
        // line. The list is a temporary that goes away at the end of this expression, while the
        // returned pointer keeps the line.
        return ComPtr<IDispatch>(Appended(Make<CChargeLineAddList, IChargeLineAddList>(true, &kV10).Get()).Get());
      },
      {
          {"ItemRef/FullName", Chars(1), Chars(159), S_OK},
          {"ItemRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
          {"Desc", Chars(1), Chars(10000), S_OK},
      });
}

// ---- the queries ----------------------------------------------------------------------------------

TEST(ChargeQuery, BothQueriesWriteTheTransactionChoiceAndThenIncludeLineItems) {
  auto charges = Make<CChargeQuery, IChargeQuery>(true, &kV10);
  // False is a value like any other: once set it is written as 0, whereas a value that was not set
  // is left out.
  ASSERT_EQ(Get(charges.Get(), &IChargeQuery::get_IncludeLineItems)->SetValue(VARIANT_FALSE), S_OK);
  auto filter = Get(Get(charges.Get(), &IChargeQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_TxnFilter);
  ASSERT_EQ(Get(filter.Get(), &ITxnFilter::get_MaxReturned)->SetValue(3), S_OK);
  EXPECT_TRUE(VerifyOf(charges.Get()).ok);
  // The choice and its filter put their children directly into the request element, so MaxReturned
  // stands beside IncludeLineItems and ahead of it.
  EXPECT_EQ(Written(charges.Get(), "ChargeQueryRq"),
            "<ChargeQueryRq>\r\n<MaxReturned>3</MaxReturned>\r\n<IncludeLineItems>0</IncludeLineItems>\r\n</ChargeQueryRq>\r\n");

  auto credits = Make<CChargeCreditQuery, IChargeCreditQuery>(true, &kV10);
  // A query without any data is valid, since the choice is optional.
  EXPECT_TRUE(VerifyOf(credits.Get()).ok);
  auto choice = Get(credits.Get(), &IChargeCreditQuery::get_ORTxnQuery);
  ASSERT_EQ(Get(choice.Get(), &IORTxnQuery::get_RefNumberList)->Add(Bstr(u"CC-1")), S_OK);
  // The number list already holds an entry, so a value in the filter makes a second alternative
  // with data. Both setters succeed, and verification reports the conflict under the name of the
  // choice.
  ASSERT_EQ(Get(Get(choice.Get(), &IORTxnQuery::get_TxnFilter).Get(), &ITxnFilter::get_MaxReturned)->SetValue(3), S_OK);
  EXPECT_EQ(VerifyOf(credits.Get()).text, "ORTxnQuery:\r\nOR object has multiple values\r\nEnd of ORTxnQuery\r\n");
}

// ---- the records ----------------------------------------------------------------------------------

std::string Head(const std::string& record, const std::string& id) {
  // Opens the record and writes the children shared by charges and credits, but leaves the element
  // open. The caller adds the remaining children in their order and then the closing tag.
  return "<" + record + ">\r\n<TxnID>" + id + "</TxnID>\r\n<TimeCreated>2003-01-06T10:01:24</TimeCreated>\r\n"
         "<TimeModified>2003-01-06T10:01:24</TimeModified>\r\n<EditSequence>1041843684</EditSequence>\r\n"
         "<TxnNumber>12</TxnNumber>\r\n<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
         "<TxnDate>2003-01-06</TxnDate>\r\n";
}

std::string ChargeLine(const std::string& id, const std::string& rate) {
  // The ID and the rate are what tell lines apart; the item is the same in all of them.
  return "<ChargeLineRet>\r\n<TxnLineID>" + id + "</TxnLineID>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
         "<Rate>" + rate + "</Rate>\r\n</ChargeLineRet>\r\n";
}

// A whole element, so it can be repeated: added twice to one record it gives a list of two payment
// lines.
const char kPaymentLine[] =
    "<PaymentLineRet>\r\n<TxnID>5A-1</TxnID>\r\n<TxnType>ReceivePayment</TxnType>\r\n<TxnDate>2003-01-09</TxnDate>\r\n"
    "<AppliedAmount>-20.00</AppliedAmount>\r\n</PaymentLineRet>\r\n";

TEST(ChargeRet, AQueryAnswerGivesEachRecordItsOwnLines) {
  // The sum groups from the left and starts with the std::string from Head, which is what lets the
  // two character arrays at the end be added one after the other.
  const std::string first = Head("ChargeRet", "3A-1") + "<ChargeNumber>C-1</ChargeNumber>\r\n"
                            "<PaymentReceivedAtTimeOfCharge>\r\n<DepositToAccountRef>\r\n<FullName>Checking</FullName>\r\n"
                            "</DepositToAccountRef>\r\n<CheckNumber>1041</CheckNumber>\r\n</PaymentReceivedAtTimeOfCharge>\r\n" +
                            ChargeLine("3B-1", "10.00") + ChargeLine("3C-1", "20.00") + ChargeLine("3D-1", "30.00") +
                            "<StatementNumber>" + std::string(60, 's') + "</StatementNumber>\r\n<OpenAmount>40.00</OpenAmount>\r\n" +
                            kPaymentLine + kPaymentLine + "</ChargeRet>\r\n";
  // A record with nothing beyond the common head. It follows the full one so that lines or
  // payments carried over from the first record would show up in it.
  const std::string second = Head("ChargeRet", "3E-1") + "</ChargeRet>\r\n";
  const Parsed p = ParseResponses(Answer("ChargeQueryRs", first + second), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto charges = DetailAt<IChargeRetList>(p.set.Get(), 0);
  ASSERT_TRUE(charges);
  LONG count = 0;
  ASSERT_EQ(charges->Count(&count), S_OK);
  // An assertion rather than an expectation, because the two GetAt calls below rely on both
  // records being there.
  ASSERT_EQ(count, 2);
  ComPtr<IChargeRet> one, two;
  ASSERT_EQ(charges->GetAt(0, one.GetAddressOf()), S_OK);
  ASSERT_EQ(charges->GetAt(1, two.GetAddressOf()), S_OK);

  auto lines = Get(one.Get(), &IChargeRet::get_ChargeLineRetList);
  ASSERT_EQ(lines->Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  ComPtr<IChargeLineRet> third;
  // Index 2 is the third line, whose rate was given as 30.00; a list in another order would return
  // 10 or 20.
  ASSERT_EQ(lines->GetAt(2, third.GetAddressOf()), S_OK);
  double rate = 0;
  ASSERT_EQ(Get(third.Get(), &IChargeLineRet::get_Rate)->GetValue(&rate), S_OK);
  EXPECT_EQ(rate, 30);
  // The second record had no lines, and that reads as a null pointer and not as an empty list. The
  // payment lines below follow the same rule.
  EXPECT_FALSE(Get(two.Get(), &IChargeRet::get_ChargeLineRetList));

  auto payment = Get(one.Get(), &IChargeRet::get_PaymentReceivedAtTimeOfCharge);
  // The payment read from an answer has the same interface as the one a client fills in an
  // addition, check list and account included.
  auto checks = Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_CheckNumberList);
  ASSERT_EQ(checks->Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TextOf(Get(Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_DepositToAccountRef).Get(),
                       &IKVBaseRef::get_FullName)
                       .Get()),
            "Checking");
  // 60 characters come back whole, neither cut nor refused.
  EXPECT_EQ(TextOf(Get(one.Get(), &IChargeRet::get_StatementNumber).Get()), std::string(60, 's'));
  auto payments = Get(one.Get(), &IChargeRet::get_PaymentLineRetList);
  ASSERT_EQ(payments->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(Get(two.Get(), &IChargeRet::get_PaymentLineRetList));
}

TEST(ChargeRet, AChargeLineHasAPlainRateAndNoPercentage) {
  // Apart from RatePercent the record is well formed, so the parse can fail only on that child.
  const std::string record =
      Head("ChargeRet", "3A-1") + "<ChargeLineRet>\r\n<RatePercent>5</RatePercent>\r\n</ChargeLineRet>\r\n</ChargeRet>\r\n";
  const Parsed p = ParseResponses(Answer("ChargeAddRs", record), 1, 0);
  EXPECT_EQ(p.hr, KV_E_PARSE);
  // The message names the parent, the child and the child's text, here ChargeLineRet, RatePercent
  // and 5.
  EXPECT_EQ(p.error, ParseError(UnexpectedElement("ChargeLineRet", "RatePercent", "5")));
}

TEST(ChargeCreditRet, ARecordCarriesItsRefundReferenceNumberAndPaymentLines) {
  // A credit's children in their order: the reference number, the refund with two checks, one line
  // with a negative rate and one payment line.
  const std::string record = Head("ChargeCreditRet", "4A-1") + "<RefNumber>" + std::string(80, '8') + "</RefNumber>\r\n"
                             "<RefundPaidAtTimeOfCredit>\r\n<RefundFromAccountRef>\r\n<FullName>Checking</FullName>\r\n"
                             "</RefundFromAccountRef>\r\n<CheckNumber>2001</CheckNumber>\r\n<CheckNumber>2002</CheckNumber>\r\n"
                             "</RefundPaidAtTimeOfCredit>\r\n" +
                             ChargeLine("4B-1", "-20.00") + kPaymentLine + "</ChargeCreditRet>\r\n";
  const Parsed p = ParseResponses(Answer("ChargeCreditAddRs", record), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // The answer to an addition gives the record itself as its detail, not a list of one.
  auto credit = DetailAt<IChargeCreditRet>(p.set.Get(), 0);
  ASSERT_TRUE(credit);
  EXPECT_EQ(TextOf(Get(credit.Get(), &IChargeCreditRet::get_RefNumber).Get()), std::string(80, '8'));
  auto refund = Get(credit.Get(), &IChargeCreditRet::get_RefundPaidAtTimeOfCredit);
  ASSERT_TRUE(refund);
  auto checks = Get(refund.Get(), &IRefundPaidAtTimeOfCredit::get_CheckNumberList);
  LONG count = 0;
  ASSERT_EQ(checks->Count(&count), S_OK);
  // The count must hold before GetAt(1) below can mean anything, so the test stops here if it does
  // not.
  ASSERT_EQ(count, 2);
  Bstr second;
  ASSERT_EQ(checks->GetAt(1, second.Out()), S_OK);
  EXPECT_EQ(second.Utf8(), "2002");
  ComPtr<IPaymentLineRet> payment;
  ASSERT_EQ(Get(credit.Get(), &IChargeCreditRet::get_PaymentLineRetList)->GetAt(0, payment.GetAddressOf()), S_OK);
  // Starts at a value other than the expected one, so a GetValue that succeeded without storing
  // anything would still be noticed.
  ENTxnType type = ttInvoice;
  ASSERT_EQ(Get(payment.Get(), &IPaymentLineRet::get_TxnType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, ttReceivePayment);

  // The charge's own children are none of the credit's, to a late-bound client either.
  Late late{credit.Get()};
  // These two names belong to the charge's record. Looking them up on the credit must fail as
  // unknown, not return some ID.
  for (const char16_t* name : {u"ChargeNumber", u"PaymentReceivedAtTimeOfCharge"}) {
    late.Id(name);
    EXPECT_EQ(late.hr, DISP_E_UNKNOWNNAME);
  }
  // The counterpart to the loop: a name the credit does have is found, so the failures above come
  // from the names and not from a lookup that fails for everything. The result stays in late.hr,
  // so it is checked before another call replaces it.
  late.Id(u"RefundPaidAtTimeOfCredit");
  EXPECT_EQ(late.hr, S_OK);

  // A charge's payment inside a credit is an undeclared child.
  const std::string foreign = Head("ChargeCreditRet", "4A-1") +
                              "<PaymentReceivedAtTimeOfCharge>\r\n<CheckNumber>1</CheckNumber>\r\n</PaymentReceivedAtTimeOfCharge>\r\n"
                              "</ChargeCreditRet>\r\n";
  const Parsed q = ParseResponses(Answer("ChargeCreditQueryRs", foreign), 1, 0);
  EXPECT_EQ(q.hr, KV_E_PARSE);
  // An undeclared child that has children of its own gets another message than one holding text:
  // the parent and the child are named, and there is no value to quote. The CheckNumber inside it
  // is not mentioned.
  EXPECT_EQ(q.error, ParseError(UnexpectedAggregate("ChargeCreditRet", "PaymentReceivedAtTimeOfCharge")));
}

// ---- a message set ----------------------------------------------------------------------------------

TEST(PurchaseAndChargeMessageSet, TheSixRequestsAreMadeAndWrittenWithTheirRequestIDs) {
  auto set = NewSet(1, 0);
  ComPtr<IBillAdd> bill;
  // The set makes the request, keeps it and hands back the object to fill. Values set through this
  // pointer therefore appear in the set's text at the end.
  ASSERT_EQ(set->AppendBillAddRq(bill.GetAddressOf()), S_OK);
  // The three additions are given just what verification requires of them; the three queries are
  // valid as they are.
  SetRef(Get(bill.Get(), &IBillAdd::get_VendorRef).Get(), u"Timberloft Lumber");
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_TxnDate)->SetValue(37631.0), S_OK);
  ComPtr<IBillQuery> bills;
  ASSERT_EQ(set->AppendBillQueryRq(bills.GetAddressOf()), S_OK);
  ComPtr<IChargeAdd> charge;
  ASSERT_EQ(set->AppendChargeAddRq(charge.GetAddressOf()), S_OK);
  SetRef(Get(charge.Get(), &IChargeAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  SetRef(Get(Appended(Get(charge.Get(), &IChargeAdd::get_ChargeLineAddList).Get()).Get(), &IChargeLineAdd::get_ItemRef).Get(),
         u"Pruning");
  ComPtr<IChargeQuery> charges;
  ASSERT_EQ(set->AppendChargeQueryRq(charges.GetAddressOf()), S_OK);
  ComPtr<IChargeCreditAdd> credit;
  ASSERT_EQ(set->AppendChargeCreditAddRq(credit.GetAddressOf()), S_OK);
  SetRef(Get(credit.Get(), &IChargeCreditAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  SetRef(Get(Appended(Get(credit.Get(), &IChargeCreditAdd::get_ChargeLineAddList).Get()).Get(), &IChargeLineAdd::get_ItemRef)
             .Get(),
         u"Pruning");
  ComPtr<IChargeCreditQuery> credits;
  ASSERT_EQ(set->AppendChargeCreditQueryRq(credits.GetAddressOf()), S_OK);
  // One value in the last request shows that its data ends up in its own element, while the other
  // two queries stay empty.
  ASSERT_EQ(Get(credits.Get(), &IChargeCreditQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);

  // The list type is spelled out because the six pointers have different interface types, from
  // which a plain braced list could not deduce one. Written this way, each converts to IKVBase*.
  for (IKVBase* made : std::initializer_list<IKVBase*>{bill.Get(), bills.Get(), charge.Get(), charges.Get(), credit.Get(),
                                                       credits.Get()}) {
    // The cast gives null if the node is not built on KVCoreBase, so it is checked before the
    // calls below use it.
    auto* core = dynamic_cast<KVCoreBase*>(AsKVNode(made));
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->Writable());
    ASSERT_NE(core->Context(), nullptr);
    // The minor version is the 0 given to NewSet, so the object works under the version of its
    // set.
    EXPECT_EQ(core->Context()->minor_version, 0);
  }
  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // Request IDs count from 0 in the order of the Append calls, across additions and queries alike.
  // An empty query still gets its element, and the spaces around the equals sign belong to the
  // text.
  EXPECT_EQ(RequestLines(set.Get()),
            "<BillAddRq requestID = \"0\">\r\n<BillAdd>\r\n"
            "<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n<TxnDate>2003-01-10</TxnDate>\r\n"
            "</BillAdd>\r\n</BillAddRq>\r\n"
            "<BillQueryRq requestID = \"1\">\r\n</BillQueryRq>\r\n"
            "<ChargeAddRq requestID = \"2\">\r\n<ChargeAdd>\r\n"
            "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
            "<ChargeLineAdd>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n</ChargeLineAdd>\r\n"
            "</ChargeAdd>\r\n</ChargeAddRq>\r\n"
            "<ChargeQueryRq requestID = \"3\">\r\n</ChargeQueryRq>\r\n"
            "<ChargeCreditAddRq requestID = \"4\">\r\n<ChargeCreditAdd>\r\n"
            "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
            "<ChargeLineAdd>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n</ChargeLineAdd>\r\n"
            "</ChargeCreditAdd>\r\n</ChargeCreditAddRq>\r\n"
            "<ChargeCreditQueryRq requestID = \"5\">\r\n<IncludeLineItems>1</IncludeLineItems>\r\n</ChargeCreditQueryRq>\r\n");
}

TEST(PurchaseAndChargeMessageSet, AChargeWithoutCustomerAndLinesIsNotSent) {
  auto set = NewSet(1, 0);
  // A valid query goes in first, so the charge that fails is the second request.
  ComPtr<IBillQuery> bills;
  ASSERT_EQ(set->AppendBillQueryRq(bills.GetAddressOf()), S_OK);
  ComPtr<IChargeAdd> charge;
  ASSERT_EQ(set->AppendChargeAddRq(charge.GetAddressOf()), S_OK);
  const Verdict v = VerifySet(set.Get());
  EXPECT_FALSE(v.ok);
  // The number in the heading counts from 0, so the charge is Request[1], and the valid query
  // before it adds nothing to the text. The object's messages stand between its name and a closing
  // line, with the same wording as when a charge is verified on its own.
  EXPECT_EQ(v.text,
            "Request[1]: ChargeAddRq\r\nChargeAdd\r\nCustomerRef: required field is missing\r\n"
            "ChargeLineAddList: required list is empty\r\nEnd of ChargeAdd\r\n");
}

}  // namespace
