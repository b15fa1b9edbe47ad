// Account records: the requests as a message set writes and verifies them, the account query's
// own choice and filter (account types included), the record and its list as a response
// document fills them, and the stand-in answering account queries from its company file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "lists_testing.h"
#include "text/utf.h"

// The message set and the response reader live in the server library, the stand-in's test
// support in its own; a test program without them still runs the object-level tests below.
#include "msgset.h"
#include "responses.h"
#include "com/activation.h"
#include "kvxmlrp_testing/standin.h"
#include "session_manager.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Version 1.1, for the tests that make their objects directly. The tests that go through a message
// set state their version to NewSet or NewQuerySet instead.
const VersionPair kV11{1, 1};

// The two ways to have no number stay apart: a missing value or a failing call gives "<failed>",
// while a value without a maximum reports an empty string. A test comparing with "" therefore
// cannot pass on a null value by accident.
std::string MaxLengthOf(IKVStringType* value) {
  Bstr max;
  if (!value || FAILED(value->GetMaxLength(max.Out()))) return "<failed>";
  return max.Utf8();
}

// ---- limits and the choice, on the objects themselves ---------------------------------------------

TEST(AccountObjects, LimitsOfTheRequestChildren) {
  // True makes the object as part of a request, where reaching a child through its getter creates
  // it. The checks below rely on that: no child is set up before its value is taken.
  auto add = Make<CAccountAdd, IAccountAdd>(true, &kV11);
  // Pointers to members let one loop walk getters that share a signature, each paired with the
  // longest text its value accepts.
  struct Case {
    HRESULT (IAccountAdd::*getter)(IKVStringType**);
    std::size_t limit;
  };
  for (const Case& c : {Case{&IAccountAdd::get_Name, 31}, Case{&IAccountAdd::get_AccountNumber, 7},
                        Case{&IAccountAdd::get_BankNumber, 25}, Case{&IAccountAdd::get_Desc, 29}}) {
    auto value = Get(add.Get(), c.getter);
    EXPECT_EQ(value->SetValue(Bstr(std::u16string(c.limit, u'\u00e9'))), S_OK) << c.limit;
    // One character more must fail. Together the two lines fix the limit from both sides, so a
    // limit moved by one in either direction breaks the test.
    EXPECT_EQ(value->SetValue(Bstr(std::u16string(c.limit + 1, u'a'))), KV_E_TOO_LONG) << c.limit;
  }
  // The parent is named by a reference without a maximum.
  auto parent = Get(Get(add.Get(), &IAccountAdd::get_ParentRef).Get(), &IKVBaseRef::get_FullName);
  // 1000 characters are far beyond the limits tried above, so a limit borrowed from the account's
  // own Name, 31, would show here.
  EXPECT_EQ(parent->SetValue(Bstr(std::u16string(1000, u'p'))), S_OK);
  // The cast is needed because 16 has no enumerator. The value itself checks the range when it is
  // set, before any verification of the request.
  EXPECT_EQ(Get(add.Get(), &IAccountAdd::get_AccountType)->SetValue(static_cast<ENAccountType>(16)), KV_E_ENUM_RANGE);

  auto mod = Make<CAccountMod, IAccountMod>(true, &kV11);
  // These texts are each one past the limit: 17 characters for the edit sequence and 30 for the
  // description, which has the same maximum of 29 as in the addition.
  EXPECT_EQ(Get(mod.Get(), &IAccountMod::get_EditSequence)->SetValue(Bstr(std::u16string(17, u'1'))), KV_E_TOO_LONG);
  EXPECT_EQ(Get(mod.Get(), &IAccountMod::get_Desc)->SetValue(Bstr(std::u16string(30, u'd'))), KV_E_TOO_LONG);
}

// The check goes by name, as a late-bound client would call. A typed test could not be written for
// this, since a getter missing from the interface would not compile.
TEST(AccountObjects, TheModificationHasNoAccountTypeNorOpeningBalance) {
  auto mod = Make<CAccountMod, IAccountMod>(true, &kV11);
  for (const char16_t* name : {u"AccountType", u"OpenBalance", u"OpenBalanceDate"}) {
    // A new Late for each name, so that hr belongs to this lookup and not to the one before.
    Late late{mod.Get()};
    late.Id(name);
    EXPECT_EQ(late.hr, DISP_E_UNKNOWNNAME) << Bstr(name).Utf8();
  }
  Late late{mod.Get()};
  // The counterpart to the refusals above: a name the modification does have is found and gives an
  // object, so the failures are not those of a lookup that finds nothing.
  EXPECT_TRUE(late.Object(u"DetailAccountType"));
}

// The choice tracks what was created, not what was filled. Verification and writing go by data
// instead, which is why the same query can name an alternative here and still write nothing.
TEST(AccountObjects, TheChoiceNamesTheAlternativeMadeLast) {
  auto query = Make<CAccountQuery, IAccountQuery>(true, &kV11);
  auto choice = Get(query.Get(), &IAccountQuery::get_ORAccountListQuery);
  // Starts at a value other than the expected one, so a call that returns S_OK without storing a
  // result is caught.
  ENORAccountListQuery which = oralqListID;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, oralqNA);
  // The result is dropped on purpose. Calling the getter is what makes the list, and making it is
  // what moves the choice from oralqNA to oralqFullName.
  Get(choice.Get(), &IORAccountListQuery::get_FullNameList);
  choice->get_ortype(&which);
  EXPECT_EQ(which, oralqFullName);
  auto filter = Get(choice.Get(), &IORAccountListQuery::get_AccountListFilter);
  choice->get_ortype(&which);
  EXPECT_EQ(which, oralqAccountListFilter);
  // Neither holds data yet: nothing is written and the query is valid.
  EXPECT_EQ(Written(query.Get()), "");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);

  auto max = Get(filter.Get(), &IAccountListFilter::get_MaxReturned);
  // The largest accepted count has eight digits, and the next number, 100000000, is refused when
  // it is set.
  EXPECT_EQ(max->SetValue(99999999), S_OK);
  EXPECT_EQ(max->SetValue(100000000), KV_E_OUT_OF_RANGE);
  auto types = Get(filter.Get(), &IAccountListFilter::get_AccountTypeList);
  // The list checks each type as it is added, on both sides of the range: 16 and -1 are refused,
  // and the list keeps what it held before.
  EXPECT_EQ(types->Add(atNonPosting), S_OK);
  EXPECT_EQ(types->Add(static_cast<ENAccountType>(16)), KV_E_ENUM_RANGE);
  EXPECT_EQ(types->Add(static_cast<ENAccountType>(-1)), KV_E_ENUM_RANGE);
  LONG count = 0;
  ASSERT_EQ(types->Count(&count), S_OK);
  EXPECT_EQ(count, 1) << "a refused type is not added";
}

// Reading and setting follow different rules on the same value. The parser's text goes in
// unchecked, so a long name in a response is not lost, while a client's SetValue is held to the
// limit. The order matters: the carried values are read before the sets below replace them.
TEST(AccountObjects, RecordLimitsAreWhatTheValuesReport) {
  auto record = Make<CAccountRet, IAccountRet>(false, &kV11);
  // The reader is the record's side towards the parser. Feeding it elements by hand fills the
  // record without a response document around it.
  SAXParseable* reader = Reader(record.Get());
  const std::string long_name(200, 'n');
  Element(reader, "FullName", long_name);
  Element(reader, "Sublevel", "7");
  // A nested element is answered with the reader of the child, and the elements inside it go to
  // that reader. Sending the parent's FullName to the outer reader would overwrite the account's
  // own.
  SAXParseable* parent = reader->HandleAggregate(Tag("ParentRef"));
  ASSERT_NE(parent, nullptr);
  Element(parent, "FullName", "Job Expenses");

  // Read as the response carried them, without the limits ...
  auto full_name = Get(record.Get(), &IAccountRet::get_FullName);
  EXPECT_EQ(TextOf(full_name.Get()), long_name);
  LONG sublevel = 0;
  auto level = Get(record.Get(), &IAccountRet::get_Sublevel);
  ASSERT_EQ(level->GetValue(&sublevel), S_OK);
  // 7 is kept although the same value refuses 5 from a client further down: the bound of 4 acts on
  // SetValue and not on what was read.
  EXPECT_EQ(sublevel, 7);
  // ... which act when the client sets them.
  EXPECT_EQ(MaxLengthOf(full_name.Get()), "159");
  EXPECT_EQ(full_name->SetValue(Bstr(std::u16string(160, u'f'))), KV_E_TOO_LONG);
  // The refused 5 and the accepted 4 place the upper bound between them.
  EXPECT_EQ(level->SetValue(5), KV_E_OUT_OF_RANGE);
  EXPECT_EQ(level->SetValue(4), S_OK);
  EXPECT_FALSE(Get(record.Get(), &IAccountRet::get_LastCheckNumber)) << "not carried: not there";

  auto parent_ref = Get(record.Get(), &IAccountRet::get_ParentRef);
  ASSERT_TRUE(parent_ref);
  // Asked twice because a getter that created the missing child would return null at most once. In
  // a record the getters must report absence, unlike in a request, where they make the child.
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(Get(parent_ref.Get(), &IKVBaseRef::get_ListID)) << "only the name was carried";
  auto parent_name = Get(parent_ref.Get(), &IKVBaseRef::get_FullName);
  // Empty means no maximum. A failure would read "<failed>", so this also shows that the call
  // succeeded.
  EXPECT_EQ(MaxLengthOf(parent_name.Get()), "");
  EXPECT_EQ(parent_name->SetValue(Bstr(std::u16string(500, u'p'))), S_OK);
}

// ---- requests as the message set writes them --------------------------------------------------------

const std::string kHead11 = DocumentHead(1);

// The test framework makes a new fixture object for each test, so each starts with an empty set
// and its first request gets requestID 0, which the expected texts below contain.
struct AccountMessageSet : testing::Test {
  // The qualification is required: inside the struct the plain name finds this member, which takes
  // no argument and hides the free function.
  std::string Document() { return kvfc1_lists_test::Document(set.Get()); }
  // The lines of the one request of the set.
  std::string Request() { return RequestLines(set.Get()); }
  Verdict Verify() { return VerifySet(set.Get()); }
  // Version 1.1 matches the head in kHead11, and roeStop is what appears as onError =
  // "stopOnError" in the written document. Changing one of them here means changing the expected
  // text too.
  ComPtr<IMsgSetRequest> set = NewSet(1, 1, roeStop);
};

TEST_F(AccountMessageSet, AdditionIsWrittenInTableOrderAndNeedsItsType) {
  ComPtr<IAccountAdd> add;
  // The returned request is live: it stays part of the set, so what is set through it later shows
  // in the next Verify and Document without appending it again.
  ASSERT_EQ(set->AppendAccountAddRq(add.GetAddressOf()), S_OK);
  // Set out of order: the document follows the table.
  ASSERT_EQ(Get(add.Get(), &IAccountAdd::get_OpenBalanceDate)->SetValue(37622.0), S_OK);  // 2003-01-01
  // Amounts are written with two decimals, so 100.5 becomes 100.50.
  ASSERT_EQ(Get(add.Get(), &IAccountAdd::get_OpenBalance)->SetValue(100.5), S_OK);
  // The ampersand tests escaping: it must come out as &amp; in the document while the value holds
  // the plain character.
  SetText(Get(add.Get(), &IAccountAdd::get_Desc).Get(), u"Plants & trees");
  SetText(Get(add.Get(), &IAccountAdd::get_AccountNumber).Get(), u"6010");
  SetText(Get(Get(add.Get(), &IAccountAdd::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Job Expenses");
  SetText(Get(add.Get(), &IAccountAdd::get_Name).Get(), u"P\u00e9pini\u00e8re");

  // Everything but the account type is set, so the verdict must hold exactly one complaint. Its
  // text is framed by the name of the aggregate in which the field is missing.
  Verdict v = Verify();
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "AccountAdd\r\nAccountType: required field is missing\r\nEnd of AccountAdd\r\n");

  // Filling the gap and verifying the same set again must succeed, which shows that a failed
  // verdict leaves nothing behind in the request.
  ASSERT_EQ(Get(add.Get(), &IAccountAdd::get_AccountType)->SetValue(atExpense), S_OK);
  v = Verify();
  EXPECT_TRUE(v.ok) << v.text;
  // The whole document is compared, head and line ends included, so a change in order, spacing or
  // escaping fails here. The other tests compare the request's lines alone.
  EXPECT_EQ(Document(), kHead11 +
                            "<KVXML>\r\n"
                            "<KVXMLMsgsRq onError = \"stopOnError\">\r\n"
                            "<AccountAddRq requestID = \"0\">\r\n"
                            "<AccountAdd>\r\n"
                            "<Name>P&#233;pini&#232;re</Name>\r\n"
                            "<ParentRef>\r\n<FullName>Job Expenses</FullName>\r\n</ParentRef>\r\n"
                            "<AccountType>Expense</AccountType>\r\n"
                            "<AccountNumber>6010</AccountNumber>\r\n"
                            "<Desc>Plants &amp; trees</Desc>\r\n"
                            "<OpenBalance>100.50</OpenBalance>\r\n"
                            "<OpenBalanceDate>2003-01-01</OpenBalanceDate>\r\n"
                            "</AccountAdd>\r\n"
                            "</AccountAddRq>\r\n"
                            "</KVXMLMsgsRq>\r\n"
                            "</KVXML>\r\n");
}

TEST_F(AccountMessageSet, AdditionWithNameAndTypeOnlyIsValid) {
  ComPtr<IAccountAdd> add;
  ASSERT_EQ(set->AppendAccountAddRq(add.GetAddressOf()), S_OK);
  // With nothing set, both missing fields are listed in one verdict and in document order:
  // verification goes on after the first complaint.
  Verdict v = Verify();
  EXPECT_EQ(v.text,
            "AccountAdd\r\nName: required field is missing\r\nAccountType: required field is missing\r\n"
            "End of AccountAdd\r\n");
  SetText(Get(add.Get(), &IAccountAdd::get_Name).Get(), u"Savings");
  ASSERT_EQ(Get(add.Get(), &IAccountAdd::get_AccountType)->SetValue(atBank), S_OK);
  // Neither of the two complaints returns and none is new, so the remaining children are optional,
  // and those left unset write no empty elements.
  EXPECT_TRUE(Verify().ok);
  EXPECT_EQ(Request(),
            "<AccountAddRq requestID = \"0\">\r\n<AccountAdd>\r\n<Name>Savings</Name>\r\n"
            "<AccountType>Bank</AccountType>\r\n</AccountAdd>\r\n</AccountAddRq>\r\n");
}

TEST_F(AccountMessageSet, ModificationNamesTheRecordAndItsEditSequence) {
  ComPtr<IAccountMod> mod;
  ASSERT_EQ(set->AppendAccountModRq(mod.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(mod.Get(), &IAccountMod::get_ListID)->SetValue(Bstr(u"1F0000-1041843630")), S_OK);
  SetText(Get(mod.Get(), &IAccountMod::get_Desc).Get(), u"Operating");
  // The identifier is set and the edit sequence is not, so the one complaint must be about the
  // latter.
  Verdict v = Verify();
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "AccountMod\r\nEditSequence: required field is missing\r\nEnd of AccountMod\r\n");

  SetText(Get(mod.Get(), &IAccountMod::get_EditSequence).Get(), u"1041843630");
  // VARIANT_FALSE is written as 0. An explicit false is data and must appear, unlike a child that
  // was never set.
  ASSERT_EQ(Get(mod.Get(), &IAccountMod::get_IsActive)->SetValue(VARIANT_FALSE), S_OK);
  // The bank number is text, so its leading zero has to survive to the document.
  SetText(Get(mod.Get(), &IAccountMod::get_BankNumber).Get(), u"021000021");
  EXPECT_TRUE(Verify().ok);
  EXPECT_EQ(Request(),
            "<AccountModRq requestID = \"0\">\r\n"
            "<AccountMod>\r\n"
            "<ListID>1F0000-1041843630</ListID>\r\n"
            "<EditSequence>1041843630</EditSequence>\r\n"
            "<IsActive>0</IsActive>\r\n"
            "<BankNumber>021000021</BankNumber>\r\n"
            "<Desc>Operating</Desc>\r\n"
            "</AccountMod>\r\n"
            "</AccountModRq>\r\n");
}

TEST_F(AccountMessageSet, QueryByIdentifiersWritesOnlyTheIdentifiers) {
  ComPtr<IAccountQuery> query;
  ASSERT_EQ(set->AppendAccountQueryRq(query.GetAddressOf()), S_OK);
  // An untouched query still writes its request element, and it verifies: no alternative of the
  // choice is required.
  EXPECT_EQ(Request(), "<AccountQueryRq requestID = \"0\">\r\n</AccountQueryRq>\r\n") << "nothing set";
  EXPECT_TRUE(Verify().ok);
  auto choice = Get(query.Get(), &IAccountQuery::get_ORAccountListQuery);
  auto ids = Get(choice.Get(), &IORAccountListQuery::get_ListIDList);
  ASSERT_EQ(ids->Add(Bstr(u"1F0000-1041843630")), S_OK);
  ASSERT_EQ(ids->Add(Bstr(u"250000-1041843636")), S_OK);
  // 37 characters are one too many for an identifier. The refused entry must leave no trace, and
  // the text below accordingly has two ListID elements and not three.
  EXPECT_EQ(ids->Add(Bstr(std::u16string(37, u'1'))), KV_E_TOO_LONG);
  ENORAccountListQuery which = oralqNA;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, oralqListID);
  EXPECT_TRUE(Verify().ok);
  // The choice and the list add no element of their own. Their entries stand directly in the
  // request, one ListID each, in the order they were added.
  EXPECT_EQ(Request(),
            "<AccountQueryRq requestID = \"0\">\r\n"
            "<ListID>1F0000-1041843630</ListID>\r\n"
            "<ListID>250000-1041843636</ListID>\r\n"
            "</AccountQueryRq>\r\n");
}

TEST_F(AccountMessageSet, FilterStandsDirectlyInTheRequestWithOneElementPerAccountType) {
  ComPtr<IAccountQuery> query;
  ASSERT_EQ(set->AppendAccountQueryRq(query.GetAddressOf()), S_OK);
  auto choice = Get(query.Get(), &IAccountQuery::get_ORAccountListQuery);
  auto filter = Get(choice.Get(), &IORAccountListQuery::get_AccountListFilter);
  // Set out of order: the account types come last in the document.
  auto types = Get(filter.Get(), &IAccountListFilter::get_AccountTypeList);
  ASSERT_EQ(types->Add(atBank), S_OK);
  ASSERT_EQ(types->Add(atCreditCard), S_OK);
  // Two steps lead to the filter: ORNameFilter is a choice and writes nothing under its name,
  // while NameFilter inside it does get an element.
  auto name_filter =
      Get(Get(filter.Get(), &IAccountListFilter::get_ORNameFilter).Get(), &IORNameFilter::get_NameFilter);
  // Both children are set because this case is about a valid query; the criterion and the name go
  // out together inside NameFilter.
  ASSERT_EQ(Get(name_filter.Get(), &INameFilter::get_MatchCriterion)->SetValue(mcStartsWith), S_OK);
  SetText(Get(name_filter.Get(), &INameFilter::get_Name).Get(), u"Che");
  ASSERT_EQ(Get(filter.Get(), &IAccountListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  ASSERT_EQ(Get(filter.Get(), &IAccountListFilter::get_MaxReturned)->SetValue(10), S_OK);
  ENORAccountListQuery which = oralqNA;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  // Reaching the filter made it the chosen alternative. What was set inside it afterwards does not
  // change that.
  EXPECT_EQ(which, oralqAccountListFilter);
  EXPECT_TRUE(Verify().ok);
  EXPECT_EQ(Request(),
            "<AccountQueryRq requestID = \"0\">\r\n"
            "<MaxReturned>10</MaxReturned>\r\n"
            "<ActiveStatus>All</ActiveStatus>\r\n"
            "<NameFilter>\r\n<MatchCriterion>StartsWith</MatchCriterion>\r\n<Name>Che</Name>\r\n</NameFilter>\r\n"
            "<AccountType>Bank</AccountType>\r\n"
            "<AccountType>CreditCard</AccountType>\r\n"
            "</AccountQueryRq>\r\n");
}

// Having made two alternatives is no error, having data in two is. Each case fills the identifier
// list and then one other alternative, and must get the same verdict.
TEST_F(AccountMessageSet, TwoAlternativesWithDataFailVerification) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing. Each puts data
    // into its alternative of the choice it is handed.
    void (*second)(IORAccountListQuery*);
  };
  const Case cases[] = {
      {"full names",
       [](IORAccountListQuery* c) { Get(c, &IORAccountListQuery::get_FullNameList)->Add(Bstr(u"Checking")); }},
      {"account types",
       [](IORAccountListQuery* c) {
         // The data sits two levels below the choice, in a list inside the filter. The choice must
         // still count the filter as holding a value.
         Get(Get(c, &IORAccountListQuery::get_AccountListFilter).Get(), &IAccountListFilter::get_AccountTypeList)
             ->Add(atIncome);
       }},
  };
  for (const Case& c : cases) {
    // Without this, the failing request of the case before would stay in the set and add its own
    // lines to the verdict text.
    ASSERT_EQ(set->ClearRequests(), S_OK);
    ComPtr<IAccountQuery> query;
    ASSERT_EQ(set->AppendAccountQueryRq(query.GetAddressOf()), S_OK);
    auto choice = Get(query.Get(), &IAccountQuery::get_ORAccountListQuery);
    ASSERT_EQ(Get(choice.Get(), &IORAccountListQuery::get_ListIDList)->Add(Bstr(u"1F0000-1041843630")), S_OK);
    c.second(choice.Get());
    const Verdict v = Verify();
    EXPECT_FALSE(v.ok) << c.what;
    // The message comes from the choice and is framed twice, by the choice's name and by the
    // query's, so a client can tell where in the request the conflict is.
    EXPECT_EQ(v.text,
              "AccountQuery\r\nORAccountListQuery:\r\nOR object has multiple values\r\nEnd of ORAccountListQuery\r\n"
              "End of AccountQuery\r\n")
        << c.what;
  }
}

// ---- responses read into typed records ---------------------------------------------------------------

TEST(AccountResponses, QueryResponseGivesOneTypedRecordPerElement) {
  // Three responses in one document, reached below by position 0, 1 and 2. The two accounts differ
  // on purpose: one has no parent and spells IsActive as true, the other has a parent and spells
  // it as 1. The last name is split across two literals, which the compiler joins to "Savings 2".
  const Parsed p = ParseResponses(
      u"<AccountQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<AccountRet><ListID>1F0000-1041843630</ListID><TimeCreated>2003-01-06T09:00:30</TimeCreated>"
      u"<TimeModified>2003-01-06T09:00:30</TimeModified><EditSequence>1041843630</EditSequence>"
      u"<Name>Checking</Name><FullName>Checking</FullName><IsActive>true</IsActive><Sublevel>0</Sublevel>"
      u"<AccountType>Bank</AccountType><AccountNumber>1010</AccountNumber><LastCheckNumber>1042</LastCheckNumber>"
      u"<Balance>12500.00</Balance><TotalBalance>12500.00</TotalBalance></AccountRet>\r\n"
      u"<AccountRet><ListID>250000-1041843636</ListID><Name>P&#233;pini&#232;re</Name>"
      u"<FullName>Job Expenses:P&#233;pini&#232;re</FullName><IsActive>1</IsActive>"
      u"<ParentRef><FullName>Job Expenses</FullName></ParentRef><Sublevel>1</Sublevel>"
      u"<AccountType>Expense</AccountType><Balance>860.00</Balance></AccountRet>\r\n"
      u"</AccountQueryRs>\r\n"
      u"<AccountAddRs requestID=\"1\" statusCode=\"0\"><AccountRet><Name>Savings</Name>"
      u"<AccountType>OtherCurrentAsset</AccountType></AccountRet></AccountAddRs>\r\n"
      u"<AccountModRs requestID=\"2\" statusCode=\"0\"><AccountRet><Name>Savings "
      u"2</Name></AccountRet></AccountModRs>\r\n");
  ASSERT_EQ(p.hr, S_OK) << p.error;

  // Starts at -1 so that the 0 expected below must have come from the response's statusCode.
  LONG status = -1;
  auto list = DetailAt<IAccountRetList>(p.set.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(list);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // A fatal check, because the two GetAt calls below depend on both records being there.
  ASSERT_EQ(count, 2);
  ComPtr<IAccountRet> first, second;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, second.GetAddressOf()), S_OK);

  EXPECT_EQ(TextOf(Get(first.Get(), &IAccountRet::get_Name).Get()), "Checking");
  // Preset to a type neither account has, so atBank can only come from the record.
  ENAccountType type = atAccountsPayable;
  ASSERT_EQ(Get(first.Get(), &IAccountRet::get_AccountType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, atBank);
  EXPECT_EQ(TextOf(Get(first.Get(), &IAccountRet::get_LastCheckNumber).Get()), "1042");
  double balance = 0;
  ASSERT_EQ(Get(first.Get(), &IAccountRet::get_TotalBalance)->GetValue(&balance), S_OK);
  EXPECT_DOUBLE_EQ(balance, 12500.0);
  EXPECT_FALSE(Get(first.Get(), &IAccountRet::get_ParentRef)) << "a top-level account has no parent";
  EXPECT_FALSE(Get(first.Get(), &IAccountRet::get_DetailAccountType));

  // The references 233 and 232 in the document arrive as characters; in UTF-8 they are the byte
  // pairs C3 A9 and C3 A8. The literal is written in bytes so that it does not depend on the
  // source file's encoding.
  EXPECT_EQ(TextOf(Get(second.Get(), &IAccountRet::get_FullName).Get()), "Job Expenses:P\xC3\xA9pini\xC3\xA8re");
  VARIANT_BOOL active = VARIANT_FALSE;
  ASSERT_EQ(Get(second.Get(), &IAccountRet::get_IsActive)->GetValue(&active), S_OK);
  // The document's 1 must become VARIANT_TRUE, which is -1, and not be passed on as the number 1.
  EXPECT_EQ(active, VARIANT_TRUE);
  LONG sublevel = 0;
  ASSERT_EQ(Get(second.Get(), &IAccountRet::get_Sublevel)->GetValue(&sublevel), S_OK);
  EXPECT_EQ(sublevel, 1);
  auto parent = Get(second.Get(), &IAccountRet::get_ParentRef);
  ASSERT_TRUE(parent);
  EXPECT_EQ(TextOf(Get(parent.Get(), &IKVBaseRef::get_FullName).Get()), "Job Expenses");
  EXPECT_FALSE(Get(parent.Get(), &IKVBaseRef::get_ListID));
  ComPtr<IAccountRet> none;
  // Positions count from zero, so with two records 2 is the first one past the end. It is refused
  // with an error instead of a null record and S_OK.
  EXPECT_EQ(list->GetAt(2, none.GetAddressOf()), KV_E_OUT_OF_RANGE);

  // The addition and the modification each answer with one record.
  auto added = DetailAt<IAccountRet>(p.set.Get(), 1);
  ASSERT_TRUE(added);
  EXPECT_EQ(TypeOfObject(added.Get()).name, "AccountRet");
  EXPECT_EQ(TypeOfObject(added.Get()).value, 188);
  // type still holds atBank from the first account, so a call that stores nothing would be
  // noticed.
  ASSERT_EQ(Get(added.Get(), &IAccountRet::get_AccountType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, atOtherCurrentAsset);
  auto modified = DetailAt<IAccountRet>(p.set.Get(), 2);
  ASSERT_TRUE(modified);
  EXPECT_EQ(TextOf(Get(modified.Get(), &IAccountRet::get_Name).Get()), "Savings 2");
  EXPECT_EQ(TypeOfObject(list.Get()).name, "AccountRetList");
  EXPECT_EQ(TypeOfObject(list.Get()).value, 395);
}

// One undeclared element costs the client the whole response: an error code, a message and no set,
// even when earlier elements such as the Name in the first case were accepted.
TEST(AccountResponses, ElementsTheRecordDoesNotDeclareFailTheWholeResponse) {
  struct Case {
    std::u16string content;  // of the AccountQueryRs element
    std::string message;
  };
  // The cases cover a plain element and a nested one inside a record, then the same two kinds at
  // list level. The last message includes the tag's number, computed with Tag so that the test
  // does not depend on how tags are numbered.
  const Case cases[] = {
      // The addition's opening balance is no part of the record.
      {u"<AccountRet><Name>Checking</Name><OpenBalance>1.00</OpenBalance></AccountRet>",
       UnexpectedElement("AccountRet", "OpenBalance", "1.00")},
      {u"<AccountRet><BillAddress><City>Springfield</City></BillAddress></AccountRet>",
       UnexpectedAggregate("AccountRet", "BillAddress")},
      // The list takes any element as a record, so a class record is read as an account and
      // fails on what an account does not have.
      {u"<ClassRet><Name>Residential</Name><ClassRef><FullName>x</FullName></ClassRef></ClassRet>",
       UnexpectedAggregate("AccountRet", "ClassRef")},
      {u"<Name>Checking</Name>",
       "CAccountRetList::HandleElement unexpected tag = " + std::to_string(Tag("Name")) + " with value Checking."},
  };
  for (const Case& c : cases) {
    const Parsed p =
        ParseResponses(u"<AccountQueryRs requestID=\"0\" statusCode=\"0\">" + c.content + u"</AccountQueryRs>");
    EXPECT_EQ(p.hr, KV_E_PARSE);
    // No half-filled set may come out of a failed parse.
    EXPECT_FALSE(p.set);
    EXPECT_EQ(p.error, "Error parsing. Message: " + c.message);
  }
  // A record of another kind that holds only what an account has is read as an account.
  const Parsed p = ParseResponses(
      u"<AccountQueryRs requestID=\"0\" statusCode=\"0\"><ClassRet><Name>Residential</Name>"
      u"</ClassRet></AccountQueryRs>");
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto list = DetailAt<IAccountRetList>(p.set.Get(), 0);
  ASSERT_TRUE(list);
  LONG count = 0;
  list->Count(&count);
  // The ClassRet element counts as one account record, since the list looks at what the element
  // holds and not at its name.
  EXPECT_EQ(count, 1);
}

// ---- the stand-in answers from its company file ------------------------------------------------------

class AccountStandIn : public kvfc1_lists_test::StandInSession {};

// The full names of a query response's accounts, in document order.
std::vector<std::string> FullNames(IMsgSetResponse* set, LONG index) {
  // The checks in here are non-fatal because fatal ones can be used only in functions returning
  // void. A missing list leaves the count at 0, and the caller's comparison then fails on an empty
  // vector.
  std::vector<std::string> out;
  LONG status = -1;
  auto list = DetailAt<IAccountRetList>(set, index, &status);
  EXPECT_EQ(status, 0) << "response " << index;
  LONG count = 0;
  if (list) list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IAccountRet> record;
    EXPECT_EQ(list->GetAt(i, record.GetAddressOf()), S_OK);
    out.push_back(TextOf(Get(record.Get(), &IAccountRet::get_FullName).Get()));
  }
  return out;
}

// Three queries travel in one set and are answered by position: response 0 belongs to the first
// appended request, 1 to the second and 2 to the third. Reordering the appends means reordering
// the checks.
TEST_F(AccountStandIn, AnswersAccountQueriesFromTheCompanyFile) {
  auto set = NewQuerySet(1, 0);
  ComPtr<IAccountQuery> all_active, banks, by_name;
  // Left untouched to show the default: without an active status, inactive accounts are left out.
  // Petty Cash is missing from response 0 although response 1 proves that it exists.
  ASSERT_EQ(set->AppendAccountQueryRq(all_active.GetAddressOf()), S_OK);

  ASSERT_EQ(set->AppendAccountQueryRq(banks.GetAddressOf()), S_OK);
  auto filter =
      Get(Get(banks.Get(), &IAccountQuery::get_ORAccountListQuery).Get(), &IORAccountListQuery::get_AccountListFilter);
  // Needed for Petty Cash to appear. The type filter alone would leave the default in force and
  // return Checking only.
  ASSERT_EQ(Get(filter.Get(), &IAccountListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  ASSERT_EQ(Get(filter.Get(), &IAccountListFilter::get_AccountTypeList)->Add(atBank), S_OK);

  ASSERT_EQ(set->AppendAccountQueryRq(by_name.GetAddressOf()), S_OK);
  // The name is asked for in lower case while the record has Job Expenses, so this also tests that
  // full names match regardless of case.
  ASSERT_EQ(
      Get(Get(by_name.Get(), &IAccountQuery::get_ORAccountListQuery).Get(), &IORAccountListQuery::get_FullNameList)
          ->Add(Bstr(u"job expenses:p\u00e9pini\u00e8re")),
      S_OK);

  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  // The order is part of the expectation, and the sub-account follows its parent.
  EXPECT_EQ(FullNames(response.Get(), 0),
            (std::vector<std::string>{"Checking", "Inventory Asset", "Construction Income", "Cost of Goods Sold",
                                      "Job Expenses", "Job Expenses:P\xC3\xA9pini\xC3\xA8re"}));
  EXPECT_EQ(FullNames(response.Get(), 1), (std::vector<std::string>{"Checking", "Petty Cash"}))
      << "the inactive bank account too";

  auto accounts = DetailAt<IAccountRetList>(response.Get(), 2);
  ASSERT_TRUE(accounts);
  LONG count = 0;
  ASSERT_EQ(accounts->Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  ComPtr<IAccountRet> account;
  ASSERT_EQ(accounts->GetAt(0, account.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(account.Get(), &IAccountRet::get_Name).Get()), "P\xC3\xA9pini\xC3\xA8re");
  auto parent = Get(account.Get(), &IAccountRet::get_ParentRef);
  ASSERT_TRUE(parent);
  EXPECT_EQ(TextOf(Get(parent.Get(), &IKVBaseRef::get_FullName).Get()), "Job Expenses");
  ENAccountType type = atBank;
  ASSERT_EQ(Get(account.Get(), &IAccountRet::get_AccountType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, atExpense);
  LONG sublevel = 0;
  ASSERT_EQ(Get(account.Get(), &IAccountRet::get_Sublevel)->GetValue(&sublevel), S_OK);
  // One colon in the full name, one level below the top.
  EXPECT_EQ(sublevel, 1);
}

}  // namespace
