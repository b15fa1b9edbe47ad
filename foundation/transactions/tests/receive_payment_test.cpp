// Received payments: the two requests that came with kvXML 1.1, the payment choice between
// applying automatically and a list of applied transactions, the addition and query written
// line for line, and records with their applied transactions read through the session manager.
#include <gtest/gtest.h>

#include <functional>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// The first version that has the payment requests, as the gate test below shows. The objects in
// this file that are made directly, without a message set, are made at this version.
const VersionPair kV11{1, 1};

// ---- the version gate of the message set --------------------------------------------------------

TEST(ReceivePaymentRequests, CameWithVersion11AndTheirRefusalLeavesTheSetAsItWas) {
  using Append = std::function<HRESULT(IMsgSetRequest*, IKVBase**)>;
  // The two Append methods differ in the type of their out parameter. The lambdas bring them to
  // one signature, so that the loop can treat both alike.
  const struct {
    const char* name;
    Append append;
  } methods[] = {
      {"ReceivePaymentAddRq",
       [](IMsgSetRequest* s, IKVBase** out) {
         return s->AppendReceivePaymentAddRq(reinterpret_cast<IReceivePaymentAdd**>(out));
       }},
      {"ReceivePaymentQueryRq",
       [](IMsgSetRequest* s, IKVBase** out) {
         return s->AppendReceivePaymentQueryRq(reinterpret_cast<IReceivePaymentQuery**>(out));
       }},
  };
  struct Case {
    SHORT major, minor;
    HRESULT expected;
  };
  // 1.0 lies just below the gate, 1.1 exactly on it and 2.0 above it. With two methods, that makes
  // six runs.
  for (const Case& c : {Case{1, 0, KV_E_NOT_IN_VERSION}, Case{1, 1, S_OK}, Case{2, 0, S_OK}}) {
    for (const auto& m : methods) {
      SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(c.major) + "." + std::to_string(c.minor));
      // A new set for every run, since the expected request numbers count from 0.
      auto set = NewSet(c.major, c.minor);
      ComPtr<IInvoiceQuery> before;
      // An invoice query goes in before and after the request under test. It takes number 0, and
      // the number of the later one shows whether anything was appended in between.
      ASSERT_EQ(set->AppendInvoiceQueryRq(before.GetAddressOf()), S_OK);
      // Clears the thread's error information, so that the description read below can only come
      // from the call under test.
      SetErrorInfo(0, nullptr);
      // A non-null marker that is compared but not dereferenced. It tells an out parameter left
      // alone from one that was set to null.
      IKVBase* const untouched = reinterpret_cast<IKVBase*>(&set);
      IKVBase* made = untouched;
      EXPECT_EQ(m.append(set.Get(), &made), c.expected);
      ComPtr<IInvoiceQuery> after;
      ASSERT_EQ(set->AppendInvoiceQueryRq(after.GetAddressOf()), S_OK);
      const std::string lines = RequestLines(set.Get());
      if (FAILED(c.expected)) {
        // The refusal does not even write null to the out parameter, so a caller has to look at
        // the result code before using the pointer.
        EXPECT_EQ(made, untouched);
        // This refusal leaves a description, unlike the version gate on a purchase order line's
        // received quantity, which sets none.
        EXPECT_EQ(kvcom::TakeErrorDescription(), u"This request is not supported in the specified kvXML version.");
        // Nothing was appended, so the next request takes the number the refused one would have.
        EXPECT_EQ(lines, "<InvoiceQueryRq requestID = \"0\">\r\n</InvoiceQueryRq>\r\n"
                         "<InvoiceQueryRq requestID = \"1\">\r\n</InvoiceQueryRq>\r\n");
        // Skips the rest of the loop body, as made still holds the marker and must not be
        // released.
        continue;
      }
      ASSERT_NE(made, untouched);
      ASSERT_NE(made, nullptr);
      // The type's name is the request's name without its last two characters:
      // "ReceivePaymentAddRq" gives "ReceivePaymentAdd".
      EXPECT_EQ(TypeOfObject(made).name, std::string(m.name).substr(0, std::string(m.name).size() - 2));
      // The new object came back through a raw pointer, so its reference is given up by hand.
      made->Release();
      // The accepted request has number 1, between the two invoice queries, which pushes the later
      // one to 2.
      EXPECT_NE(lines.find(std::string("<") + m.name + " requestID = \"1\">"), std::string::npos) << lines;
      EXPECT_NE(lines.find("<InvoiceQueryRq requestID = \"2\">"), std::string::npos) << lines;
    }
  }
}

// ---- the addition -------------------------------------------------------------------------------------

struct PaymentFixture : testing::Test {
  ComPtr<IReceivePaymentAdd> add = Make<CReceivePaymentAdd, IReceivePaymentAdd>(true, &kV11);

  // With the customer in place, the one required member still open is the payment choice, so the
  // messages in the table below concern nothing else.
  void SetUp() override { SetRef(Get(add.Get(), &IReceivePaymentAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy"); }
  // Fetching creates the choice if it is not there yet, which by itself turns "required field is
  // missing" into "Required object is empty".
  ComPtr<IORApplyPayment> Choice() { return Get(add.Get(), &IReceivePaymentAdd::get_ORApplyPayment); }
  void AutoApply(VARIANT_BOOL on) {
    ASSERT_EQ(Get(Choice().Get(), &IORApplyPayment::get_IsAutoApply)->SetValue(on), S_OK);
  }
  // This also marks the list as the alternative made last, even if nothing is appended to it
  // afterwards.
  ComPtr<IAppliedToTxnAddList> AppliedList() { return Get(Choice().Get(), &IORApplyPayment::get_AppliedToTxnAddList); }
  /// A new applied transaction, with its TxnID when one is given.
  ComPtr<IAppliedToTxnAdd> Apply(std::u16string_view txn_id = {}) {
    auto applied = Appended(AppliedList().Get());
    // Without an identifier the element stays as appended, which lets a case build a transaction
    // that lacks its TxnID.
    if (applied && !txn_id.empty()) {
      EXPECT_EQ(Get(applied.Get(), &IAppliedToTxnAdd::get_TxnID)->SetValue(Bstr(txn_id)), S_OK);
    }
    return applied;
  }
};

// Makes its own object instead of using the fixture, whose SetUp would already have filled in the
// customer.
TEST(ReceivePaymentAdd, NothingSetMissesTheCustomerAndThePaymentChoiceInThatOrder) {
  auto add = Make<CReceivePaymentAdd, IReceivePaymentAdd>(true, &kV11);
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "CustomerRef: required field is missing\r\nORApplyPayment: required field is missing\r\n");
}

// Two separate rules meet in this table. Verification and writing go by which alternatives hold
// data, while the reported kind goes by which one was made last. The cases that mix IsAutoApply
// with a list left empty show the two apart.
TEST_F(PaymentFixture, ThePaymentChoiceTakesOneAlternativeAndReportsTheOneMadeLast) {
  // A marker for the one case in which the choice was never fetched and so has no kind to compare.
  const ENORApplyPayment kNotFetched = static_cast<ENORApplyPayment>(-2);
  // Each case builds on a payment that already has its customer. The written text is compared only
  // for the cases that verify, so the failing ones leave it empty.
  const struct Case {
    const char* name;
    std::function<void(PaymentFixture&)> build;
    std::string text;  // what verification reports; empty when the payment verifies
    ENORApplyPayment ortype;
    std::string written;  // what the choice writes, when the payment verifies
  } cases[] = {
      {"never fetched", [](PaymentFixture&) {}, "ORApplyPayment: required field is missing\r\n", kNotFetched, ""},
      {"fetched and left empty", [](PaymentFixture& f) { f.Choice(); },
       "ORApplyPayment:\r\nRequired object is empty\r\nEnd of ORApplyPayment\r\n", orapNA, ""},
      {"applied automatically", [](PaymentFixture& f) { f.AutoApply(VARIANT_TRUE); }, "", orapIsAutoApply,
       "<IsAutoApply>1</IsAutoApply>\r\n"},
      {"not applied automatically is a value too", [](PaymentFixture& f) { f.AutoApply(VARIANT_FALSE); }, "",
       orapIsAutoApply, "<IsAutoApply>0</IsAutoApply>\r\n"},
      {"automatically, then the list fetched and left empty",
       [](PaymentFixture& f) {
         f.AutoApply(VARIANT_TRUE);
         // The empty list holds no data, so the payment still verifies and writes IsAutoApply. The
         // reported kind is nevertheless the list, because it was made after the flag.
         f.AppliedList();
       },
       "", orapAppliedToTxnAdd, "<IsAutoApply>1</IsAutoApply>\r\n"},
      {"the list fetched, then automatically",
       [](PaymentFixture& f) {
         f.AppliedList();
         // The same two steps the other way round: the text written is identical, but now the flag
         // was made last and gives the kind.
         f.AutoApply(VARIANT_TRUE);
       },
       "", orapIsAutoApply, "<IsAutoApply>1</IsAutoApply>\r\n"},
      {"one applied transaction", [](PaymentFixture& f) { f.Apply(u"2A-1041843684"); }, "", orapAppliedToTxnAdd,
       "<AppliedToTxnAdd>\r\n<TxnID>2A-1041843684</TxnID>\r\n</AppliedToTxnAdd>\r\n"},
      {"automatically and one applied transaction",
       [](PaymentFixture& f) {
         f.AutoApply(VARIANT_TRUE);
         // Now both alternatives hold data, which is refused. Compare the case above, where a list
         // merely fetched was let through.
         f.Apply(u"2A-1041843684");
       },
       "ORApplyPayment:\r\nOR object has multiple values\r\nEnd of ORApplyPayment\r\n", orapAppliedToTxnAdd, ""},
      {"an applied transaction without its TxnID",
       [](PaymentFixture& f) {
         f.Apply(u"2A-1041843684");
         // The second transaction has an amount and no TxnID, so it is not empty but incomplete.
         // The report names element(1), as the first one, at index 0, is in order.
         ASSERT_EQ(Get(f.Apply().Get(), &IAppliedToTxnAdd::get_PaymentAmount)->SetValue(20), S_OK);
       },
       "ORApplyPayment:\r\nAppliedToTxnAddList:\r\nelement(1) - TxnID: required field is missing\r\n"
       "End of AppliedToTxnAddList\r\nEnd of ORApplyPayment\r\n",
       orapAppliedToTxnAdd, ""},
      {"a credit without its amount",
       [](PaymentFixture& f) {
         auto credits = Get(f.Apply(u"2A-1041843684").Get(), &IAppliedToTxnAdd::get_SetCreditList);
         auto credit = Appended(credits.Get());
         // Only the credit's identifier is set, so the missing AppliedAmount is reported two lists
         // deep, each with its own index and its own closing line.
         ASSERT_EQ(Get(credit.Get(), &ISetCredit::get_CreditTxnID)->SetValue(Bstr(u"3B-1041843684")), S_OK);
       },
       "ORApplyPayment:\r\nAppliedToTxnAddList:\r\nelement(0) - SetCreditList:\r\n"
       "element(0) - AppliedAmount: required field is missing\r\nEnd of SetCreditList\r\n"
       "End of AppliedToTxnAddList\r\nEnd of ORApplyPayment\r\n",
       orapAppliedToTxnAdd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's object has been used by the previous case, and a choice once made would carry
    // over, so each case gets a new payment.
    add = Make<CReceivePaymentAdd, IReceivePaymentAdd>(true, &kV11);
    // GoogleTest calls SetUp once per test, before the loop. The replaced payment has no customer
    // yet, so it is called again by hand.
    SetUp();
    c.build(*this);
    // Must come before the call to Choice() below, which would create the choice and spoil the
    // never fetched case.
    const Verdict v = VerifyOf(add.Get());
    EXPECT_EQ(v.ok, c.text.empty());
    EXPECT_EQ(v.text, c.text);
    // Leaves before Choice() is called, as that would create the very object this case says is
    // absent.
    if (c.ortype == kNotFetched) continue;
    auto choice = Choice();
    EXPECT_EQ(OrTypeOf<ENORApplyPayment>(choice.Get()), c.ortype);
    if (v.ok) {
      EXPECT_EQ(Written(choice.Get()), c.written);
    }
  }
}

// The references are limited and the payment's own texts are not. A Memo of 5000 characters is
// accepted here, while a purchase order refuses one of 4096. The paired rows fix the boundaries at
// 209 for the customer's name and 31 for the payment method's.
TEST(ReceivePaymentAdd, LimitsBindWhatTheClientSets) {
  ExpectLimits(MakerOf<CReceivePaymentAdd, IReceivePaymentAdd>(&kV11),
               {
                   {"CustomerRef/FullName", Chars(1), Chars(209), S_OK},
                   {"CustomerRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                   {"ARAccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   {"PaymentMethodRef/FullName", Chars(1), Chars(31), S_OK},
                   {"PaymentMethodRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                   {"DepositToAccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   // The payment's own texts have no limit.
                   {"RefNumber", Chars(1), Chars(300), S_OK},
                   {"CreditCardNumber", Chars(1), Chars(300), S_OK},
                   {"Memo", Chars(1), Chars(5000), S_OK},
               });
}

// ---- the two requests in a document ---------------------------------------------------------------------

TEST(ReceivePaymentRequests, AreWrittenLineForLineInDocumentOrder) {
  // The whole text of both requests is compared below, so each setter here has to reappear at its
  // proper place. Verification comes first, since the sample is meant to be one that a client
  // could send.
  auto set = NewSet(1, 1);
  ComPtr<IReceivePaymentAdd> add;
  ASSERT_EQ(set->AppendReceivePaymentAddRq(add.GetAddressOf()), S_OK);
  // Set out of document order: the document follows the table, not the calls.
  SetText(Get(add.Get(), &IReceivePaymentAdd::get_Memo).Get(), u"Caf\u00e9 & patio");
  SetRef(Get(add.Get(), &IReceivePaymentAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  ASSERT_EQ(Get(add.Get(), &IReceivePaymentAdd::get_TotalAmount)->SetValue(120), S_OK);
  ASSERT_EQ(Get(add.Get(), &IReceivePaymentAdd::get_TxnDate)->SetValue(37633.0), S_OK);  // 2003-01-12
  SetRef(Get(add.Get(), &IReceivePaymentAdd::get_PaymentMethodRef).Get(), u"Check");
  // The list is one alternative of the payment choice, and fetching it settles the choice;
  // IsAutoApply stays unset.
  auto applied = Get(Get(add.Get(), &IReceivePaymentAdd::get_ORApplyPayment).Get(), &IORApplyPayment::get_AppliedToTxnAddList);
  auto first = Appended(applied.Get());
  // The discount is filled in first but written last in its transaction, its amount ahead of its
  // account.
  SetRef(Get(first.Get(), &IAppliedToTxnAdd::get_DiscountAccountRef).Get(), u"Discounts Given");
  ASSERT_EQ(Get(first.Get(), &IAppliedToTxnAdd::get_DiscountAmount)->SetValue(1.5), S_OK);
  auto credits = Get(first.Get(), &IAppliedToTxnAdd::get_SetCreditList);
  auto credit = Appended(credits.Get());
  // Within a credit the amount is set before the identifier, and the text still has CreditTxnID
  // first.
  ASSERT_EQ(Get(credit.Get(), &ISetCredit::get_AppliedAmount)->SetValue(4), S_OK);
  ASSERT_EQ(Get(credit.Get(), &ISetCredit::get_CreditTxnID)->SetValue(Bstr(u"3B-1041843684")), S_OK);
  // The variable is reused for a second credit. The first one stays alive in the list and is
  // written ahead of it.
  credit = Appended(credits.Get());
  ASSERT_EQ(Get(credit.Get(), &ISetCredit::get_CreditTxnID)->SetValue(Bstr(u"3C-1041843684")), S_OK);
  // This credit has a line identifier and the first has none, so the text covers a SetCredit both
  // with and without its optional TxnLineID.
  ASSERT_EQ(Get(credit.Get(), &ISetCredit::get_TxnLineID)->SetValue(Bstr(u"3D-1")), S_OK);
  ASSERT_EQ(Get(credit.Get(), &ISetCredit::get_AppliedAmount)->SetValue(2), S_OK);
  // The line details are added after the credits and come out before them.
  auto detail = Appended(Get(first.Get(), &IAppliedToTxnAdd::get_TxnLineDetailList).Get());
  ASSERT_EQ(Get(detail.Get(), &ITxnLineDetail::get_TxnLineID)->SetValue(Bstr(u"2B-1")), S_OK);
  ASSERT_EQ(Get(detail.Get(), &ITxnLineDetail::get_Amount)->SetValue(60), S_OK);
  ASSERT_EQ(Get(first.Get(), &IAppliedToTxnAdd::get_PaymentAmount)->SetValue(100), S_OK);
  ASSERT_EQ(Get(first.Get(), &IAppliedToTxnAdd::get_TxnID)->SetValue(Bstr(u"2A-1041843684")), S_OK);
  // A second transaction with nothing but its two plain values shows that unused lists and
  // references leave no empty elements behind.
  auto second = Appended(applied.Get());
  ASSERT_EQ(Get(second.Get(), &IAppliedToTxnAdd::get_TxnID)->SetValue(Bstr(u"2F-1041843684")), S_OK);
  ASSERT_EQ(Get(second.Get(), &IAppliedToTxnAdd::get_PaymentAmount)->SetValue(20), S_OK);

  ComPtr<IReceivePaymentQuery> query;
  ASSERT_EQ(set->AppendReceivePaymentQueryRq(query.GetAddressOf()), S_OK);
  // VARIANT_TRUE is -1 in memory, yet it is written as 1.
  ASSERT_EQ(Get(query.Get(), &IReceivePaymentQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  // The query choice and the filter are objects for the client only: in the text MaxReturned and
  // EntityFilter stand directly inside the request.
  auto filter = Get(Get(query.Get(), &IReceivePaymentQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_TxnFilter);
  auto names = Get(Get(Get(filter.Get(), &ITxnFilter::get_EntityFilter).Get(), &IEntityFilter::get_OREntityFilter).Get(),
                   &IOREntityFilter::get_FullNameList);
  ASSERT_EQ(names->Add(Bstr(u"Abercrombie, Kristy")), S_OK);
  // Set after the names but written before the EntityFilter element that holds them.
  ASSERT_EQ(Get(filter.Get(), &ITxnFilter::get_MaxReturned)->SetValue(10), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // The text also shows the escaping: the accented letter becomes the numeric reference &#233; and
  // the ampersand becomes &amp;. Each applied transaction repeats its element directly in the
  // payment, with no element for the list around them.
  EXPECT_EQ(RequestLines(set.Get()),
            "<ReceivePaymentAddRq requestID = \"0\">\r\n"
            "<ReceivePaymentAdd>\r\n"
            "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
            "<TxnDate>2003-01-12</TxnDate>\r\n"
            "<TotalAmount>120.00</TotalAmount>\r\n"
            "<PaymentMethodRef>\r\n<FullName>Check</FullName>\r\n</PaymentMethodRef>\r\n"
            "<Memo>Caf&#233; &amp; patio</Memo>\r\n"
            "<AppliedToTxnAdd>\r\n"
            "<TxnID>2A-1041843684</TxnID>\r\n"
            "<PaymentAmount>100.00</PaymentAmount>\r\n"
            "<TxnLineDetail>\r\n<TxnLineID>2B-1</TxnLineID>\r\n<Amount>60.00</Amount>\r\n</TxnLineDetail>\r\n"
            "<SetCredit>\r\n<CreditTxnID>3B-1041843684</CreditTxnID>\r\n<AppliedAmount>4.00</AppliedAmount>\r\n</SetCredit>\r\n"
            "<SetCredit>\r\n<CreditTxnID>3C-1041843684</CreditTxnID>\r\n<TxnLineID>3D-1</TxnLineID>\r\n"
            "<AppliedAmount>2.00</AppliedAmount>\r\n</SetCredit>\r\n"
            "<DiscountAmount>1.50</DiscountAmount>\r\n"
            "<DiscountAccountRef>\r\n<FullName>Discounts Given</FullName>\r\n</DiscountAccountRef>\r\n"
            "</AppliedToTxnAdd>\r\n"
            "<AppliedToTxnAdd>\r\n<TxnID>2F-1041843684</TxnID>\r\n<PaymentAmount>20.00</PaymentAmount>\r\n</AppliedToTxnAdd>\r\n"
            "</ReceivePaymentAdd>\r\n"
            "</ReceivePaymentAddRq>\r\n"
            "<ReceivePaymentQueryRq requestID = \"1\">\r\n"
            "<MaxReturned>10</MaxReturned>\r\n"
            "<EntityFilter>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</EntityFilter>\r\n"
            "<IncludeLineItems>1</IncludeLineItems>\r\n"
            "</ReceivePaymentQueryRq>\r\n");
}

// ---- responses --------------------------------------------------------------------------------------

const char kPaymentWithApplied[] =
    "<ReceivePaymentRet>\r\n"
    "<TxnID>5A-1041843700</TxnID>\r\n<TimeCreated>2003-01-12T09:15:00</TimeCreated>\r\n"
    "<TimeModified>2003-01-12T09:15:00</TimeModified>\r\n<EditSequence>1041843700</EditSequence>\r\n"
    "<TxnNumber>31</TxnNumber>\r\n"
    "<CustomerRef>\r\n<ListID>10000-1041843684</ListID>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
    "<ARAccountRef>\r\n<FullName>Accounts Receivable</FullName>\r\n</ARAccountRef>\r\n"
    "<TxnDate>2003-01-12</TxnDate>\r\n<RefNumber>a payment reference longer than eleven</RefNumber>\r\n"
    "<TotalAmount>120.00</TotalAmount>\r\n"
    "<PaymentMethodRef>\r\n<FullName>Check</FullName>\r\n</PaymentMethodRef>\r\n"
    "<DepositToAccountRef>\r\n<FullName>Undeposited Funds</FullName>\r\n</DepositToAccountRef>\r\n"
    "<UnusedPayment>0.00</UnusedPayment>\r\n<UnusedCredits>6.00</UnusedCredits>\r\n"
    "<AppliedToTxnRet>\r\n<TxnID>2A-1041843684</TxnID>\r\n<TxnType>Invoice</TxnType>\r\n<TxnDate>2003-01-06</TxnDate>\r\n"
    "<RefNumber>71</RefNumber>\r\n<BalanceRemaining>54.00</BalanceRemaining>\r\n<Amount>-100.00</Amount>\r\n"
    "<TxnLineDetail>\r\n<TxnLineID>2B-1</TxnLineID>\r\n<Amount>-60.00</Amount>\r\n</TxnLineDetail>\r\n"
    "<DiscountAmount>1.50</DiscountAmount>\r\n"
    "<DiscountAccountRef>\r\n<FullName>Discounts Given</FullName>\r\n</DiscountAccountRef>\r\n"
    "</AppliedToTxnRet>\r\n"
    "<AppliedToTxnRet>\r\n<TxnID>2F-1041843684</TxnID>\r\n<TxnType>Charge</TxnType>\r\n"
    "<RefNumber>a charge's reference number</RefNumber>\r\n<Amount>-20.00</Amount>\r\n</AppliedToTxnRet>\r\n"
    "</ReceivePaymentRet>\r\n";

// Nothing but an identifier: every child of the record is optional.
const char kBarePayment[] = "<ReceivePaymentRet>\r\n<TxnID>5B-1041843700</TxnID>\r\n</ReceivePaymentRet>\r\n";

// Two records are joined into one answer, one with nearly every child filled and one with only its
// identifier, so that present and absent children are read from the same list.
TEST(ReceivePaymentRet, AQueryAnswerHoldsRecordsWithTheirAppliedTransactions) {
  const Parsed p = ParseResponses(Answer("ReceivePaymentQueryRs", std::string(kPaymentWithApplied) + kBarePayment), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto payments = DetailAt<IReceivePaymentRetList>(p.set.Get(), 0);
  ASSERT_TRUE(payments);
  ASSERT_EQ(CountOf(payments.Get()), 2);
  EXPECT_EQ(TypeOfObject(payments.Get()).name, "ReceivePaymentRetList");
  auto payment = ElementAt(payments.Get(), 0);
  EXPECT_EQ(TextOf(Get(Get(payment.Get(), &IReceivePaymentRet::get_DepositToAccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Undeposited Funds");
  // The reader applies no length limit to the payment's reference number, and the full text must
  // come back unshortened.
  EXPECT_EQ(TextOf(Get(payment.Get(), &IReceivePaymentRet::get_RefNumber).Get()), "a payment reference longer than eleven");
  double unused = 0;
  ASSERT_EQ(Get(payment.Get(), &IReceivePaymentRet::get_UnusedCredits)->GetValue(&unused), S_OK);
  EXPECT_EQ(unused, 6.0);

  auto applied = Get(payment.Get(), &IReceivePaymentRet::get_AppliedToTxnRetList);
  // The two AppliedToTxnRet elements of the record are gathered into one list, in document order.
  ASSERT_EQ(CountOf(applied.Get()), 2);
  auto invoice = ElementAt(applied.Get(), 0);
  // Starts as ttCheck, which neither transaction has, so a getter that stored nothing would be
  // noticed.
  ENTxnType type = ttCheck;
  ASSERT_EQ(Get(invoice.Get(), &IAppliedToTxnRet::get_TxnType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, ttInvoice);
  double balance = 0;
  ASSERT_EQ(Get(invoice.Get(), &IAppliedToTxnRet::get_BalanceRemaining)->GetValue(&balance), S_OK);
  EXPECT_EQ(balance, 54.0);
  EXPECT_EQ(CountOf(Get(invoice.Get(), &IAppliedToTxnRet::get_TxnLineDetailList).Get()), 1);
  EXPECT_EQ(TextOf(Get(Get(invoice.Get(), &IAppliedToTxnRet::get_DiscountAccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Discounts Given");
  auto charge = ElementAt(applied.Get(), 1);
  // Reuses the variable that now holds ttInvoice, so reading ttCharge shows that it was written
  // again.
  ASSERT_EQ(Get(charge.Get(), &IAppliedToTxnRet::get_TxnType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, ttCharge);
  // A text read is stored as it came, beyond the limit a client would be held to.
  EXPECT_EQ(TextOf(Get(charge.Get(), &IAppliedToTxnRet::get_RefNumber).Get()), "a charge's reference number");
  // The charge has no TxnDate element, while the invoice before it has one. The missing child
  // reads as null.
  EXPECT_FALSE(Get(charge.Get(), &IAppliedToTxnRet::get_TxnDate));
  // Lists of an answer make no elements.
  EXPECT_TRUE(AppendsNothing(applied.Get()));

  // A record without applied transactions has no list, and its other children read as absent.
  auto bare = ElementAt(payments.Get(), 1);
  // A getter on an answer does not create what is missing. On a request the same kind of call
  // would make an empty list, as AppliedList() in the fixture relies on.
  EXPECT_FALSE(Get(bare.Get(), &IReceivePaymentRet::get_AppliedToTxnRetList));
  EXPECT_FALSE(Get(bare.Get(), &IReceivePaymentRet::get_CustomerRef));
  EXPECT_FALSE(Get(bare.Get(), &IReceivePaymentRet::get_TimeCreated));
}

// Uses the same record as the query test, but in the answer to an addition, where the detail is
// the payment itself without a list around it.
TEST(ReceivePaymentRet, AnAdditionsAnswerHoldsOneRecord) {
  const Parsed p = ParseResponses(Answer("ReceivePaymentAddRs", kPaymentWithApplied), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto payment = DetailAt<IReceivePaymentRet>(p.set.Get(), 0);
  ASSERT_TRUE(payment);
  EXPECT_EQ(TypeOfObject(payment.Get()).value, otReceivePaymentRet);
  EXPECT_EQ(CountOf(Get(payment.Get(), &IReceivePaymentRet::get_AppliedToTxnRetList).Get()), 2);
}

// IsAutoApply and SetCredit are valid in a payment being added but not in a record that comes
// back. One stray element is enough to fail the parse.
TEST(ReceivePaymentRet, ARequestsElementInsideARecordFailsTheWholeParse) {
  // The first case is a simple element, whose error includes its value "1". The second is an
  // aggregate, and its error names the direct parent, AppliedToTxnRet, and not the record around
  // it.
  const struct {
    std::string record;
    std::string error;
  } cases[] = {
      {"<ReceivePaymentRet>\r\n<IsAutoApply>1</IsAutoApply>\r\n</ReceivePaymentRet>\r\n",
       UnexpectedElement("ReceivePaymentRet", "IsAutoApply", "1")},
      {"<ReceivePaymentRet>\r\n<AppliedToTxnRet>\r\n<SetCredit>\r\n<CreditTxnID>3B</CreditTxnID>\r\n</SetCredit>\r\n"
       "</AppliedToTxnRet>\r\n</ReceivePaymentRet>\r\n",
       UnexpectedAggregate("AppliedToTxnRet", "SetCredit")},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFailureOf("ReceivePaymentQueryRs", c.record), ParseError(c.error));
}

}  // namespace
