// Checks, purchase orders and journal entries through the session manager to the request-
// processor stand-in and back; then stored records deleted and voided, which the next query
// reflects.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "text/utf.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Each test builds a request set, sends it and reads the answers by position, where index 0
// belongs to the first request appended. It then sends a second set made of queries, whose answers
// show what the company holds after the first. The second send must therefore come after the
// first, and identifiers from the first answer feed into the later checks.
class PurchasesAndJournalStandIn : public StandInSession {};

// Three additions travel in one set, and the three queries that follow find them by different
// keys: the check by its identifier, the order and the journal entry by their reference numbers.
TEST_F(PurchasesAndJournalStandIn, ACheckAPurchaseOrderAndAJournalEntryAreAddedAndFoundAgain) {
  // The additions go out at 1.0 and the queries below at 1.1, so records added under one version
  // are read back under another.
  auto set = NewQuerySet(1, 0);
  ComPtr<ICheckAdd> check;
  ASSERT_EQ(set->AppendCheckAddRq(check.GetAddressOf()), S_OK);
  SetRef(Get(check.Get(), &ICheckAdd::get_AccountRef).Get(), u"Checking");
  SetRef(Get(check.Get(), &ICheckAdd::get_PayeeEntityRef).Get(), u"Old Quarry Supply");
  SetText(Get(check.Get(), &ICheckAdd::get_RefNumber).Get(), u"2042");
  ASSERT_EQ(Get(check.Get(), &ICheckAdd::get_TxnDate)->SetValue(37956.0), S_OK);  // 2003-12-01
  auto expense = Appended(Get(check.Get(), &ICheckAdd::get_ExpenseLineAddList).Get());
  SetRef(Get(expense.Get(), &IExpenseLineAdd::get_AccountRef).Get(), u"Job Expenses");
  // The check itself is given no amount. This line is its only one, so the 18.5 expected from the
  // answer further down has to come from here.
  ASSERT_EQ(Get(expense.Get(), &IExpenseLineAdd::get_Amount)->SetValue(18.5), S_OK);

  ComPtr<IPurchaseOrderAdd> order;
  ASSERT_EQ(set->AppendPurchaseOrderAddRq(order.GetAddressOf()), S_OK);
  SetText(Get(order.Get(), &IPurchaseOrderAdd::get_RefNumber).Get(), u"PO-5");
  // The appended element is the choice; fetching its item line picks that alternative, which the
  // query later reports as the line's kind.
  auto order_line = Get(Appended(Get(order.Get(), &IPurchaseOrderAdd::get_ORPurchaseOrderLineAddList).Get()).Get(),
                        &IORPurchaseOrderLineAdd::get_PurchaseOrderLineAdd);
  SetRef(Get(order_line.Get(), &IPurchaseOrderLineAdd::get_ItemRef).Get(), u"Mulch");
  ASSERT_EQ(Get(order_line.Get(), &IPurchaseOrderLineAdd::get_Quantity)->SetValue(3), S_OK);
  // The rate goes through the choice object, as the line has no rate setter of its own.
  ASSERT_EQ(Get(Get(order_line.Get(), &IPurchaseOrderLineAdd::get_ORRate).Get(), &IORRate::get_Rate)->SetValue(9.5),
            S_OK);

  ComPtr<IJournalEntryAdd> entry;
  ASSERT_EQ(set->AppendJournalEntryAddRq(entry.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(entry.Get(), &IJournalEntryAdd::get_TxnDate)->SetValue(37956.0), S_OK);
  SetText(Get(entry.Get(), &IJournalEntryAdd::get_RefNumber).Get(), u"GJ-3");
  // The entry needs both sides: 50 credited to Checking here and 50 debited to Petty Cash below,
  // so that it balances.
  auto credit = Appended(Get(entry.Get(), &IJournalEntryAdd::get_JournalCreditLineList).Get());
  SetRef(Get(credit.Get(), &IJournalCreditLine::get_AccountRef).Get(), u"Checking");
  ASSERT_EQ(Get(credit.Get(), &IJournalCreditLine::get_Amount)->SetValue(50), S_OK);
  auto debit = Appended(Get(entry.Get(), &IJournalEntryAdd::get_JournalDebitLineList).Get());
  SetRef(Get(debit.Get(), &IJournalDebitLine::get_AccountRef).Get(), u"Petty Cash");
  ASSERT_EQ(Get(debit.Get(), &IJournalDebitLine::get_Amount)->SetValue(50), S_OK);

  auto added = Send(set.Get());
  ASSERT_TRUE(added);
  // Starts at a value that is not success, so a status never filled in cannot pass for 0.
  LONG status = -1;
  // Index 0 is the check because it was appended first; the order follows at 1 and the journal
  // entry at 2. An addition's detail is the record itself.
  auto check_ret = DetailAt<ICheckRet>(added.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(check_ret);
  double amount = 0;
  ASSERT_EQ(Get(check_ret.Get(), &ICheckRet::get_Amount)->GetValue(&amount), S_OK);
  EXPECT_EQ(amount, 18.5);
  auto order_ret = DetailAt<IPurchaseOrderRet>(added.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(order_ret);
  // An absent child of an answer reads as a null pointer, not as an empty object.
  EXPECT_FALSE(Get(order_ret.Get(), &IPurchaseOrderRet::get_VendorRef)) << "no vendor given, none answered";
  auto entry_ret = DetailAt<IJournalEntryRet>(added.Get(), 2, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(entry_ret);
  EXPECT_EQ(CountOf(Get(entry_ret.Get(), &IJournalEntryRet::get_JournalDebitLineList).Get()), 1);
  EXPECT_EQ(CountOf(Get(entry_ret.Get(), &IJournalEntryRet::get_JournalCreditLineList).Get()), 1);

  auto queries = NewQuerySet(1, 1);
  ComPtr<ICheckQuery> checks;
  ASSERT_EQ(queries->AppendCheckQueryRq(checks.GetAddressOf()), S_OK);
  // Asks for the identifier that the addition has just returned. The helper gives it as UTF-8,
  // while the list takes a BSTR, hence the conversion to UTF-16.
  ASSERT_EQ(Get(Get(checks.Get(), &ICheckQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_TxnIDList)
                ->Add(Bstr(kvtext::Utf8ToUtf16(IdOf(check_ret.Get())))),
            S_OK);
  ComPtr<IPurchaseOrderQuery> orders;
  ASSERT_EQ(queries->AppendPurchaseOrderQueryRq(orders.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(orders.Get(), &IPurchaseOrderQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_RefNumberList)
                ->Add(Bstr(u"PO-5")),
            S_OK);
  // Asks for the lines explicitly, since the checks on the answer count them and read their kind.
  ASSERT_EQ(Get(orders.Get(), &IPurchaseOrderQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<IJournalEntryQuery> entries;
  ASSERT_EQ(queries->AppendJournalEntryQueryRq(entries.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(entries.Get(), &IJournalEntryQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_RefNumberList)
                ->Add(Bstr(u"GJ-3")),
            S_OK);

  auto found = Send(queries.Get());
  ASSERT_TRUE(found);
  // The detail of a query is a list, unlike that of the additions above, even if one record
  // matches.
  auto checks_found = DetailAt<ICheckRetList>(found.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  // A fatal check, because the next line takes element 0.
  ASSERT_EQ(CountOf(checks_found.Get()), 1);
  EXPECT_EQ(TextOf(Get(ElementAt(checks_found.Get(), 0).Get(), &ICheckRet::get_RefNumber).Get()), "2042");
  auto orders_found = DetailAt<IPurchaseOrderRetList>(found.Get(), 1, &status);
  ASSERT_EQ(CountOf(orders_found.Get()), 1);
  auto lines = Get(ElementAt(orders_found.Get(), 0).Get(), &IPurchaseOrderRet::get_ORPurchaseOrderLineRetList);
  ASSERT_EQ(CountOf(lines.Get()), 1);
  // The line comes back as an item line, the alternative chosen when the order was built.
  EXPECT_EQ(OrTypeOf<ENORPurchaseOrderLineRet>(ElementAt(lines.Get(), 0).Get()), orpolrPurchaseOrderLineRet);
  auto entries_found = DetailAt<IJournalEntryRetList>(found.Get(), 2, &status);
  ASSERT_EQ(CountOf(entries_found.Get()), 1);
  // Comparing identifiers shows that this is the entry added above and not another one that
  // carries the same reference number.
  EXPECT_EQ(IdOf(ElementAt(entries_found.Get(), 0).Get()), IdOf(entry_ret.Get()));
}

// Sends a void, two transaction deletions and a list deletion in one set. The last deletion must
// fail without disturbing the other three, and a fresh query then shows the outcome.
TEST_F(PurchasesAndJournalStandIn, DeletionsAndAVoidAreAnsweredAndTheNextQueryShowsThem) {
  // Invoices 1001 and 1002 of the demo company, and one of its vendors.
  auto set = NewQuerySet(1, 1);
  ComPtr<ITxnVoid> txn_void;
  ASSERT_EQ(set->AppendTxnVoidRq(txn_void.GetAddressOf()), S_OK);
  // Every one of these requests names its target by a kind and an identifier. Voids, transaction
  // deletions and list deletions each have their own enumeration for the kind.
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnVoidType)->SetValue(tvtInvoice), S_OK);
  ASSERT_EQ(Get(txn_void.Get(), &ITxnVoid::get_TxnID)->SetValue(Bstr(u"4-1044028800")), S_OK);
  ComPtr<ITxnDel> del;
  ASSERT_EQ(set->AppendTxnDelRq(del.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(del.Get(), &ITxnDel::get_TxnDelType)->SetValue(tdtInvoice), S_OK);
  ASSERT_EQ(Get(del.Get(), &ITxnDel::get_TxnID)->SetValue(Bstr(u"5-1045216800")), S_OK);
  ComPtr<IListDel> list_del;
  ASSERT_EQ(set->AppendListDelRq(list_del.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(list_del.Get(), &IListDel::get_ListDelType)->SetValue(ldtVendor), S_OK);
  ASSERT_EQ(Get(list_del.Get(), &IListDel::get_ListID)->SetValue(Bstr(u"4D0000-1041843676")), S_OK);
  // An identifier the company does not hold: an error, and nothing else changes.
  ComPtr<ITxnDel> unknown;
  ASSERT_EQ(set->AppendTxnDelRq(unknown.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(unknown.Get(), &ITxnDel::get_TxnDelType)->SetValue(tdtCheck), S_OK);
  ASSERT_EQ(Get(unknown.Get(), &ITxnDel::get_TxnID)->SetValue(Bstr(u"6-1046706300")), S_OK);

  // The send as a whole succeeds although one request in it is refused; the refusal shows only in
  // that request's status.
  auto answered = Send(set.Get());
  ASSERT_TRUE(answered);
  LONG status = -1;
  auto voided = DetailAt<ITxnVoidRet>(answered.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(voided);
  // The request gave only a kind and an identifier, so the number 1001 was looked up in the stored
  // invoice.
  EXPECT_EQ(TextOf(Get(voided.Get(), &ITxnVoidRet::get_RefNumber).Get()), "1001");
  auto deleted = DetailAt<ITxnDelRet>(answered.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(TextOf(Get(deleted.Get(), &ITxnDelRet::get_RefNumber).Get()), "1002");
  auto list_deleted = DetailAt<IListDelRet>(answered.Get(), 2, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(list_deleted);
  // Likewise the vendor's name comes from the stored record, as the request held just its ListID.
  EXPECT_EQ(TextOf(Get(list_deleted.Get(), &IListDelRet::get_FullName).Get()), "Old Quarry Supply");
  // The refused deletion has a status of 3120 and no detail object, so the pointer must be null.
  EXPECT_FALSE(DetailAt<ITxnDelRet>(answered.Get(), 3, &status));
  EXPECT_EQ(status, 3120);

  auto queries = NewQuerySet(1, 1);
  ComPtr<IInvoiceQuery> invoices;
  ASSERT_EQ(queries->AppendInvoiceQueryRq(invoices.GetAddressOf()), S_OK);
  // Line items are requested because the effect of the void is checked on a line's amount.
  ASSERT_EQ(Get(invoices.Get(), &IInvoiceQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<IVendorQuery> vendors;
  ASSERT_EQ(queries->AppendVendorQueryRq(vendors.GetAddressOf()), S_OK);
  auto found = Send(queries.Get());
  ASSERT_TRUE(found);
  auto remaining = DetailAt<IInvoiceRetList>(found.Get(), 0);
  // The void keeps its invoice in the company while the deletion removes the other one, which
  // leaves two. The count is checked fatally because elements 0 and 1 are read next.
  ASSERT_EQ(CountOf(remaining.Get()), 2) << "1001, voided, and A-17; 1002 is gone";
  auto void_invoice = ElementAt(remaining.Get(), 0);
  EXPECT_EQ(TextOf(Get(void_invoice.Get(), &IInvoiceRet::get_RefNumber).Get()), "1001");
  auto void_lines = Get(void_invoice.Get(), &IInvoiceRet::get_ORInvoiceLineRetList);
  // Voiding has not removed the lines: both are still there, and the first now has an amount of
  // zero.
  ASSERT_EQ(CountOf(void_lines.Get()), 2);
  // Starts at -1 because the expected amount is 0; a getter that stored nothing would otherwise
  // seem to pass.
  double amount = -1;
  ASSERT_EQ(Get(Get(ElementAt(void_lines.Get(), 0).Get(), &IORInvoiceLineRet::get_InvoiceLineRet).Get(),
                &IInvoiceLineRet::get_Amount)
                ->GetValue(&amount),
            S_OK);
  EXPECT_EQ(amount, 0.0);
  EXPECT_EQ(TextOf(Get(ElementAt(remaining.Get(), 1).Get(), &IInvoiceRet::get_RefNumber).Get()), "A-17");
  auto vendors_left = DetailAt<IVendorRetList>(found.Get(), 1);
  ASSERT_EQ(CountOf(vendors_left.Get()), 3);
  // The count alone would not show which vendor went, so each of the three left is compared by
  // name.
  for (LONG i = 0; i < 3; ++i)
    EXPECT_NE(TextOf(Get(ElementAt(vendors_left.Get(), i).Get(), &IVendorRet::get_Name).Get()), "Old Quarry Supply");
}

}  // namespace
