// The shared classes: the list-query choice and its filter, the name filters, the notes choice
// and the address; ortype on every OR choice; objects that outlive their message set.
#include <gtest/gtest.h>

#include <memory>

#include "kvfc1/errors.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

TEST(ORListQuery, OrTypeNamesTheAlternativeMadeLast) {
  auto choice = Make<CORListQuery, IORListQuery>();
  // Preset to a real alternative, so orlqNA must have been stored by the call.
  ENORListQuery type = orlqListID;
  ASSERT_EQ(choice->get_ortype(&type), S_OK);
  EXPECT_EQ(type, orlqNA);
  // Kept for later: the same list receives a name further down, after the filter has become the
  // alternative made last.
  auto names = Get(choice.Get(), &IORListQuery::get_FullNameList);
  ASSERT_EQ(choice->get_ortype(&type), S_OK);
  EXPECT_EQ(type, orlqFullName);
  auto filter = Get(choice.Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(choice->get_ortype(&type), S_OK);
  EXPECT_EQ(type, orlqListFilter);
  // Reaching an existing alternative again changes nothing.
  Get(choice.Get(), &IORListQuery::get_FullNameList);
  ASSERT_EQ(choice->get_ortype(&type), S_OK);
  // Still the filter, because the list of names already existed. The choice follows creation, so a
  // client that merely looks at an older alternative does not switch it.
  EXPECT_EQ(type, orlqListFilter);

  // Created but empty alternatives are no error; two with data are.
  EXPECT_TRUE(VerifyOf(choice.Get()).ok);
  ASSERT_EQ(names->Add(kvcom::Bstr(u"Kristy Abercrombie")), S_OK);
  // One alternative with data is valid even though ortype names the other one: the names hold an
  // entry while the filter, made last, is empty. Verification counts data and ignores ortype.
  EXPECT_TRUE(VerifyOf(choice.Get()).ok);
  auto max = Get(filter.Get(), &IListFilter::get_MaxReturned);
  ASSERT_EQ(max->SetValue(10), S_OK);
  const Verdict both = VerifyOf(choice.Get());
  EXPECT_FALSE(both.ok);
  // The choice is verified on its own here, so the message comes without the framing lines that a
  // surrounding request would add.
  EXPECT_EQ(both.text, "OR object has multiple values\r\n");
}

// A null result pointer must be answered with an error code and not be written through. Four
// choice classes are tried, each freshly made, so the refusal does not depend on an alternative
// existing.
TEST(ORChoices, OrTypeWithoutAPlaceForTheResultIsRefused) {
  auto list_query = Make<CORListQuery, IORListQuery>();
  auto notes = Make<CORNotes, IORNotes>();
  auto name_filter = Make<CORNameFilter, IORNameFilter>();
  auto customer = Make<CORCustomerListQuery, IORCustomerListQuery>();
  EXPECT_EQ(list_query->get_ortype(nullptr), E_POINTER);
  EXPECT_EQ(notes->get_ortype(nullptr), E_POINTER);
  EXPECT_EQ(name_filter->get_ortype(nullptr), E_POINTER);
  EXPECT_EQ(customer->get_ortype(nullptr), E_POINTER);
}

TEST(ORListQuery, WritesItsAlternativeStraightIntoTheRequest) {
  auto query = Make<CEmployeeQuery, IEmployeeQuery>();
  // An empty query writes its request element and nothing inside. The element's name is passed in,
  // since the query is written here without a message set.
  EXPECT_EQ(Written(query.Get(), "EmployeeQueryRq"), "<EmployeeQueryRq>\r\n</EmployeeQueryRq>\r\n");
  auto choice = Get(query.Get(), &IEmployeeQuery::get_ORListQuery);
  auto filter = Get(choice.Get(), &IORListQuery::get_ListFilter);
  auto status = Get(filter.Get(), &IListFilter::get_ActiveStatus);
  ASSERT_EQ(status->SetValue(asInactiveOnly), S_OK);
  auto names = Get(filter.Get(), &IListFilter::get_ORNameFilter);
  auto name_filter = Get(names.Get(), &IORNameFilter::get_NameFilter);
  ASSERT_EQ(Get(name_filter.Get(), &INameFilter::get_MatchCriterion)->SetValue(mcStartsWith), S_OK);
  SetText(Get(name_filter.Get(), &INameFilter::get_Name).Get(), u"Ab");
  auto max = Get(filter.Get(), &IListFilter::get_MaxReturned);
  // Set last and expected first: the document's order is fixed and does not follow the order of
  // the calls.
  ASSERT_EQ(max->SetValue(5), S_OK);
  // Of the levels passed through above, the choice, the list filter and the name choice leave no
  // element. NameFilter is the one that encloses its children.
  EXPECT_EQ(Written(query.Get(), "EmployeeQueryRq"),
            "<EmployeeQueryRq>\r\n"
            "<MaxReturned>5</MaxReturned>\r\n"
            "<ActiveStatus>InactiveOnly</ActiveStatus>\r\n"
            "<NameFilter>\r\n"
            "<MatchCriterion>StartsWith</MatchCriterion>\r\n"
            "<Name>Ab</Name>\r\n"
            "</NameFilter>\r\n"
            "</EmployeeQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  ENORNameFilter which = ornfNA;
  ASSERT_EQ(names->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ornfNameFilter);
}

TEST(ORListQuery, IdentifiersAreLimitedTo36AndNamesAreNot) {
  auto choice = Make<CORListQuery, IORListQuery>();
  auto ids = Get(choice.Get(), &IORListQuery::get_ListIDList);
  EXPECT_EQ(ids->Add(kvcom::Bstr(std::u16string(36, u'1'))), S_OK);
  // 36 passes and 37 fails, which fixes the limit exactly. The names below take 5000 characters,
  // so the limit belongs to the identifier list and not to lists in general.
  EXPECT_EQ(ids->Add(kvcom::Bstr(std::u16string(37, u'1'))), KV_E_TOO_LONG);
  auto names = Get(choice.Get(), &IORListQuery::get_FullNameList);
  EXPECT_EQ(names->Add(kvcom::Bstr(std::u16string(5000, u'n'))), S_OK);
}

TEST(NameFilters, NamesHaveNoLimitAndTheFilterWantsBothChildren) {
  auto filter = Make<CNameFilter, INameFilter>();
  SetText(Get(filter.Get(), &INameFilter::get_Name).Get(), std::u16string(3000, u'x'));
  // The name is set and the criterion is not, so the long name must draw no complaint of its own:
  // the verdict holds the missing field alone.
  const Verdict v = VerifyOf(filter.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "MatchCriterion: required field is missing\r\n");
  auto range = Make<CNameRangeFilter, INameRangeFilter>();
  SetText(Get(range.Get(), &INameRangeFilter::get_FromName).Get(), std::u16string(3000, u'a'));
  SetText(Get(range.Get(), &INameRangeFilter::get_ToName).Get(), std::u16string(3000, u'z'));
  // A range with both ends set is valid, again with texts of 3000 characters.
  EXPECT_TRUE(VerifyOf(range.Get()).ok);
}

TEST(Address, LimitsAndLastTextWins) {
  auto address = Make<CAddress, IAddress>();
  auto addr1 = Get(address.Get(), &IAddress::get_Addr1);
  // The limit for this line is 41: the next call, with one character more, is refused.
  EXPECT_EQ(addr1->SetValue(kvcom::Bstr(std::u16string(41, u'a'))), S_OK);
  EXPECT_EQ(addr1->SetValue(kvcom::Bstr(std::u16string(42, u'a'))), KV_E_TOO_LONG);
  // Characters, not bytes, count.
  EXPECT_EQ(Get(address.Get(), &IAddress::get_City)->SetValue(kvcom::Bstr(std::u16string(31, u'\u00e9'))), S_OK);

  // False makes the address as one read from a response, so its children come from the elements
  // fed to it and a getter does not create them.
  auto read = Make<CAddress, IAddress>(false);
  Element(Reader(read.Get()), "Addr1", "first");
  // A repeated element is no error. It replaces the first text instead of being appended to it.
  Element(Reader(read.Get()), "Addr1", "second");
  EXPECT_EQ(TextOf(Get(read.Get(), &IAddress::get_Addr1).Get()), "second");
  // A response's text is stored as it comes, whatever the limit.
  Element(Reader(read.Get()), "State", std::string(100, 's'));
  EXPECT_EQ(TextOf(Get(read.Get(), &IAddress::get_State).Get()), std::string(100, 's'));
  EXPECT_FALSE(Get(read.Get(), &IAddress::get_Country));
  // No aggregate children: any aggregate element fails at once.
  EXPECT_EQ(Thrown([&] { Reader(read.Get())->HandleAggregate(Tag("Addr2")); }), UnexpectedAggregate("Address", "Addr2"));
}

TEST(ORNotes, ReadsEitherAlternativeButNoAggregate) {
  auto notes = Make<CORNotes, IORNotes>(false);
  Element(Reader(notes.Get()), "AppendNotes", "more");
  ENORNotes which = ornNA;
  ASSERT_EQ(notes->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ornAppendNotes);
  EXPECT_EQ(TextOf(Get(notes.Get(), &IORNotes::get_AppendNotes).Get()), "more");
  // The alternative that was not carried stays absent, and asking for it must not make it: this
  // object was read, not built for a request.
  EXPECT_FALSE(Get(notes.Get(), &IORNotes::get_Notes));
  // Notes is a known name, but as an element with text. The same tag opening an aggregate is
  // refused.
  EXPECT_EQ(Thrown([&] { Reader(notes.Get())->HandleAggregate(Tag("Notes")); }), UnexpectedAggregate("ORNotes", "Notes"));
}

TEST(TotalBalanceFilter, WritesBothChildrenUnderItsName) {
  auto filter = Make<CCustomerListFilter, ICustomerListFilter>();
  auto balance = Get(filter.Get(), &ICustomerListFilter::get_TotalBalanceFilter);
  // Setting one child makes the filter hold data, and from then on the other is required. Until
  // something is set, an optional filter raises no complaint.
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Operator)->SetValue(oGreaterThan), S_OK);
  const Verdict missing = VerifyOf(filter.Get());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "TotalBalanceFilter:\r\nAmount: required field is missing\r\nEnd of TotalBalanceFilter\r\n");
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Amount)->SetValue(100.0), S_OK);
  EXPECT_TRUE(VerifyOf(filter.Get()).ok);
  // The amount is written with two decimals. The list filter being written adds no element of its
  // own, while the balance filter appears under its name.
  EXPECT_EQ(Written(filter.Get()),
            "<TotalBalanceFilter>\r\n<Operator>GreaterThan</Operator>\r\n<Amount>100.00</Amount>\r\n"
            "</TotalBalanceFilter>\r\n");
}

// An object keeps its own copy of the version pair: its message set (or response) may go
// first, and whatever the object makes afterwards is handed that copy.
TEST(VersionPair, ObjectsOutliveTheSetTheyCameFrom) {
  // On the heap so that it can be destroyed in the middle of the test. An object that had kept the
  // pointer instead of a copy would then read freed memory.
  auto pair = std::make_unique<VersionPair>(VersionPair{1, 1});
  ComPtr<ICustomerMod> mod = Make<CCustomerMod, ICustomerMod>(true, pair.get());
  ComPtr<ICustomerRet> record = Make<CCustomerRet, ICustomerRet>(false, pair.get());
  pair.reset();  // the set is gone

  // The address is made only now, after the pair is gone, so its version can come from nowhere but
  // the modification's own copy.
  auto address = Get(mod.Get(), &ICustomerMod::get_BillAddress);
  // A cast across from the interface to the core class, needed because the interface does not
  // expose the version. The pointer owns nothing and is good for as long as address holds the
  // object.
  auto* made = dynamic_cast<KVCoreBase*>(address.Get());
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->Context(), nullptr);
  EXPECT_EQ(made->Context()->major_version, 1);
  EXPECT_EQ(made->Context()->minor_version, 1);

  // The same for a record: the child is created by the parser's call, also after the pair is gone.
  Reader(record.Get())->HandleAggregate(Tag("ShipAddress"));
  auto read = Get(record.Get(), &ICustomerRet::get_ShipAddress);
  auto* read_core = dynamic_cast<KVCoreBase*>(read.Get());
  ASSERT_NE(read_core, nullptr);
  ASSERT_NE(read_core->Context(), nullptr);
  EXPECT_EQ(read_core->Context()->minor_version, 1);
  // Addresses are compared, not contents: equal numbers at one shared address would mean the child
  // depends on its parent staying alive.
  EXPECT_NE(read_core->Context(), dynamic_cast<KVCoreBase*>(record.Get())->Context());  // its own copy

  // Made without a version: none handed on.
  auto bare = Make<CCustomerMod, ICustomerMod>(true, nullptr);
  auto bare_address = Get(bare.Get(), &ICustomerMod::get_ShipAddress);
  // Null is handed on as null. A child must not invent a version that its parent never had.
  EXPECT_EQ(dynamic_cast<KVCoreBase*>(bare_address.Get())->Context(), nullptr);
}

}  // namespace
