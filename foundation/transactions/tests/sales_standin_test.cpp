// Received payments, credit memos, sales receipts and estimates through the session manager to
// the request-processor stand-in and back: added in one message set, found again in another.
#include <gtest/gtest.h>

#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Adds nothing to StandInSession; it gives the tests below a suite name of their own.
class SalesStandIn : public StandInSession {};

// The four additions are appended as payment, memo, receipt, estimate, and their answers are read
// at positions 0 to 3. Changing the order of the appends means changing the positions passed to
// DetailAt as well.
TEST_F(SalesStandIn, EachKindIsAddedAndFoundAgain) {
  auto set = NewQuerySet(1, 1);
  ComPtr<IReceivePaymentAdd> payment;
  ASSERT_EQ(set->AppendReceivePaymentAddRq(payment.GetAddressOf()), S_OK);
  SetRef(Get(payment.Get(), &IReceivePaymentAdd::get_CustomerRef).Get(), u"Bob's Diner:Patio & Deck");
  ASSERT_EQ(Get(payment.Get(), &IReceivePaymentAdd::get_TotalAmount)->SetValue(240), S_OK);
  // Asking the ORApplyPayment choice for its list of transactions is what selects that way of
  // applying the payment; the appended element then names one invoice and the amount paid on it.
  auto applied = Appended(Get(Get(payment.Get(), &IReceivePaymentAdd::get_ORApplyPayment).Get(),
                              &IORApplyPayment::get_AppliedToTxnAddList)
                              .Get());
  // Invoice 1002 of the demo company.
  ASSERT_EQ(Get(applied.Get(), &IAppliedToTxnAdd::get_TxnID)->SetValue(Bstr(u"5-1045216800")), S_OK);
  // Equal to the payment's total, so the whole 240 goes to this one invoice.
  ASSERT_EQ(Get(applied.Get(), &IAppliedToTxnAdd::get_PaymentAmount)->SetValue(240), S_OK);

  ComPtr<ICreditMemoAdd> memo;
  ASSERT_EQ(set->AppendCreditMemoAddRq(memo.GetAddressOf()), S_OK);
  SetRef(Get(memo.Get(), &ICreditMemoAdd::get_CustomerRef).Get(), u"Adams:Kitchen");
  // Set so that the memo can be recognised by this number when the second message set brings it
  // back.
  SetText(Get(memo.Get(), &ICreditMemoAdd::get_RefNumber).Get(), u"CM-9");
  auto memo_line = Get(Appended(Get(memo.Get(), &ICreditMemoAdd::get_ORCreditMemoLineAddList).Get()).Get(),
                       &IORCreditMemoLineAdd::get_CreditMemoLineAdd);
  SetRef(Get(memo_line.Get(), &ICreditMemoLineAdd::get_ItemRef).Get(), u"Mulch");
  ASSERT_EQ(Get(memo_line.Get(), &ICreditMemoLineAdd::get_Amount)->SetValue(15), S_OK);

  // No customer is set on purpose: the answer is checked below for having none either.
  ComPtr<ISalesReceiptAdd> receipt;
  ASSERT_EQ(set->AppendSalesReceiptAddRq(receipt.GetAddressOf()), S_OK);
  SetText(Get(receipt.Get(), &ISalesReceiptAdd::get_CheckNumber).Get(), u"2088");
  auto receipt_line = Get(Appended(Get(receipt.Get(), &ISalesReceiptAdd::get_ORSalesReceiptLineAddList).Get()).Get(),
                          &IORSalesReceiptLineAdd::get_SalesReceiptLineAdd);
  SetRef(Get(receipt_line.Get(), &ISalesReceiptLineAdd::get_ItemRef).Get(), u"Rose Bush");
  ASSERT_EQ(Get(Get(receipt_line.Get(), &ISalesReceiptLineAdd::get_ORRate).Get(), &IORRate::get_Rate)->SetValue(18.5), S_OK);

  ComPtr<IEstimateAdd> estimate;
  ASSERT_EQ(set->AppendEstimateAddRq(estimate.GetAddressOf()), S_OK);
  SetRef(Get(estimate.Get(), &IEstimateAdd::get_CustomerRef).Get(), u"Smith & Sons:Hedges");
  auto estimate_line = Get(Appended(Get(estimate.Get(), &IEstimateAdd::get_OREstimateLineAddList).Get()).Get(),
                           &IOREstimateLineAdd::get_EstimateLineAdd);
  SetRef(Get(estimate_line.Get(), &IEstimateLineAdd::get_ItemRef).Get(), u"Design");
  // ORMarkupRate is a choice, and the percentage is the alternative taken here. The last check of
  // this test expects the same alternative after the round trip; the value 10 itself is not
  // compared.
  ASSERT_EQ(Get(Get(estimate_line.Get(), &IEstimateLineAdd::get_ORMarkupRate).Get(), &IORMarkupRate::get_MarkupRatePercent)
                ->SetValue(10),
            S_OK);

  auto added = Send(set.Get());
  ASSERT_TRUE(added);
  // Starts at a value other than the expected 0, so the first status check passes only if DetailAt
  // has written to it.
  LONG status = -1;
  // An addition's answer is the record itself, so the detail is asked for as IReceivePaymentRet
  // and not as a list.
  auto payment_ret = DetailAt<IReceivePaymentRet>(added.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(payment_ret);
  auto applied_ret = ElementAt(Get(payment_ret.Get(), &IReceivePaymentRet::get_AppliedToTxnRetList).Get(), 0);
  ASSERT_TRUE(applied_ret);
  EXPECT_EQ(TextOf(Get(applied_ret.Get(), &IAppliedToTxnRet::get_RefNumber).Get()), "1002");
  // Starts as a different type from the expected one, so the comparison with ttInvoice cannot pass
  // on the initial value.
  ENTxnType type = ttCheck;
  ASSERT_EQ(Get(applied_ret.Get(), &IAppliedToTxnRet::get_TxnType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, ttInvoice);
  auto memo_ret = DetailAt<ICreditMemoRet>(added.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(memo_ret);
  auto receipt_ret = DetailAt<ISalesReceiptRet>(added.Get(), 2, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(receipt_ret);
  EXPECT_FALSE(Get(receipt_ret.Get(), &ISalesReceiptRet::get_CustomerRef));
  auto estimate_ret = DetailAt<IEstimateRet>(added.Get(), 3, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(estimate_ret);

  // A new message set, whose answers are counted from 0 again. It depends on the first one having
  // been answered, because the queries look for the identifiers returned there.
  auto queries = NewQuerySet(1, 1);
  // One helper serves the four queries because they share the IORTxnQuery choice; asking it for
  // TxnIDList selects the search by identifier. ASSERT_EQ needs a function returning void, and on
  // failure it leaves this lambda and not the test.
  const auto by_id = [](IORTxnQuery* choice, const std::string& id) {
    ASSERT_EQ(Get(choice, &IORTxnQuery::get_TxnIDList)->Add(Bstr(kvtext::Utf8ToUtf16(id))), S_OK);
  };
  ComPtr<IReceivePaymentQuery> payments;
  ASSERT_EQ(queries->AppendReceivePaymentQueryRq(payments.GetAddressOf()), S_OK);
  by_id(Get(payments.Get(), &IReceivePaymentQuery::get_ORTxnQuery).Get(), IdOf(payment_ret.Get()));
  ComPtr<ICreditMemoQuery> memos;
  ASSERT_EQ(queries->AppendCreditMemoQueryRq(memos.GetAddressOf()), S_OK);
  by_id(Get(memos.Get(), &ICreditMemoQuery::get_ORTxnQuery).Get(), IdOf(memo_ret.Get()));
  // Lines are requested for the memo and, further down, for the estimate, the two records whose
  // line lists are inspected in the answer.
  ASSERT_EQ(Get(memos.Get(), &ICreditMemoQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<ISalesReceiptQuery> receipts;
  ASSERT_EQ(queries->AppendSalesReceiptQueryRq(receipts.GetAddressOf()), S_OK);
  by_id(Get(receipts.Get(), &ISalesReceiptQuery::get_ORTxnQuery).Get(), IdOf(receipt_ret.Get()));
  ComPtr<IEstimateQuery> estimates;
  ASSERT_EQ(queries->AppendEstimateQueryRq(estimates.GetAddressOf()), S_OK);
  by_id(Get(estimates.Get(), &IEstimateQuery::get_ORTxnQuery).Get(), IdOf(estimate_ret.Get()));
  ASSERT_EQ(Get(estimates.Get(), &IEstimateQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);

  auto found = Send(queries.Get());
  ASSERT_TRUE(found);
  // Query answers are lists, so each detail is now asked for as a RetList. A count of exactly 1
  // shows that the identifier picked out the new record and no other.
  auto payments_found = DetailAt<IReceivePaymentRetList>(found.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(CountOf(payments_found.Get()), 1);
  // The payment's applied transactions come back although its query set nothing but the
  // identifier.
  EXPECT_EQ(CountOf(Get(ElementAt(payments_found.Get(), 0).Get(), &IReceivePaymentRet::get_AppliedToTxnRetList).Get()), 1);
  auto memos_found = DetailAt<ICreditMemoRetList>(found.Get(), 1, &status);
  ASSERT_EQ(CountOf(memos_found.Get()), 1);
  auto memo_again = ElementAt(memos_found.Get(), 0);
  EXPECT_EQ(TextOf(Get(memo_again.Get(), &ICreditMemoRet::get_RefNumber).Get()), "CM-9");
  // The single line appended to the memo above.
  EXPECT_EQ(CountOf(Get(memo_again.Get(), &ICreditMemoRet::get_ORCreditMemoLineRetList).Get()), 1);
  auto receipts_found = DetailAt<ISalesReceiptRetList>(found.Get(), 2, &status);
  ASSERT_EQ(CountOf(receipts_found.Get()), 1);
  EXPECT_EQ(TextOf(Get(ElementAt(receipts_found.Get(), 0).Get(), &ISalesReceiptRet::get_CheckNumber).Get()), "2088");
  auto estimates_found = DetailAt<IEstimateRetList>(found.Get(), 3, &status);
  ASSERT_EQ(CountOf(estimates_found.Get()), 1);
  auto lines = Get(ElementAt(estimates_found.Get(), 0).Get(), &IEstimateRet::get_OREstimateLineRetList);
  ASSERT_EQ(CountOf(lines.Get()), 1);
  auto line = Get(ElementAt(lines.Get(), 0).Get(), &IOREstimateLineRet::get_EstimateLineRet);
  // The choice reads back as the percentage, so the kind of markup survived the addition, the
  // storing and the query.
  EXPECT_EQ(OrTypeOf<ENORMarkupRate>(Get(line.Get(), &IEstimateLineRet::get_ORMarkupRate).Get()), ormrMarkupRatePercent);
}

// Nothing is added here: the payment comes from the demo company's own data and is found by its
// reference number, the other way of searching that IORTxnQuery offers. The test depends on that
// data holding exactly one payment numbered 4411.
TEST_F(SalesStandIn, TheDemoPaymentNamesTheInvoiceItPaid) {
  auto set = NewQuerySet(1, 1);
  ComPtr<IReceivePaymentQuery> query;
  ASSERT_EQ(set->AppendReceivePaymentQueryRq(query.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(query.Get(), &IReceivePaymentQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_RefNumberList)
                ->Add(Bstr(u"4411")),
            S_OK);
  auto found = Send(set.Get());
  ASSERT_TRUE(found);
  auto payments = DetailAt<IReceivePaymentRetList>(found.Get(), 0);
  ASSERT_EQ(CountOf(payments.Get()), 1);
  auto applied = Get(ElementAt(payments.Get(), 0).Get(), &IReceivePaymentRet::get_AppliedToTxnRetList);
  // One applied transaction is expected, so element 0 is the invoice the payment went to.
  ASSERT_EQ(CountOf(applied.Get()), 1);
  Bstr invoice;
  ASSERT_EQ(Get(ElementAt(applied.Get(), 0).Get(), &IAppliedToTxnRet::get_TxnID)->GetValue(invoice.Out()), S_OK);
  // A different invoice from the one paid in the test above.
  EXPECT_EQ(invoice.Utf8(), "4-1044028800");
}

}  // namespace
