// Purchase lines, on a bill as their owner: the writing order of expense and item lines, the
// item-line choice, what the lines' verification finds, and response records whose lines go to
// separate lists (an item group's own lines to a plain list of its own).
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

// The fixture's bill and the lists made for the limit checks take this pair by address. Message
// sets and parsed answers are given 1, 0 separately, so the values must be kept equal by hand.
const VersionPair kV10{1, 0};

// A bill with its vendor and date, so that only the lines decide its verification.
struct BillLines : testing::Test {
  ComPtr<IBillAdd> bill = Make<CBillAdd, IBillAdd>(true, &kV10);

  // Runs before each test body on a newly made bill. A failed date assertion here keeps the body
  // from running, so no test goes on with a half-prepared bill.
  void SetUp() override {
    SetRef(Get(bill.Get(), &IBillAdd::get_VendorRef).Get(), u"Timberloft Lumber");
    ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_TxnDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  }
  // Uses EXPECT_EQ because ASSERT_EQ does not compile in a function that returns a value. The list
  // is fetched from the bill on each call but is the same one, so a second call appends at index
  // 1.
  ComPtr<IExpenseLineAdd> AppendExpense() {
    ComPtr<IExpenseLineAdd> line;
    EXPECT_EQ(Get(bill.Get(), &IBillAdd::get_ExpenseLineAddList)->Append(line.GetAddressOf()), S_OK);
    return line;
  }
  // Returns the choice with neither alternative made. Merely fetching one of them through the
  // choice changes the type it reports.
  ComPtr<IORItemLineAdd> AppendChoice() {
    ComPtr<IORItemLineAdd> choice;
    EXPECT_EQ(Get(bill.Get(), &IBillAdd::get_ORItemLineAddList)->Append(choice.GetAddressOf()), S_OK);
    return choice;
  }
  // Fetching the item line makes it the chosen alternative. The choice itself is not returned,
  // since the bill's list holds it, so a test that needs its type must use AppendChoice.
  ComPtr<IItemLineAdd> AppendItem(std::u16string_view item) {
    auto line = Get(AppendChoice().Get(), &IORItemLineAdd::get_ItemLineAdd);
    SetRef(Get(line.Get(), &IItemLineAdd::get_ItemRef).Get(), item);
    return line;
  }
  // What the bill writes after its vendor and date.
  std::string Lines() {
    // Must match exactly what SetUp enters, including its date, or each test that calls Lines
    // fails.
    const std::string head = "<BillAdd>\r\n<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n"
                             "<TxnDate>2003-01-10</TxnDate>\r\n";
    std::string text = Written(bill.Get());
    EXPECT_EQ(text.substr(0, head.size()), head);
    // substr throws when its start lies past the end of the string. If the bill wrote only 40
    // characters, fewer than the head has, the start becomes 40 and the result is empty, so the
    // mismatch above is reported as a plain failure.
    return text.substr(std::min(head.size(), text.size()));
  }
};

// Appends item, expense, group, item, expense. The two expenses must come out first, and then the
// item, group and item in their own order: sorting is between the two lists, not within them.
TEST_F(BillLines, ExpenseLinesAreWrittenBeforeItemLinesWhateverTheAppendOrder) {
  auto first = AppendItem(u"Lumber");
  ASSERT_EQ(Get(first.Get(), &IItemLineAdd::get_Quantity)->SetValue(4), S_OK);
  ASSERT_EQ(Get(first.Get(), &IItemLineAdd::get_Cost)->SetValue(12.5), S_OK);
  auto expense = AppendExpense();
  SetRef(Get(expense.Get(), &IExpenseLineAdd::get_AccountRef).Get(), u"Utilities");
  ASSERT_EQ(Get(expense.Get(), &IExpenseLineAdd::get_Amount)->SetValue(80), S_OK);
  // A group shares one list with the plain items, so it is expected between Lumber and Hardware,
  // not after all the items.
  auto group = Get(AppendChoice().Get(), &IORItemLineAdd::get_ItemGroupLineAdd);
  SetRef(Get(group.Get(), &IItemGroupLineAdd::get_ItemGroupRef).Get(), u"Patio Set");
  // Only the item reference is set, which is enough for the line to verify and be written.
  AppendItem(u"Hardware");
  auto second_expense = AppendExpense();
  // This expense has no account and no amount, so the check below also shows that neither is
  // required.
  SetText(Get(second_expense.Get(), &IExpenseLineAdd::get_Memo).Get(), u"Freight");
  SetRef(Get(second_expense.Get(), &IExpenseLineAdd::get_ClassRef).Get(), u"Remodel");

  // Googletest evaluates the streamed text only when the check fails, so the second verification
  // normally does not run.
  EXPECT_TRUE(VerifyOf(bill.Get()).ok) << VerifyOf(bill.Get()).text;
  EXPECT_EQ(Lines(),
            "<ExpenseLineAdd>\r\n<AccountRef>\r\n<FullName>Utilities</FullName>\r\n</AccountRef>\r\n"
            "<Amount>80.00</Amount>\r\n</ExpenseLineAdd>\r\n"
            "<ExpenseLineAdd>\r\n<Memo>Freight</Memo>\r\n<ClassRef>\r\n<FullName>Remodel</FullName>\r\n</ClassRef>\r\n"
            "</ExpenseLineAdd>\r\n"
            "<ItemLineAdd>\r\n<ItemRef>\r\n<FullName>Lumber</FullName>\r\n</ItemRef>\r\n<Quantity>4</Quantity>\r\n"
            "<Cost>12.50</Cost>\r\n</ItemLineAdd>\r\n"
            "<ItemGroupLineAdd>\r\n<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
            "</ItemGroupLineAdd>\r\n"
            "<ItemLineAdd>\r\n<ItemRef>\r\n<FullName>Hardware</FullName>\r\n</ItemRef>\r\n</ItemLineAdd>\r\n"
            "</BillAdd>\r\n");
}

TEST_F(BillLines, AnExpenseLineWithOnlyAMemoIsWholeAndAnEmptyOneIsNot) {
  SetText(Get(AppendExpense().Get(), &IExpenseLineAdd::get_Memo).Get(), u"Delivery");
  EXPECT_TRUE(VerifyOf(bill.Get()).ok);
  EXPECT_EQ(Lines(), "<ExpenseLineAdd>\r\n<Memo>Delivery</Memo>\r\n</ExpenseLineAdd>\r\n</BillAdd>\r\n");
  // The list now holds the memo line at index 0 and an untouched line at index 1, and only the
  // second is reported.
  AppendExpense();
  EXPECT_EQ(VerifyOf(bill.Get()).text,
            "ExpenseLineAddList:\r\nelement(1) - Required object is empty\r\nEnd of ExpenseLineAddList\r\n");
  // The empty line writes nothing.
  EXPECT_EQ(Lines(), "<ExpenseLineAdd>\r\n<Memo>Delivery</Memo>\r\n</ExpenseLineAdd>\r\n</BillAdd>\r\n");
}

TEST_F(BillLines, TheItemChoiceReportsTheAlternativeMadeLastAndAllowsOneWithData) {
  // Never touched: nothing written, an empty required object, no alternative.
  auto untouched = AppendChoice();
  // A new choice reports the NA value although it already stands in the list. The line after pins
  // that value to -1, since clients may compare with the number.
  EXPECT_EQ(OrTypeOf<ENORItemLineAdd>(untouched.Get()), orilaNA);
  EXPECT_EQ(orilaNA, -1);
  // An untouched choice counts as an empty line, so appending one and leaving it alone makes the
  // whole bill fail.
  EXPECT_EQ(VerifyOf(bill.Get()).text,
            "ORItemLineAddList:\r\nelement(0) - Required object is empty\r\nEnd of ORItemLineAddList\r\n");
  // Writing does not depend on a successful verification: the bill still writes itself and simply
  // leaves the empty choice out.
  EXPECT_EQ(Lines(), "</BillAdd>\r\n");

  // The group line made first, then the item line, which alone is filled.
  auto group = Get(untouched.Get(), &IORItemLineAdd::get_ItemGroupLineAdd);
  // Fetching the group line was enough to change the type, even though it holds no data.
  EXPECT_EQ(OrTypeOf<ENORItemLineAdd>(untouched.Get()), orilaItemGroupLineAdd);
  auto item = Get(untouched.Get(), &IORItemLineAdd::get_ItemLineAdd);
  // The type follows the latest alternative made, so it moves to the item line while the empty
  // group line still exists.
  EXPECT_EQ(OrTypeOf<ENORItemLineAdd>(untouched.Get()), orilaItemLineAdd);
  ASSERT_EQ(Get(item.Get(), &IItemLineAdd::get_Amount)->SetValue(15), S_OK);
  // Two alternatives exist, but only the item line holds data. Verification and writing go by
  // data, so the empty group line neither conflicts nor appears.
  EXPECT_TRUE(VerifyOf(bill.Get()).ok);
  EXPECT_EQ(Lines(), "<ItemLineAdd>\r\n<Amount>15.00</Amount>\r\n</ItemLineAdd>\r\n</BillAdd>\r\n");

  // Both with data.
  SetRef(Get(group.Get(), &IItemGroupLineAdd::get_ItemGroupRef).Get(), u"Patio Set");
  // Once the group line also holds data, the choice is ambiguous and fails at index 0. The last
  // reported type does not settle it.
  EXPECT_EQ(VerifyOf(bill.Get()).text,
            "ORItemLineAddList:\r\nelement(0) - OR object has multiple values\r\nEnd of ORItemLineAddList\r\n");
}

// A group line must never go out without its group: one that holds data fails while its
// reference was never made, and while the reference holds no value although one of its
// children was made.
TEST_F(BillLines, AGroupLineWithDataNeedsAReferenceThatHoldsAValue) {
  auto group = Get(AppendChoice().Get(), &IORItemLineAdd::get_ItemGroupLineAdd);
  // The quantity is what makes the line hold data. Without it the choice would count as empty and
  // give a different message, with no word on the reference.
  ASSERT_EQ(Get(group.Get(), &IItemGroupLineAdd::get_Quantity)->SetValue(2), S_OK);
  EXPECT_EQ(VerifyOf(bill.Get()).text,
            "ORItemLineAddList:\r\nelement(0) - ItemGroupLineAdd:\r\nItemGroupRef: required field is missing\r\n"
            "End of ItemGroupLineAdd\r\nEnd of ORItemLineAddList\r\n");

  // Fetching the reference makes it, so from here on the message can no longer be that the field
  // is missing.
  auto ref = Get(group.Get(), &IItemGroupLineAdd::get_ItemGroupRef);
  ASSERT_TRUE(Get(ref.Get(), &IKVBaseRef::get_ListID));  // fetched, never set
  const Verdict v = VerifyOf(bill.Get());
  EXPECT_FALSE(v.ok);
  // The reference now exists, so the fault is reported one level deeper, inside a block of its
  // own. A check for existence alone would have let this line pass.
  EXPECT_EQ(v.text,
            "ORItemLineAddList:\r\nelement(0) - ItemGroupLineAdd:\r\nItemGroupRef:\r\nRequired object is empty\r\n"
            "End of ItemGroupRef\r\nEnd of ItemGroupLineAdd\r\nEnd of ORItemLineAddList\r\n");

  // One child with a value completes the reference; no full name is needed beside the ListID.
  ASSERT_EQ(Get(ref.Get(), &IKVBaseRef::get_ListID)->SetValue(Bstr(u"80000005-1041843684")), S_OK);
  EXPECT_TRUE(VerifyOf(bill.Get()).ok);
}

// Repeats the case through a message set, which adds the request's name around the text. It fills
// a bill appended to that set and leaves the fixture's bill aside. A description and a fetched
// FullName replace the quantity and ListID used above.
TEST_F(BillLines, TheMessageSetRefusesAGroupLineWhoseReferenceHoldsNoValue) {
  auto set = NewSet(1, 0);
  ComPtr<IBillAdd> added;
  ASSERT_EQ(set->AppendBillAddRq(added.GetAddressOf()), S_OK);
  SetRef(Get(added.Get(), &IBillAdd::get_VendorRef).Get(), u"Timberloft Lumber");
  ASSERT_EQ(Get(added.Get(), &IBillAdd::get_TxnDate)->SetValue(37631.0), S_OK);
  ComPtr<IORItemLineAdd> choice;
  ASSERT_EQ(Get(added.Get(), &IBillAdd::get_ORItemLineAddList)->Append(choice.GetAddressOf()), S_OK);
  auto group = Get(choice.Get(), &IORItemLineAdd::get_ItemGroupLineAdd);
  SetText(Get(group.Get(), &IItemGroupLineAdd::get_Desc).Get(), u"Patio");
  // The result is dropped on purpose: the call is there to make the reference and its child
  // without giving either a value.
  Get(Get(group.Get(), &IItemGroupLineAdd::get_ItemGroupRef).Get(), &IKVBaseRef::get_FullName);
  const Verdict v = VerifySet(set.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text,
            "BillAdd\r\nORItemLineAddList:\r\nelement(0) - ItemGroupLineAdd:\r\nItemGroupRef:\r\n"
            "Required object is empty\r\nEnd of ItemGroupRef\r\nEnd of ItemGroupLineAdd\r\nEnd of ORItemLineAddList\r\n"
            "End of BillAdd\r\n");
}

TEST_F(BillLines, LimitsBindWhatTheClientSets) {
  // Gets its line by appending to a list, as a client would. The list is released when the lambda
  // returns, and the line lives on through the reference held by the returned pointer.
  auto make_expense = [] {
    auto list = Make<CExpenseLineAddList, IExpenseLineAddList>(true, &kV10);
    ComPtr<IExpenseLineAdd> line;
    EXPECT_EQ(list->Append(line.GetAddressOf()), S_OK);
    return ComPtr<IDispatch>(line.Get());
  };
  // Most limits are pinned from both sides: 4095 characters of memo pass and 4096 are refused. The
  // class name is tested only on the refused side.
  ExpectLimits(make_expense, {
                                 {"Memo", Chars(1), Chars(4095), S_OK},
                                 {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
                                 {"AccountRef/FullName", Chars(1), Chars(159), S_OK},
                                 {"AccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                                 {"CustomerRef/FullName", Chars(1), Chars(209), S_OK},
                                 {"CustomerRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                                 {"ClassRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                             });
  // Returns the choice, not one of its alternatives, so the paths in the table below start with
  // the alternative's name and one maker serves both.
  auto make_choice = [] {
    auto list = Make<CORItemLineAddList, IORItemLineAddList>(true, &kV10);
    ComPtr<IORItemLineAdd> choice;
    EXPECT_EQ(list->Append(choice.GetAddressOf()), S_OK);
    return ComPtr<IDispatch>(choice.Get());
  };
  // Limits belong to the place where a reference is used: a group's full name stops at 31
  // characters, while 159 are accepted for an expense account.
  ExpectLimits(make_choice, {
                                {"ItemLineAdd/Desc", Chars(1), Chars(4095), S_OK},
                                {"ItemLineAdd/Desc", Chars(1), Chars(4096), KV_E_TOO_LONG},
                                {"ItemLineAdd/ItemRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                                {"ItemLineAdd/CustomerRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                                {"ItemLineAdd/ClassRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                                {"ItemGroupLineAdd/ItemGroupRef/FullName", Chars(1), Chars(31), S_OK},
                                {"ItemGroupLineAdd/ItemGroupRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                                {"ItemGroupLineAdd/Desc", Chars(1), Chars(4096), KV_E_TOO_LONG},
                            });
}

// ---- responses --------------------------------------------------------------------------------------

const std::string kLongText(5000, 'm');

// Expense lines stand between item lines, and a payment line follows: the expense lines and
// the item lines come back in separate lists.
const std::string kBillRet =
    "<BillRet>\r\n"
    "<TxnID>7A-1041843684</TxnID>\r\n<TimeCreated>2003-01-06T10:01:24</TimeCreated>\r\n"
    "<TimeModified>2003-01-06T10:01:24</TimeModified>\r\n<EditSequence>1041843684</EditSequence>\r\n"
    "<TxnNumber>31</TxnNumber>\r\n"
    "<VendorRef>\r\n<ListID>40000-1041843684</ListID>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n"
    "<TxnDate>2003-01-06</TxnDate>\r\n<AmountDue>310.00</AmountDue>\r\n<RefNumber>B-17</RefNumber>\r\n"
    "<ItemGroupLineRet>\r\n<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
    "<Desc>" + kLongText + "</Desc>\r\n<TotalAmount>150.00</TotalAmount>\r\n"
    "<ItemLineRet>\r\n<TxnLineID>7B-1</TxnLineID>\r\n<ItemRef>\r\n<FullName>Table</FullName>\r\n</ItemRef>\r\n"
    "<Cost>100.00</Cost>\r\n</ItemLineRet>\r\n"
    "<ItemLineRet>\r\n<TxnLineID>7C-1</TxnLineID>\r\n<Amount>50.00</Amount>\r\n</ItemLineRet>\r\n"
    "</ItemGroupLineRet>\r\n"
    "<ExpenseLineRet>\r\n<TxnLineID>7D-1</TxnLineID>\r\n<AccountRef>\r\n<FullName>Utilities</FullName>\r\n</AccountRef>\r\n"
    "<Amount>60.00</Amount>\r\n<Memo>" + kLongText + "</Memo>\r\n</ExpenseLineRet>\r\n"
    "<ItemLineRet>\r\n<TxnLineID>7E-1</TxnLineID>\r\n<ItemRef>\r\n<FullName>Lumber</FullName>\r\n</ItemRef>\r\n"
    "<Quantity>4</Quantity>\r\n<Amount>100.00</Amount>\r\n</ItemLineRet>\r\n"
    "<OpenAmount>210.00</OpenAmount>\r\n"
    "<PaymentLineRet>\r\n<TxnID>9A-1041843684</TxnID>\r\n<TxnType>Check</TxnType>\r\n<TxnDate>2003-01-09</TxnDate>\r\n"
    "<RefNumber>" + kLongText + "</RefNumber>\r\n<TotalAmount>100.00</TotalAmount>\r\n"
    "<AppliedAmount>100.00</AppliedAmount>\r\n</PaymentLineRet>\r\n"
    "</BillRet>\r\n";

// Gives null when the parse fails, so callers must assert the pointer before using it. The parsed
// set goes away on return, and the record is kept by its own reference.
ComPtr<IBillRet> ReadBill(const std::string& record) {
  const Parsed p = ParseResponses(Answer("BillAddRs", record), 1, 0);
  EXPECT_EQ(p.hr, S_OK) << p.error;
  return p.hr == S_OK ? DetailAt<IBillRet>(p.set.Get(), 0) : ComPtr<IBillRet>();
}

TEST(PurchaseLinesRet, ExpenseAndItemLinesGoToSeparateListsAndAGroupKeepsItsOwnLines) {
  auto bill = ReadBill(kBillRet);
  ASSERT_TRUE(bill);
  LONG count = 0;
  auto expenses = Get(bill.Get(), &IBillRet::get_ExpenseLineRetList);
  ASSERT_EQ(expenses->Count(&count), S_OK);
  // The expense stands between a group and an item in the record, yet it must neither join their
  // list nor split it.
  EXPECT_EQ(count, 1);
  ComPtr<IExpenseLineRet> expense;
  ASSERT_EQ(expenses->GetAt(0, expense.GetAddressOf()), S_OK);
  // The memo has 5000 characters, more than the 4095 a request line accepts. Limits apply to what
  // a client sets, not to what an answer brings.
  EXPECT_EQ(TextOf(Get(expense.Get(), &IExpenseLineRet::get_Memo).Get()), kLongText);  // kept whole
  EXPECT_FALSE(Get(expense.Get(), &IExpenseLineRet::get_CustomerRef));

  auto items = Get(bill.Get(), &IBillRet::get_ORItemLineRetList);
  ASSERT_EQ(items->Count(&count), S_OK);
  // Two entries, not four: the group counts once, and the two lines inside it must not spill into
  // the bill's list.
  ASSERT_EQ(count, 2);
  ComPtr<IORItemLineRet> first, second;
  ASSERT_EQ(items->GetAt(0, first.GetAddressOf()), S_OK);
  ASSERT_EQ(items->GetAt(1, second.GetAddressOf()), S_OK);
  EXPECT_EQ(OrTypeOf<ENORItemLineRet>(first.Get()), orilrItemGroupLineRet);
  EXPECT_EQ(OrTypeOf<ENORItemLineRet>(second.Get()), orilrItemLineRet);
  // The alternative the record did not use reads as null, so check the type or the pointer before
  // going further.
  EXPECT_FALSE(Get(first.Get(), &IORItemLineRet::get_ItemLineRet));

  auto group = Get(first.Get(), &IORItemLineRet::get_ItemGroupLineRet);
  EXPECT_EQ(TextOf(Get(group.Get(), &IItemGroupLineRet::get_Desc).Get()), kLongText);
  auto inner = Get(group.Get(), &IItemGroupLineRet::get_ItemLineRetList);
  ASSERT_EQ(inner->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  // Lines inside a group cannot be groups themselves, so they come in a list of item lines with no
  // choice object in between.
  EXPECT_EQ(TypeOfObject(inner.Get()).name, "ItemLineRetList");
  ComPtr<IItemLineRet> table, unnamed;
  ASSERT_EQ(inner->GetAt(0, table.GetAddressOf()), S_OK);
  ASSERT_EQ(inner->GetAt(1, unnamed.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(Get(table.Get(), &IItemLineRet::get_ItemRef).Get(), &IKVBaseRef::get_FullName).Get()), "Table");
  // The second inner line had only an id and an amount, so its item reference is null and must not
  // be followed.
  EXPECT_FALSE(Get(unnamed.Get(), &IItemLineRet::get_ItemRef));
  ComPtr<IItemLineRet> beyond;
  // With a count of 2 the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(inner->GetAt(2, beyond.GetAddressOf()), KV_E_OUT_OF_RANGE);

  auto lumber = Get(second.Get(), &IORItemLineRet::get_ItemLineRet);
  double quantity = 0;
  ASSERT_EQ(Get(lumber.Get(), &IItemLineRet::get_Quantity)->GetValue(&quantity), S_OK);
  EXPECT_EQ(quantity, 4);
}

TEST(PurchaseLinesRet, PaymentLinesNameTheirTransactionAndKeepAnyReferenceNumber) {
  auto bill = ReadBill(kBillRet);
  ASSERT_TRUE(bill);
  auto payments = Get(bill.Get(), &IBillRet::get_PaymentLineRetList);
  ASSERT_TRUE(payments);
  LONG count = 0;
  ASSERT_EQ(payments->Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  ComPtr<IPaymentLineRet> payment;
  ASSERT_EQ(payments->GetAt(0, payment.GetAddressOf()), S_OK);
  // Starts with a different type, so the check for ttCheck passes only if GetValue really stored
  // something.
  ENTxnType type = ttInvoice;
  ASSERT_EQ(Get(payment.Get(), &IPaymentLineRet::get_TxnType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, ttCheck);
  EXPECT_EQ(TextOf(Get(payment.Get(), &IPaymentLineRet::get_RefNumber).Get()), kLongText);
  double applied = 0;
  ASSERT_EQ(Get(payment.Get(), &IPaymentLineRet::get_AppliedAmount)->GetValue(&applied), S_OK);
  EXPECT_EQ(applied, 100);
  // Read-only: the lists make nothing.
  IPaymentLineRet* none = payment.Get();
  // The pointer starts out non-null so that the null afterwards proves Append cleared it. The call
  // still returns S_OK, so a caller must look at the pointer, not the result code. The payment
  // keeps its own reference, and nothing is lost by the overwrite.
  EXPECT_EQ(payments->Append(&none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(PurchaseLinesRet, AnElementALineDoesNotDeclareFailsTheParse) {
  struct Case {
    const char* name;
    std::string record;
    std::string error;
  };
  // The error depends on what was found: an element with a value is reported with that value, here
  // 1.00, and one with children only by its own and its parent's name. The last case is refused by
  // the record itself, since a request's line name is unknown there.
  const Case cases[] = {
      {"a group line inside a group line",
       "<BillRet>\r\n<ItemGroupLineRet>\r\n<ItemGroupLineRet>\r\n<Desc>x</Desc>\r\n</ItemGroupLineRet>\r\n</ItemGroupLineRet>\r\n"
       "</BillRet>\r\n",
       UnexpectedAggregate("ItemGroupLineRet", "ItemGroupLineRet")},
      {"a cost in an expense line",
       "<BillRet>\r\n<ExpenseLineRet>\r\n<Cost>1.00</Cost>\r\n</ExpenseLineRet>\r\n</BillRet>\r\n",
       UnexpectedElement("ExpenseLineRet", "Cost", "1.00")},
      {"a request line in a record",
       "<BillRet>\r\n<ExpenseLineAdd>\r\n<Memo>x</Memo>\r\n</ExpenseLineAdd>\r\n</BillRet>\r\n",
       UnexpectedAggregate("BillRet", "ExpenseLineAdd")},
  };
  for (const Case& c : cases) {
    // Adds the case's name to failures inside the loop, which would otherwise all point to the
    // same lines.
    SCOPED_TRACE(c.name);
    const Parsed p = ParseResponses(Answer("BillAddRs", c.record), 1, 0);
    EXPECT_EQ(p.hr, KV_E_PARSE);
    EXPECT_EQ(p.error, ParseError(c.error));
  }
}

}  // namespace
