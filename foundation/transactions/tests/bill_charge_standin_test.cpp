// Bills and charges through the session manager and the request-processor stand-in: added,
// found again by a query, and the demo company's records read into typed objects.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

class BillAndChargeStandIn : public StandInSession {};

// Adds both records in one message set, then looks them up with a second set and compares what
// comes back with what was sent.
TEST_F(BillAndChargeStandIn, ABillAndAChargeAreAddedAndFoundAgain) {
  auto set = NewQuerySet(1, 0);
  ComPtr<IBillAdd> bill;
  ASSERT_EQ(set->AppendBillAddRq(bill.GetAddressOf()), S_OK);
  SetRef(Get(bill.Get(), &IBillAdd::get_VendorRef).Get(), u"Gr\u00fcnwald Nursery");
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_TxnDate)->SetValue(37956.0), S_OK);  // 2003-12-01
  SetText(Get(bill.Get(), &IBillAdd::get_RefNumber).Get(), u"GN-4502");
  // An item line of a bill is a choice, so Append returns the choice object, and asking it for
  // ItemLineAdd selects the plain line. Expense lines are no choice and are appended directly.
  ComPtr<IORItemLineAdd> choice;
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_ORItemLineAddList)->Append(choice.GetAddressOf()), S_OK);
  auto item = Get(choice.Get(), &IORItemLineAdd::get_ItemLineAdd);
  SetRef(Get(item.Get(), &IItemLineAdd::get_ItemRef).Get(), u"Mulch");
  ASSERT_EQ(Get(item.Get(), &IItemLineAdd::get_Amount)->SetValue(29), S_OK);
  ComPtr<IExpenseLineAdd> expense;
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_ExpenseLineAddList)->Append(expense.GetAddressOf()), S_OK);
  SetRef(Get(expense.Get(), &IExpenseLineAdd::get_AccountRef).Get(), u"Job Expenses");
  ASSERT_EQ(Get(expense.Get(), &IExpenseLineAdd::get_Amount)->SetValue(6), S_OK);

  // Appended second, so its answer is read at position 1 below.
  ComPtr<IChargeAdd> charge;
  ASSERT_EQ(set->AppendChargeAddRq(charge.GetAddressOf()), S_OK);
  SetRef(Get(charge.Get(), &IChargeAdd::get_CustomerRef).Get(), u"Adams:Kitchen");
  SetText(Get(charge.Get(), &IChargeAdd::get_ChargeNumber).Get(), u"C-300");
  auto payment = Get(charge.Get(), &IChargeAdd::get_PaymentReceivedAtTimeOfCharge);
  SetRef(Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_DepositToAccountRef).Get(), u"Checking");
  ASSERT_EQ(Get(payment.Get(), &IPaymentReceivedAtTimeOfCharge::get_CheckNumberList)->Add(Bstr(u"6001")), S_OK);
  ComPtr<IChargeLineAdd> line;
  ASSERT_EQ(Get(charge.Get(), &IChargeAdd::get_ChargeLineAddList)->Append(line.GetAddressOf()), S_OK);
  SetRef(Get(line.Get(), &IChargeLineAdd::get_ItemRef).Get(), u"Direct Labor");
  ASSERT_EQ(Get(line.Get(), &IChargeLineAdd::get_Quantity)->SetValue(2), S_OK);
  ASSERT_EQ(Get(line.Get(), &IChargeLineAdd::get_Rate)->SetValue(45), S_OK);

  auto added = Send(set.Get());
  ASSERT_TRUE(added);
  // Starts at -1 so that a status left unwritten cannot pass for the expected 0.
  LONG status = -1;
  auto bill_ret = DetailAt<IBillRet>(added.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(bill_ret);
  double due = 0;
  ASSERT_EQ(Get(bill_ret.Get(), &IBillRet::get_AmountDue)->GetValue(&due), S_OK);
  // The request states no total; the amount due is the sum of its two lines, 29 for the item and 6
  // for the expense.
  EXPECT_EQ(due, 35);
  auto charge_ret = DetailAt<IChargeRet>(added.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(charge_ret);
  // The TxnID is not part of the request; it first appears in the answer, and the query below
  // needs it to find this very bill.
  Bstr bill_id;
  ASSERT_EQ(Get(bill_ret.Get(), &IBillRet::get_TxnID)->GetValue(bill_id.Out()), S_OK);

  auto queries = NewQuerySet(1, 0);
  ComPtr<IBillQuery> bills;
  ASSERT_EQ(queries->AppendBillQueryRq(bills.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(bills.Get(), &IBillQuery::get_ORBillQuery).Get(), &IORBillQuery::get_TxnIDList)->Add(bill_id), S_OK);
  ASSERT_EQ(Get(bills.Get(), &IBillQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<IChargeQuery> charges;
  ASSERT_EQ(queries->AppendChargeQueryRq(charges.GetAddressOf()), S_OK);
  // The charge is looked up by reference number, using the value sent as ChargeNumber in the add,
  // while the bill above is looked up by its TxnID.
  ASSERT_EQ(Get(Get(charges.Get(), &IChargeQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_RefNumberList)
                ->Add(Bstr(u"C-300")),
            S_OK);
  // Both queries ask for line items, because the line counts and the charge's rate are read from
  // the results.
  ASSERT_EQ(Get(charges.Get(), &IChargeQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  auto found = Send(queries.Get());
  ASSERT_TRUE(found);

  auto bill_list = DetailAt<IBillRetList>(found.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(bill_list);
  ComPtr<IBillRet> again;
  ASSERT_EQ(bill_list->GetAt(0, again.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(again.Get(), &IBillRet::get_RefNumber).Get()), "GN-4502");
  Bstr vendor_id;
  ASSERT_EQ(Get(Get(again.Get(), &IBillRet::get_VendorRef).Get(), &IKVBaseRef::get_ListID)->GetValue(vendor_id.Out()),
            S_OK);
  // The add named the vendor by full name only. The ListID in the record shows that the name was
  // matched to a stored vendor.
  EXPECT_EQ(vendor_id.Utf8(), "4A0000-1041843673");
  LONG count = 0;
  ASSERT_EQ(Get(again.Get(), &IBillRet::get_ExpenseLineRetList)->Count(&count), S_OK);
  // One expense line and one item line were sent, and each kind comes back in a list of its own.
  EXPECT_EQ(count, 1);
  ASSERT_EQ(Get(again.Get(), &IBillRet::get_ORItemLineRetList)->Count(&count), S_OK);
  EXPECT_EQ(count, 1);

  auto charge_list = DetailAt<IChargeRetList>(found.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(charge_list);
  ComPtr<IChargeRet> charge_again;
  ASSERT_EQ(charge_list->GetAt(0, charge_again.GetAddressOf()), S_OK);
  // The check number went in as an entry of a list inside the payment aggregate, and it is read
  // back by the same path.
  auto checks = Get(Get(charge_again.Get(), &IChargeRet::get_PaymentReceivedAtTimeOfCharge).Get(),
                    &IPaymentReceivedAtTimeOfCharge::get_CheckNumberList);
  Bstr check;
  ASSERT_EQ(checks->GetAt(0, check.Out()), S_OK);
  EXPECT_EQ(check.Utf8(), "6001");
  ComPtr<IChargeLineRet> line_again;
  ASSERT_EQ(Get(charge_again.Get(), &IChargeRet::get_ChargeLineRetList)->GetAt(0, line_again.GetAddressOf()), S_OK);
  double rate = 0;
  ASSERT_EQ(Get(line_again.Get(), &IChargeLineRet::get_Rate)->GetValue(&rate), S_OK);
  EXPECT_EQ(rate, 45);
}

// The demo company's bills: one paid, with its payment line, and one with a group line whose
// item lines stand inside it.
TEST_F(BillAndChargeStandIn, TheDemoCompanysBillsAreReadByPaidStatus) {
  auto set = NewQuerySet(1, 0);
  // The order of this array fixes the answers' positions: paid bills at 0, unpaid ones at 1.
  for (const ENPaidStatus paid : {psPaidOnly, psNotPaidOnly}) {
    ComPtr<IBillQuery> query;
    ASSERT_EQ(set->AppendBillQueryRq(query.GetAddressOf()), S_OK);
    // Asking the query choice for BillFilter selects filtering in place of a lookup by ID. The
    // paid status and the vendor name are both set on this one filter, so they narrow the same
    // query.
    auto filter = Get(Get(query.Get(), &IBillQuery::get_ORBillQuery).Get(), &IORBillQuery::get_BillFilter);
    ASSERT_EQ(Get(filter.Get(), &IBillFilter::get_PaidStatus)->SetValue(paid), S_OK);
    auto vendors = Get(Get(filter.Get(), &IBillFilter::get_EntityFilter).Get(), &IEntityFilter::get_OREntityFilter);
    ASSERT_EQ(Get(vendors.Get(), &IOREntityFilter::get_FullNameList)->Add(Bstr(u"Gr\u00fcnwald Nursery")), S_OK);
    ASSERT_EQ(Get(query.Get(), &IBillQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  }
  auto found = Send(set.Get());
  ASSERT_TRUE(found);

  auto paid = DetailAt<IBillRetList>(found.Get(), 0);
  ASSERT_TRUE(paid);
  LONG count = 0;
  ASSERT_EQ(paid->Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  ComPtr<IBillRet> settled;
  ASSERT_EQ(paid->GetAt(0, settled.GetAddressOf()), S_OK);
  ComPtr<IPaymentLineRet> payment;
  ASSERT_EQ(Get(settled.Get(), &IBillRet::get_PaymentLineRetList)->GetAt(0, payment.GetAddressOf()), S_OK);
  // Starts with a type other than the expected one, so the check for ttCheck passes only if
  // GetValue writes the result.
  ENTxnType type = ttInvoice;
  ASSERT_EQ(Get(payment.Get(), &IPaymentLineRet::get_TxnType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, ttCheck);

  auto open = DetailAt<IBillRetList>(found.Get(), 1);
  ASSERT_TRUE(open);
  ComPtr<IBillRet> owed;
  // Takes the first unpaid bill, so the reference number and line checks below depend on the demo
  // data and on the order of the answer.
  ASSERT_EQ(open->GetAt(0, owed.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(owed.Get(), &IBillRet::get_RefNumber).Get()), "GN-4475");
  ComPtr<IORItemLineRet> group_choice;
  ASSERT_EQ(Get(owed.Get(), &IBillRet::get_ORItemLineRetList)->GetAt(0, group_choice.GetAddressOf()), S_OK);
  // On a returned line the type tells which alternative arrived. It is checked before the group is
  // read, since a plain item line would be held under the other alternative.
  EXPECT_EQ(OrTypeOf<ENORItemLineRet>(group_choice.Get()), orilrItemGroupLineRet);
  auto group = Get(group_choice.Get(), &IORItemLineRet::get_ItemGroupLineRet);
  // These are counted in the group's own list; in the bill's list the whole group is a single
  // entry.
  ASSERT_EQ(Get(group.Get(), &IItemGroupLineRet::get_ItemLineRetList)->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
}

}  // namespace
