// Journal entries: debit lines written before credit lines whatever the order of appending,
// both line lists required (never created against created but empty), no comparison of the
// totals, and records whose lines are read into the two lists by element name.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Both ways of testing use version 1.0. Objects made on their own take the address of this pair,
// while message sets and parsed answers are given 1, 0 directly, so a change here alone leaves the
// two out of step.
const VersionPair kV10{1, 0};

// One line of either side: an account by full name and an amount.
template <class Line>
void Fill(Line* line, std::u16string_view account, double amount) {
  // Line is the interface itself, so the one body serves debit and credit lines, whose getters
  // share these names.
  SetRef(Get(line, &Line::get_AccountRef).Get(), account);
  // ASSERT_EQ leaves only this helper when it fails. The calling test runs on with a line that has
  // no amount.
  ASSERT_EQ(Get(line, &Line::get_Amount)->SetValue(amount), S_OK);
}

// Builds the entry on its own, without a message set, so the expected texts have no request name
// around them. Googletest makes a new fixture for each test, so no lines carry over.
struct JournalEntryAddFixture : testing::Test {
  ComPtr<IJournalEntryAdd> add = Make<CJournalEntryAdd, IJournalEntryAdd>(true, &kV10);

  // 37680 is an OLE date, counted in days from 1899-12-30, and comes to 2003-02-28.
  void SetDate() { ASSERT_EQ(Get(add.Get(), &IJournalEntryAdd::get_TxnDate)->SetValue(37680.0), S_OK); }
  // Calling this is not neutral. The first call makes the list, which changes what verification
  // says about it, and later calls reach the same list, so a second append lands at index 1.
  ComPtr<IJournalDebitLineList> Debits() { return Get(add.Get(), &IJournalEntryAdd::get_JournalDebitLineList); }
  ComPtr<IJournalCreditLineList> Credits() { return Get(add.Get(), &IJournalEntryAdd::get_JournalCreditLineList); }
};

// Fills the entry in an order unlike the expected text on purpose. If the writer followed the
// order of the calls, the credit line would come out first and the class before the entity.
TEST(JournalEntryRequests, AreWrittenAtVersion10WithDebitsBeforeCredits) {
  auto set = NewSet(1, 0);
  ComPtr<IJournalEntryAdd> add;
  ASSERT_EQ(set->AppendJournalEntryAddRq(add.GetAddressOf()), S_OK);
  // Credits first, then the date and the debits: the document follows the table.
  auto credits = Get(add.Get(), &IJournalEntryAdd::get_JournalCreditLineList);
  // The first line goes to the credit list before the debit list has even been fetched, the case
  // most likely to upset a writer that depends on call order.
  auto credit = Appended(credits.Get());
  Fill(credit.Get(), u"Checking", 120);
  SetText(Get(credit.Get(), &IJournalCreditLine::get_Memo).Get(), u"Transfer");
  ASSERT_EQ(Get(add.Get(), &IJournalEntryAdd::get_TxnDate)->SetValue(37680.0), S_OK);
  SetText(Get(add.Get(), &IJournalEntryAdd::get_RefNumber).Get(), u"GJ-7");
  auto debits = Get(add.Get(), &IJournalEntryAdd::get_JournalDebitLineList);
  auto debit = Appended(debits.Get());
  Fill(debit.Get(), u"Savings", 100);
  // The class is set before the entity, yet EntityRef is expected ahead of ClassRef, so the fixed
  // order holds inside a line as well.
  SetRef(Get(debit.Get(), &IJournalDebitLine::get_ClassRef).Get(), u"Landscaping");
  SetRef(Get(debit.Get(), &IJournalDebitLine::get_EntityRef).Get(), u"Abercrombie, Kristy");
  // This line has only its two required fields, and the expected text shows no empty elements for
  // the others. The pointer returned by Appended lasts until the end of the statement, and the
  // line stays in the list after that.
  Fill(Appended(debits.Get()).Get(), u"Petty Cash", 20);
  ComPtr<IJournalEntryQuery> query;
  // A second request in the same set shows that the ids count up from 0 in order of appending: the
  // add gets 0 and the query 1.
  ASSERT_EQ(set->AppendJournalEntryQueryRq(query.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(query.Get(), &IJournalEntryQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_RefNumberList)
                ->Add(Bstr(u"GJ-7")),
            S_OK);
  // VARIANT_TRUE is -1 as a number, but the element is written as 1.
  ASSERT_EQ(Get(query.Get(), &IJournalEntryQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // Amounts get two decimals, so 100 becomes 100.00. The two debits keep their own order of
  // appending, Savings before Petty Cash.
  EXPECT_EQ(RequestLines(set.Get()),
            "<JournalEntryAddRq requestID = \"0\">\r\n<JournalEntryAdd>\r\n"
            "<TxnDate>2003-02-28</TxnDate>\r\n<RefNumber>GJ-7</RefNumber>\r\n"
            "<JournalDebitLine>\r\n<AccountRef>\r\n<FullName>Savings</FullName>\r\n</AccountRef>\r\n"
            "<Amount>100.00</Amount>\r\n"
            "<EntityRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</EntityRef>\r\n"
            "<ClassRef>\r\n<FullName>Landscaping</FullName>\r\n</ClassRef>\r\n</JournalDebitLine>\r\n"
            "<JournalDebitLine>\r\n<AccountRef>\r\n<FullName>Petty Cash</FullName>\r\n</AccountRef>\r\n"
            "<Amount>20.00</Amount>\r\n</JournalDebitLine>\r\n"
            "<JournalCreditLine>\r\n<AccountRef>\r\n<FullName>Checking</FullName>\r\n</AccountRef>\r\n"
            "<Amount>120.00</Amount>\r\n<Memo>Transfer</Memo>\r\n</JournalCreditLine>\r\n"
            "</JournalEntryAdd>\r\n</JournalEntryAddRq>\r\n"
            "<JournalEntryQueryRq requestID = \"1\">\r\n<RefNumber>GJ-7</RefNumber>\r\n"
            "<IncludeLineItems>1</IncludeLineItems>\r\n</JournalEntryQueryRq>\r\n");
}

TEST_F(JournalEntryAddFixture, BothListsAreRequiredAndANeverCreatedListIsToldFromAnEmptyOne) {
  // Neither list getter has been called yet, so each list gets the one-line message used for a
  // missing member, next to the missing date.
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "TxnDate: required field is missing\r\nJournalDebitLineList: required list is empty\r\n"
            "JournalCreditLineList: required list is empty\r\n");
  SetDate();
  Fill(Appended(Debits().Get()).Get(), u"Savings", 100);
  EXPECT_EQ(VerifyOf(add.Get()).text, "JournalCreditLineList: required list is empty\r\n");
  // The returned pointer is dropped because only the making of the list matters. The message
  // changes from one line to a block with a header and an end, though the list holds no lines in
  // either case.
  Credits();  // fetched, never appended to
  EXPECT_EQ(VerifyOf(add.Get()).text, "JournalCreditLineList:\r\nList is empty \r\nEnd of JournalCreditLineList\r\n");
  // No arithmetic: a credit of another amount balances nothing and still verifies.
  Fill(Appended(Credits().Get()).Get(), u"Checking", 7);
  // The debit is 100 and the credit 7, so a check that compared totals would fail here.
  const Verdict v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;
}

// Indexes in the messages count from 0. The filled debit is element 0 and goes unmentioned, and
// the empty one after it is element(1).
TEST_F(JournalEntryAddFixture, AnEmptyLineMissesItsAccountAndAmountAtItsIndex) {
  SetDate();
  Fill(Appended(Debits().Get()).Get(), u"Savings", 100);
  // The pointer is kept so that this same line can be given its account later and verified again.
  auto empty = Appended(Debits().Get());
  Fill(Appended(Credits().Get()).Get(), u"Checking", 100);
  // The element prefix stands only before the first message of a line; the missing amount follows
  // without it. The filled credit list adds nothing, so the whole text concerns the debit.
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "JournalDebitLineList:\r\nelement(1) - AccountRef: required field is missing\r\n"
            "Amount: required field is missing\r\nEnd of JournalDebitLineList\r\n");
  // An account without an amount misses only the amount.
  SetRef(Get(empty.Get(), &IJournalDebitLine::get_AccountRef).Get(), u"Petty Cash");
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "JournalDebitLineList:\r\nelement(1) - Amount: required field is missing\r\nEnd of JournalDebitLineList\r\n");
}

TEST_F(JournalEntryAddFixture, TheEntrysMemoHasNoLimitButALinesHas) {
  const std::u16string long_memo(10000, u'm');
  SetText(Get(add.Get(), &IJournalEntryAdd::get_Memo).Get(), long_memo);
  EXPECT_EQ(TextOf(Get(add.Get(), &IJournalEntryAdd::get_Memo).Get()), std::string(10000, 'm'));
  // Reading the value back would not show a cut made while writing, so the written element is
  // searched for as well, with both tags around all 10000 characters.
  EXPECT_NE(Written(add.Get()).find("<Memo>" + std::string(10000, 'm') + "</Memo>"), std::string::npos);
  ExpectLimits(MakerOf<CJournalEntryAdd, IJournalEntryAdd>(&kV10),
               {
                   {"RefNumber", Chars(1), Chars(11), S_OK},
                   {"RefNumber", Chars(1), Chars(12), KV_E_TOO_LONG},
               });
  // Both kinds of line run through one table, so a limit changed for debits alone fails here. The
  // braced list compiles only while both makers have the same type.
  for (auto make : {MakerOf<CJournalDebitLine, IJournalDebitLine>(&kV10), MakerOf<CJournalCreditLine, IJournalCreditLine>(&kV10)}) {
    ExpectLimits(make, {
                           {"Memo", Chars(1), Chars(4095), S_OK},
                           {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
                           {"AccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                           {"EntityRef/FullName", Chars(1), Chars(209), S_OK},
                           {"EntityRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                           {"ClassRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                       });
  }
}

// ---- records --------------------------------------------------------------------------------------

std::string EntryRet(const std::string& lines) {
  // The fixed fields come first and the given lines last. An empty string therefore gives a valid
  // record without lines, and each record built here carries the same TxnID and RefNumber.
  return "<JournalEntryRet>\r\n<TxnID>9-1046419200</TxnID>\r\n<TimeCreated>2003-02-28T09:00:00</TimeCreated>\r\n"
         "<TimeModified>2003-02-28T09:00:00</TimeModified>\r\n<EditSequence>1046419200</EditSequence>\r\n"
         "<TxnNumber>9</TxnNumber>\r\n<TxnDate>2003-02-28</TxnDate>\r\n<RefNumber>GJ-7</RefNumber>\r\n" +
         lines + "</JournalEntryRet>\r\n";
}

// The record puts its only debit between two credits, so neither position nor neighbouring lines
// can decide the list. The credits must close up to indexes 0 and 1.
TEST(JournalEntryRet, LinesAreReadIntoTheirListsByElementName) {
  const std::string lines =
      "<JournalCreditLine>\r\n<AccountRef>\r\n<FullName>Checking</FullName>\r\n</AccountRef>\r\n"
      "<Amount>120.00</Amount>\r\n</JournalCreditLine>\r\n"
      "<JournalDebitLine>\r\n<AccountRef>\r\n<ListID>80000001-1041843730</ListID>\r\n</AccountRef>\r\n"
      "<Amount>100.00</Amount>\r\n<Memo>Rent</Memo>\r\n</JournalDebitLine>\r\n"
      "<JournalCreditLine>\r\n<AccountRef>\r\n<FullName>Savings</FullName>\r\n</AccountRef>\r\n"
      "<Amount>-20.00</Amount>\r\n<EntityRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</EntityRef>\r\n"
      "</JournalCreditLine>\r\n";
  const Parsed p = ParseResponses(Answer("JournalEntryAddRs", EntryRet(lines)), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // An add answer has a single record as its detail, unlike a query answer, whose detail is a
  // list.
  auto entry = DetailAt<IJournalEntryRet>(p.set.Get(), 0);
  ASSERT_TRUE(entry);
  auto debits = Get(entry.Get(), &IJournalEntryRet::get_JournalDebitLineList);
  auto credits = Get(entry.Get(), &IJournalEntryRet::get_JournalCreditLineList);
  ASSERT_EQ(CountOf(debits.Get()), 1);
  ASSERT_EQ(CountOf(credits.Get()), 2);
  // Lists that came from a response must not grow through Append, unlike the request lists of the
  // same interfaces.
  EXPECT_TRUE(AppendsNothing(debits.Get()));
  EXPECT_TRUE(AppendsNothing(credits.Get()));
  EXPECT_EQ(TextOf(Get(ElementAt(debits.Get(), 0).Get(), &IJournalDebitLine::get_Memo).Get()), "Rent");
  // Indexes count within the credit list, not within the record: Savings is the third line there
  // but index 1 here. Its negative amount must keep its sign and stay a credit.
  const struct {
    LONG index;
    const char* account;
    double amount;
  } expected[] = {{0, "Checking", 120}, {1, "Savings", -20}};
  for (const auto& e : expected) {
    auto line = ElementAt(credits.Get(), e.index);
    EXPECT_EQ(TextOf(Get(Get(line.Get(), &IJournalCreditLine::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
              e.account);
    double amount = 0;
    ASSERT_EQ(Get(line.Get(), &IJournalCreditLine::get_Amount)->GetValue(&amount), S_OK);
    // Exact comparison is fine because 120 and -20 are whole numbers that a double holds exactly.
    EXPECT_EQ(amount, e.amount);
  }
  EXPECT_TRUE(Get(ElementAt(credits.Get(), 1).Get(), &IJournalCreditLine::get_EntityRef));
  // In a record, a getter gives null for an element that was absent. On a request object, the same
  // kind of getter makes the member.
  EXPECT_FALSE(Get(ElementAt(credits.Get(), 0).Get(), &IJournalCreditLine::get_EntityRef));
}

TEST(JournalEntryRet, AQueryAnswerHoldsEveryRecordAndARecordWithoutLinesHasNoLists) {
  const Parsed p =
      ParseResponses(Answer("JournalEntryQueryRs", EntryRet("") + EntryRet("") + EntryRet("")), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // The detail of a query answer is asked for as a list of records.
  auto entries = DetailAt<IJournalEntryRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(entries.Get()), 3);
  auto entry = ElementAt(entries.Get(), 2);
  // Without line elements the getters give null, not a list with count 0, so callers must test the
  // pointer before counting.
  EXPECT_FALSE(Get(entry.Get(), &IJournalEntryRet::get_JournalDebitLineList));
  EXPECT_FALSE(Get(entry.Get(), &IJournalEntryRet::get_JournalCreditLineList));
  EXPECT_EQ(TextOf(Get(entry.Get(), &IJournalEntryRet::get_RefNumber).Get()), "GJ-7");
}

// The rest of the record is well formed, so one unknown element is enough to fail the parse. The
// error names the line, the element and its value 2.
TEST(JournalEntryRet, AnElementALineDoesNotHaveFailsTheWholeParse) {
  EXPECT_EQ(ParseFailureOf("JournalEntryAddRs",
                           EntryRet("<JournalDebitLine>\r\n<Quantity>2</Quantity>\r\n</JournalDebitLine>\r\n")),
            ParseError(UnexpectedElement("JournalDebitLine", "Quantity", "2")));
}

}  // namespace
