// The aggregate base on test-local classes of each group kind: getters, writing, verification
// texts, Type, and both SAX sides (the table-driven handlers and the throwing defaults).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "aggregate_testing.h"
#include "kvfc1/strings.h"

namespace {

using namespace ktest;
using kvfc1::SAXParseHandlerException;
using kvcom::ComPtr;

std::string Num(int n) { return std::to_string(n); }

// ---- getters -----------------------------------------------------------------------------------

TEST(AggregateGetters, WritableObjectCreatesChildrenOnFirstAccessOnly) {
  // Make gives a writable object by default; passing false gives a read-only one, as for a
  // response.
  auto record = Make<TRecord, ITRecord>();
  auto name = Get(record.Get(), &ITRecord::get_Name);
  ASSERT_TRUE(name);
  EXPECT_EQ(Get(record.Get(), &ITRecord::get_Name), name);  // the same child again
  // A null out still creates the child.
  EXPECT_EQ(record->get_IsActive(nullptr), S_OK);
  // The cross-cast reaches the shared base, which shows the child slots without going through a
  // getter that might create the child.
  auto* base = dynamic_cast<kvfc1::KVCoreBase*>(record.Get());
  ASSERT_NE(base, nullptr);
  EXPECT_NE(base->ChildAt(1), nullptr);
  // The getter moves the current tag too, even though its out pointer was null.
  EXPECT_EQ(base->CurrentTag(), kvfc1::tag::IsActive);
  // An unset child gives the parent no data.
  EXPECT_FALSE(kvfc1::AsXMLBuildable(record.Get())->HasData());
  EXPECT_EQ(Written(record.Get()), "");
}

// Both a plain value and a list are asked for. The getter reports success with a null child, so a
// caller has to test the pointer and not only the HRESULT.
TEST(AggregateGetters, ReadOnlyObjectOutsideParsingNeverCreates) {
  auto record = Make<TRecord, ITRecord>(false);
  // The second round shows that the first access left no child behind that could now be returned.
  for (int i = 0; i < 2; ++i) {
    IKVStringType* name = reinterpret_cast<IKVStringType*>(&i);  // overwritten with null
    EXPECT_EQ(record->get_Name(&name), S_OK);
    EXPECT_EQ(name, nullptr);
  }
  ITAddressList* list = nullptr;
  EXPECT_EQ(record->get_ShipAddressList(&list), S_OK);
  EXPECT_EQ(list, nullptr);
}

// Each limit is tried at its edge: 41 units pass and 42 fail for Name, five pass and six fail for
// the FullName below ParentRef. The same value class thus takes its maximum from the place where
// it is used.
TEST(AggregateGetters, LimitsOfTheTableReachTheValue) {
  auto record = Make<TRecord, ITRecord>();
  auto name = Get(record.Get(), &ITRecord::get_Name);
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(41, u'x'))), S_OK);
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(42, u'x'))), kvfc1::KV_E_TOO_LONG);
  auto ref = Get(record.Get(), &ITRecord::get_ParentRef);
  auto full = Get(ref.Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(full->SetValue(kvcom::Bstr(u"12345")), S_OK);
  EXPECT_EQ(full->SetValue(kvcom::Bstr(u"123456")), kvfc1::KV_E_TOO_LONG);
}

// Version 2.0 passes although its minor number is below that of 1.1, so major and minor have to be
// compared as a pair. The refusing getter must also leave slot 9 empty, or a later write would
// contain a child that the version does not know.
TEST(AggregateGetters, VersionGatedChildRefusesBefore11OutsideParsing) {
  const kvfc1::VersionPair v10{1, 0}, v11{1, 1}, v20{2, 0};
  auto old_record = Make<TRecord, ITRecord>(true, &v10);
  IKVDateType* date = nullptr;
  EXPECT_EQ(old_record->get_TxnDate(&date), kvfc1::KV_E_NOT_IN_VERSION);
  EXPECT_EQ(date, nullptr);
  EXPECT_EQ(dynamic_cast<kvfc1::KVCoreBase*>(old_record.Get())->ChildAt(9), nullptr);
  for (const kvfc1::VersionPair* v : {&v11, &v20}) {
    auto record = Make<TRecord, ITRecord>(true, v);
    EXPECT_TRUE(Get(record.Get(), &ITRecord::get_TxnDate));
  }
  // While a response is read the gate is open; afterwards the getter refuses again.
  auto response = Make<TRecord, ITRecord>(false, &v10);
  // The handler takes a pointer to the view, so the text needs a named variable that outlives the
  // call.
  const std::string_view text = "2005-01-01";
  Reader(response.Get())->HandleElement(kvfc1::tag::TxnDate, &text);
  EXPECT_EQ(response->get_TxnDate(&date), kvfc1::KV_E_NOT_IN_VERSION);
  // ... yet what was read stays part of the record.
  EXPECT_TRUE(dynamic_cast<kvfc1::KVCoreBase*>(response.Get())->HasData());
  EXPECT_NE(Written(response.Get(), "CustomerAdd").find("<TxnDate>2005-01-01</TxnDate>"), std::string::npos);
}

// The type is the position of the alternative created most recently, and -1 before there is one.
// Creation decides and not access: fetching FullNameList again after ListFilter leaves it at 2.
// The start value 99 proves that the -1 was really written.
TEST(AggregateGetters, OrTypeNamesTheAlternativeMadeLast) {
  auto choice = Make<TListQuery, ITListQuery>();
  LONG type = 99;
  EXPECT_EQ(choice->get_ortype(&type), S_OK);
  EXPECT_EQ(type, -1);
  auto full = Get(choice.Get(), &ITListQuery::get_FullNameList);
  choice->get_ortype(&type);
  EXPECT_EQ(type, 1);
  auto filter = Get(choice.Get(), &ITListQuery::get_ListFilter);
  choice->get_ortype(&type);
  EXPECT_EQ(type, 2);
  // Fetching an existing alternative does not change it.
  Get(choice.Get(), &ITListQuery::get_FullNameList);
  choice->get_ortype(&type);
  EXPECT_EQ(type, 2);
  // Unlike the child getters and get_Type, which accept a null out pointer, this one refuses it.
  EXPECT_EQ(choice->get_ortype(nullptr), E_POINTER);
}

TEST(AggregateGetters, AnswersItsInterfacesAndTypeThroughDispatch) {
  auto record = Make<TRecord, ITRecord>();
  // The object must answer its own interface, the common aggregate interface and the two COM ones.
  // Each success adds a reference, which is released at once.
  for (const IID& iid : {kvcom::IidOf<ITRecord>(), kvcom::IidOf<IKVBase>(), IID_IDispatch, IID_IUnknown}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(record->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    if (p) p->Release();
  }
  // An interface of another aggregate must be refused, even though both are built on the same
  // base.
  IUnknown* p = nullptr;
  EXPECT_EQ(record->QueryInterface(kvcom::IidOf<ITAddress>(), reinterpret_cast<void**>(&p)), E_NOINTERFACE);

  kvcom::Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Reads the property with id 1 the way a script client would, through Invoke with no arguments.
  // The result comes back as an IDispatch, from which IObjectType has to be asked for separately.
  ASSERT_EQ(record->Invoke(1, GUID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, result.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(result->vt, VT_DISPATCH);
  ComPtr<IObjectType> type;
  ASSERT_EQ(result->pdispVal->QueryInterface(kvcom::IidOf<IObjectType>(), reinterpret_cast<void**>(type.GetAddressOf())),
            S_OK);
  SHORT value = 0;
  type->GetValue(&value);
  // The same type object answers both as a number and as the element name.
  EXPECT_EQ(value, 277);
  kvcom::Bstr name;
  type->GetAsString(name.Out());
  EXPECT_EQ(name.Utf8(), "CustomerAdd");
}

// The comparison is between pointers: the second call must return the very object the first one
// made. A null out pointer is accepted.
TEST(AggregateType, IsMadeOnceAndCached) {
  auto address = Make<TAddress, ITAddress>();
  ComPtr<IObjectType> first, second;
  ASSERT_EQ(address->get_Type(first.GetAddressOf()), S_OK);
  ASSERT_EQ(address->get_Type(second.GetAddressOf()), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(address->get_Type(nullptr), S_OK);
  kvcom::Bstr name;
  first->GetAsString(name.Out());
  EXPECT_EQ(name.Utf8(), "Address");
}

// ---- writing -------------------------------------------------------------------------------------

TEST(AggregateWriting, WritesSetChildrenInDocumentOrderUnderTheGivenName) {
  // BillAddress is filled before ParentRef, yet ParentRef comes first in the output: the order of
  // the table decides, not the order of the calls. The choice ORNotes leaves no element of its
  // own, and the list repeats its element once per entry. The accented letter U+00E9 is written as
  // its decimal character reference, &#233;.
  auto record = Make<TRecord, ITRecord>();
  SetText(Get(record.Get(), &ITRecord::get_Name).Get(), u"Caf\u00e9 <Patio>");
  Get(record.Get(), &ITRecord::get_IsActive)->SetValue(VARIANT_TRUE);
  auto bill = Get(record.Get(), &ITRecord::get_BillAddress);
  SetText(Get(bill.Get(), &ITAddress::get_City).Get(), u"Oslo");
  Get(bill.Get(), &ITAddress::get_Addr1);  // created, never set: not written
  SetText(Get(Get(record.Get(), &ITRecord::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Top");
  auto notes = Get(record.Get(), &ITRecord::get_ORNotes);
  SetText(Get(notes.Get(), &ITNotes::get_AppendNotes).Get(), u"more");
  auto accounts = Get(record.Get(), &ITRecord::get_AccountTypeList);
  accounts->Add(atBank);
  accounts->Add(atNonPosting);
  EXPECT_EQ(Written(record.Get()),
            "<CustomerAdd>\r\n"
            "<Name>Caf&#233; &lt;Patio&gt;</Name>\r\n"
            "<IsActive>1</IsActive>\r\n"
            "<ParentRef>\r\n<FullName>Top</FullName>\r\n</ParentRef>\r\n"
            "<BillAddress>\r\n<City>Oslo</City>\r\n</BillAddress>\r\n"
            "<AppendNotes>more</AppendNotes>\r\n"
            "<AccountType>Bank</AccountType>\r\n"
            "<AccountType>NonPosting</AccountType>\r\n"
            "</CustomerAdd>\r\n");
  // A name passed by the caller replaces the one of the class; nine characters are the opening tag
  // and its line end.
  EXPECT_EQ(Written(record.Get(), "Other").substr(0, 9), "<Other>\r\n");
}

// Set to empty differs from never set: it produces a self-closing element and gives the parent
// data, where an untouched child writes nothing.
TEST(AggregateWriting, SetEmptyValueIsAnEmptyElement) {
  auto address = Make<TAddress, ITAddress>();
  Get(address.Get(), &ITAddress::get_Addr1)->SetEmpty();
  EXPECT_EQ(Written(address.Get()), "<Address>\r\n<Addr1/>\r\n</Address>\r\n");
}

TEST(AggregateWriting, TransparentGroupAndOrChoiceWriteIntoTheParentElement) {
  // The query, its choice, the filter and the inner name choice all leave no tags, so the name
  // passed in does not appear either. NameRangeFilter is an ordinary aggregate below them and
  // keeps its element.
  auto query = Make<TQuery, ITQuery>();
  EXPECT_EQ(Written(query.Get()), "");
  auto choice = Get(query.Get(), &ITQuery::get_ORListQuery);
  auto filter = Get(choice.Get(), &ITListQuery::get_ListFilter);
  Get(filter.Get(), &ITFilter::get_MaxReturned)->SetValue(10);
  Get(filter.Get(), &ITFilter::get_ActiveStatus)->SetValue(asAll);
  auto name_choice = Get(filter.Get(), &ITFilter::get_ORNameFilter);
  auto range = Get(name_choice.Get(), &ITORNameFilter::get_NameRangeFilter);
  SetText(Get(range.Get(), &ITNameRangeFilter::get_FromName).Get(), u"A");
  EXPECT_EQ(Written(query.Get(), "Ignored"),
            "<MaxReturned>10</MaxReturned>\r\n"
            "<ActiveStatus>All</ActiveStatus>\r\n"
            "<NameRangeFilter>\r\n<FromName>A</FromName>\r\n</NameRangeFilter>\r\n");
}

// An appended element counts as data for the list even while it is empty, so the record writes its
// own tags around nothing. Once filled, the elements appear in the order they were appended, each
// with its own pair of tags.
TEST(AggregateWriting, TypedListOfEmptyElementsStillHasData) {
  auto record = Make<TRecord, ITRecord>();
  auto ships = Get(record.Get(), &ITRecord::get_ShipAddressList);
  ComPtr<ITAddress> element;
  ASSERT_EQ(ships->Append(element.GetAddressOf()), S_OK);
  EXPECT_EQ(Written(record.Get()), "<CustomerAdd>\r\n</CustomerAdd>\r\n");
  SetText(Get(element.Get(), &ITAddress::get_Addr1).Get(), u"1 Main St");
  ComPtr<ITAddress> second;
  ships->Append(second.GetAddressOf());
  SetText(Get(second.Get(), &ITAddress::get_City).Get(), u"Bergen");
  EXPECT_EQ(Written(record.Get()),
            "<CustomerAdd>\r\n"
            "<ShipAddress>\r\n<Addr1>1 Main St</Addr1>\r\n</ShipAddress>\r\n"
            "<ShipAddress>\r\n<City>Bergen</City>\r\n</ShipAddress>\r\n"
            "</CustomerAdd>\r\n");
}

// ---- verification ------------------------------------------------------------------------------

std::string Missing(const char* name) { return std::string(name) + ": required field is missing\r\n"; }

// The same empty record passes as an optional object and fails as a required one. Findings are
// gathered instead of stopping at the first, in table order; a list that was never created has its
// own wording.
TEST(AggregateVerify, ReportsEveryMissingRequiredChildInOrder) {
  auto record = Make<TRecord, ITRecord>();
  EXPECT_TRUE(VerifyOf(record.Get(), false).ok);
  EXPECT_EQ(VerifyOf(record.Get(), false).text, "");
  const Verdict v = VerifyOf(record.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, Missing("Name") + Missing("ParentRef") + "ItemSalesTaxRefList: required list is empty\r\n");
}

TEST(AggregateVerify, SetEmptyRequiredValueIsWrittenButMissing) {
  auto record = Make<TRecord, ITRecord>();
  Get(record.Get(), &ITRecord::get_Name)->SetEmpty();
  EXPECT_NE(Written(record.Get()).find("<Name/>\r\n"), std::string::npos);
  // Only the start is compared, because the other required children are missing as well: four
  // characters of the name plus 29 of the fixed text and line end make 33.
  EXPECT_EQ(VerifyOf(record.Get()).text.substr(0, 33), Missing("Name"));
  // A string set to the empty text has no value either.
  SetText(Get(record.Get(), &ITRecord::get_Name).Get(), u"");
  EXPECT_EQ(VerifyOf(record.Get()).text.substr(0, 33), Missing("Name"));
}

// A record that passes except where a test breaks it.
ComPtr<ITRecord> ValidRecord() {
  // Supplies the three things a required record needs: a Name, a ParentRef with data and one sales
  // tax reference with data. The list keeps the appended reference after the local pointer is
  // gone.
  auto record = Make<TRecord, ITRecord>();
  SetText(Get(record.Get(), &ITRecord::get_Name).Get(), u"Bob");
  SetText(Get(Get(record.Get(), &ITRecord::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Top");
  ComPtr<IKVBaseRef> tax;
  Get(record.Get(), &ITRecord::get_ItemSalesTaxRefList)->Append(tax.GetAddressOf());
  SetText(Get(tax.Get(), &IKVBaseRef::get_FullName).Get(), u"Tax");
  return record;
}

TEST(AggregateVerify, ValidRecordPasses) {
  // The temporary record lives until the end of this statement, so the raw pointer is good for the
  // whole call.
  const Verdict v = VerifyOf(ValidRecord().Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(v.text, "");
}

// One object in one state gets two verdicts, depending only on whether it is required. Fetching a
// child without setting it does not count as data.
TEST(AggregateVerify, OptionalAggregateWithoutDataIsValidButRequiredIsEmpty) {
  auto address = Make<TAddress, ITAddress>();
  Get(address.Get(), &ITAddress::get_City);  // created, unset
  EXPECT_TRUE(VerifyOf(address.Get(), false).ok);
  const Verdict v = VerifyOf(address.Get(), true);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Required object is empty\r\n");
  // As an optional child of a record it is no finding.
  auto record = ValidRecord();
  Get(record.Get(), &ITRecord::get_BillAddress);
  EXPECT_TRUE(VerifyOf(record.Get()).ok);
}

// Shows how a finding changes once a getter has created the child. A ParentRef never touched is a
// missing field; one fetched but unset exists, is verified itself and reports an empty object
// between its wrapper lines. The tax list likewise moves from the "required list" wording to "List
// is empty", whose blank before the line end is part of the text.
TEST(AggregateVerify, RequiredReferenceFetchedButNeverSetIsWrapped) {
  auto record = ValidRecord();
  ComPtr<IKVBaseRef> tax;
  Get(record.Get(), &ITRecord::get_ItemSalesTaxRefList)->Append(tax.GetAddressOf());  // a second, empty one
  EXPECT_TRUE(VerifyOf(record.Get()).ok);  // references of a list are not verified one by one

  auto fresh = Make<TRecord, ITRecord>();
  SetText(Get(fresh.Get(), &ITRecord::get_Name).Get(), u"Bob");
  Get(Get(fresh.Get(), &ITRecord::get_ParentRef).Get(), &IKVBaseRef::get_FullName);
  Get(fresh.Get(), &ITRecord::get_ItemSalesTaxRefList);  // exists, no reference with data
  const Verdict v = VerifyOf(fresh.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text,
            "ParentRef:\r\nRequired object is empty\r\nEnd of ParentRef\r\n"
            "ItemSalesTaxRefList:\r\nList is empty \r\nEnd of ItemSalesTaxRefList\r\n");
}

// SetEmpty on the only value inside the reference does not save it: verification looks for a
// value, so the reference counts as an empty required object.
TEST(AggregateVerify, FailingChildIsWrappedBetweenItsNameAndEndOf) {
  auto record = ValidRecord();
  auto ref = Get(record.Get(), &ITRecord::get_ParentRef);
  Get(ref.Get(), &IKVBaseRef::get_FullName)->SetEmpty();
  const Verdict v = VerifyOf(record.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ParentRef:\r\nRequired object is empty\r\nEnd of ParentRef\r\n");
}

// Writing does not enforce the choice. Both alternatives go out in table order, and only
// verification reports the conflict, so a caller who skips it sends an ambiguous element.
TEST(AggregateVerify, OrChoiceWithTwoAlternativesSetWritesBothAndFails) {
  auto record = ValidRecord();
  auto notes = Get(record.Get(), &ITRecord::get_ORNotes);
  SetText(Get(notes.Get(), &ITNotes::get_Notes).Get(), u"a");
  SetText(Get(notes.Get(), &ITNotes::get_AppendNotes).Get(), u"b");
  EXPECT_NE(Written(record.Get()).find("<Notes>a</Notes>\r\n<AppendNotes>b</AppendNotes>\r\n"), std::string::npos);
  const Verdict v = VerifyOf(record.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORNotes:\r\nOR object has multiple values\r\nEnd of ORNotes\r\n");
}

// Whether a required but empty choice passes depends on its class: TListQuery lets it pass, TNotes
// does not. Where it fails, one finding covers the whole choice instead of one per alternative.
TEST(AggregateVerify, OrChoiceAlternativesAreNeverReportedMissing) {
  auto choice = Make<TListQuery, ITListQuery>();
  EXPECT_TRUE(VerifyOf(choice.Get(), true).ok);  // empty, and its class passes empty
  auto notes = Make<TNotes, ITNotes>();
  const Verdict v = VerifyOf(notes.Get(), true);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Required object is empty\r\n");  // no "Notes: required field is missing"
  // An alternative made but left empty is no finding.
  auto filter_choice = Make<TListQuery, ITListQuery>();
  auto names = Get(filter_choice.Get(), &ITListQuery::get_FullNameList);
  names->Add(kvcom::Bstr(u"Bob"));
  Get(filter_choice.Get(), &ITListQuery::get_ListFilter);
  const Verdict w = VerifyOf(filter_choice.Get(), true);
  EXPECT_TRUE(w.ok) << w.text;
}

// Both levels are created by their getters but hold no values. That must not be mistaken for data,
// or an unfiltered query could not be sent.
TEST(AggregateVerify, QueryWithNothingSetWritesNothingAndPasses) {
  auto query = Make<TQuery, ITQuery>();
  Get(Get(query.Get(), &ITQuery::get_ORListQuery).Get(), &ITListQuery::get_ListFilter);
  EXPECT_EQ(Written(query.Get()), "");
  const Verdict v = VerifyOf(query.Get(), true);
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(v.text, "");
}

// Here the conflict sits one level down, and its finding is wrapped in the name of the choice and
// not in that of the query.
TEST(AggregateVerify, QueryWithBothAlternativesSetNamesTheChoice) {
  auto query = Make<TQuery, ITQuery>();
  auto choice = Get(query.Get(), &ITQuery::get_ORListQuery);
  Get(choice.Get(), &ITListQuery::get_ListIDList)->Add(kvcom::Bstr(u"1-1"));
  Get(Get(choice.Get(), &ITListQuery::get_ListFilter).Get(), &ITFilter::get_MaxReturned)->SetValue(3);
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\n");
}

// Only the parent cuts. Each finding is 38 characters plus the digits of the index, so the list
// alone gives 10 times 39 plus 90 times 40, or 3990 characters, uncut. In the record 1900 remain,
// which ends inside the line of element 47; the closing line follows directly, without a line
// break.
TEST(AggregateVerify, ListFindingsAreWrappedAndCutAt1900Characters) {
  auto record = ValidRecord();
  auto ships = Get(record.Get(), &ITRecord::get_ShipAddressList);
  std::string list_text;
  for (int i = 0; i < 100; ++i) {
    ComPtr<ITAddress> empty;
    ASSERT_EQ(ships->Append(empty.GetAddressOf()), S_OK);
    list_text += "element(" + Num(i) + ") - Required object is empty\r\n";
  }
  ASSERT_GT(list_text.size(), 1900u);
  const Verdict list_verdict = VerifyOf(ships.Get(), false);
  EXPECT_EQ(list_verdict.text, list_text);
  const Verdict v = VerifyOf(record.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ShipAddressList:\r\n" + list_text.substr(0, 1900) + "End of ShipAddressList\r\n");
}

TEST(AggregateVerify, ObjectFindingsAreCutAt1900CharactersAtEveryLevel) {
  // A choice list whose element 2 fails: its finding passes through two wrappers.
  auto record = ValidRecord();
  auto choices = Get(record.Get(), &ITRecord::get_ORNameFilterList);
  for (int i = 0; i < 3; ++i) {
    ComPtr<ITORNameFilter> choice;
    ASSERT_EQ(choices->Append(choice.GetAddressOf()), S_OK);
    auto filter = Get(choice.Get(), &ITORNameFilter::get_NameFilter);
    Get(filter.Get(), &ITNameFilter::get_MatchCriterion)->SetValue(mcContains);
    // Only the last choice lacks its required Name, so the finding must carry index 2, counted
    // from zero, and the first two must add nothing.
    if (i != 2) SetText(Get(filter.Get(), &ITNameFilter::get_Name).Get(), u"x");
  }
  const std::string inner = "NameFilter:\r\n" + Missing("Name") + "End of NameFilter\r\n";
  const Verdict v = VerifyOf(record.Get());
  EXPECT_EQ(v.text, "ORNameFilterList:\r\nelement(2) - " + inner + "End of ORNameFilterList\r\n");

  // A name longer than 1900 characters in a finding is cut where the parent wraps it.
  const std::string long_text(2500, 'n');
  EXPECT_EQ(kvfc1::FormatObjectWrapper(kvfc1::tag::BillAddress, long_text),
            "BillAddress:\r\n" + long_text.substr(0, 1900) + "End of BillAddress\r\n");
  // The limit applies to the inner text alone; the element prefix comes on top of the 1900
  // characters.
  EXPECT_EQ(kvfc1::FormatElementError(7, long_text), "element(7) - " + long_text.substr(0, 1900));
  // Cut by characters: a text of two-byte characters keeps 1900 of them whole.
  std::string accents;
  // Each of these characters takes two bytes in UTF-8, so 1900 of them are 3800 bytes. A cut by
  // bytes would keep only 950.
  for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(kvfc1::FormatListWrapper(kvfc1::tag::ListID, accents),
            "ListIDList:\r\n" + accents.substr(0, 3800) + "End of ListIDList\r\n");
}

// Before each call `ok` holds the opposite of the expected answer, so a method that forgot to
// write it would be caught. A passing record leaves the message pointer null, so there is no
// string to free.
TEST(AggregateVerify, VerifyAsRequiredGivesTheTextAsABstr) {
  auto record = Make<TRecord, ITRecord>();
  auto* base = dynamic_cast<kvfc1::KVCoreBase*>(record.Get());
  kvcom::Bstr message;
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(base->VerifyAsRequired(message.Out(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(message.Utf8(), Missing("Name") + Missing("ParentRef") + "ItemSalesTaxRefList: required list is empty\r\n");

  auto valid = ValidRecord();
  BSTR untouched = nullptr;
  EXPECT_EQ(dynamic_cast<kvfc1::KVCoreBase*>(valid.Get())->VerifyAsRequired(&untouched, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(untouched, nullptr);
}

TEST(VerificationTexts, BuildersGiveTheLibraryTexts) {
  using namespace kvfc1;
  EXPECT_EQ(FormatMissingField(tag::ListID), "ListID: required field is missing\r\n");
  // The list builders append "List" to the name of the element tag, so the ListID tag is reported
  // as ListIDList.
  EXPECT_EQ(FormatRequiredListEmpty(tag::ListID), "ListIDList: required list is empty\r\n");
  EXPECT_EQ(FormatObjectWrapper(tag::Address, "x\r\n"), "Address:\r\nx\r\nEnd of Address\r\n");
  EXPECT_EQ(FormatListWrapper(tag::ListID, "x\r\n"), "ListIDList:\r\nx\r\nEnd of ListIDList\r\n");
  EXPECT_EQ(FormatORMultipleValues(), "OR object has multiple values\r\n");
  EXPECT_EQ(FormatRequiredObjectEmpty(), "Required object is empty\r\n");
  EXPECT_EQ(FormatListEmpty(), "List is empty \r\n");
  // No line end is added here; the inner finding is expected to bring its own.
  EXPECT_EQ(FormatElementError(2, "t"), "element(2) - t");
  EXPECT_EQ(FormatRequestError(1, "CustomerAddRq"), "Request[1]: CustomerAddRq\r\n");
  EXPECT_EQ(FormatMissingOnError(), "Missing 'onError' attribute. \r\n");
  // A tag without a name gives no text at all.
  for (int bad : {-1, kTagCount}) {
    EXPECT_EQ(FormatMissingField(bad), "");
    EXPECT_EQ(FormatRequiredListEmpty(bad), "");
    EXPECT_EQ(FormatObjectWrapper(bad, "x"), "");
    EXPECT_EQ(FormatListWrapper(bad, "x"), "");
  }
}

// An unknown id, be it zero, negative or too large, gives an empty text and no error. The last
// check reads the table directly, where the text is UTF-16, and expects the same words that
// FormatORMultipleValues gives.
TEST(VerificationTexts, StringTableHoldsTheLibraryTexts) {
  EXPECT_EQ(kvfc1::LoadText(kvfc1::IDS_NO_SESSION), "BeginSession method has not been called or it did not succeed.");
  EXPECT_EQ(kvfc1::LoadText(kvfc1::IDS_INTERNAL), "An internal error occured.");
  EXPECT_EQ(kvfc1::LoadText(0), "");
  EXPECT_EQ(kvfc1::LoadText(-3), "");
  EXPECT_EQ(kvfc1::LoadText(9999), "");
  EXPECT_EQ(kvfc1::LibraryStrings().Find(kvfc1::IDS_OR_MULTIPLE).value(), u"OR object has multiple values\r\n");
}

// ---- reading -------------------------------------------------------------------------------------

std::string Message(const std::function<void()>& action) {
  // Runs the action and returns the text of the parse exception. If nothing is thrown, the marker
  // text makes the caller's comparison fail instead of passing unnoticed; exceptions of other
  // types go through to the test framework.
  try {
    action();
  } catch (const SAXParseHandlerException& e) {
    // Both ways of reading the message have to agree.
    EXPECT_STREQ(e.what(), e.Message().c_str());
    return e.Message();
  }
  return "<no exception>";
}

// TQuery falls back on the throwing defaults, so even its own child tag ORListQuery is refused.
// The value appears in the message unescaped. A null pointer reads as "Unknown value", while an
// empty text leaves nothing between the blank and the full stop.
TEST(AggregateReading, DefaultsThrowTheBaseMessages) {
  auto query = Make<TQuery, ITQuery>(false);
  kvfc1::SAXParseable* reader = Reader(query.Get());
  const int name = kvfc1::tag::Name;
  const std::string_view text = "Bob & <Co>", empty;
  EXPECT_EQ(Message([&] { reader->HandleElement(name, &text); }),
            "class CustomerQuery got unexpected tag id " + Num(name) + " (Name) with value Bob & <Co>.");
  EXPECT_EQ(Message([&] { reader->HandleElement(name, nullptr); }),
            "class CustomerQuery got unexpected tag id " + Num(name) + " (Name) with value Unknown value.");
  EXPECT_EQ(Message([&] { reader->HandleElement(name, &empty); }),
            "class CustomerQuery got unexpected tag id " + Num(name) + " (Name) with value .");
  // A tag id without a name still gives a complete message, with empty brackets.
  EXPECT_EQ(Message([&] { reader->HandleElement(-1, &text); }),
            "class CustomerQuery got unexpected tag id -1 () with value Bob & <Co>.");
  EXPECT_EQ(Message([&] { reader->HandleAggregate(kvfc1::tag::ORListQuery); }),
            "class CustomerQuery got unexpected agg tag id " + Num(kvfc1::tag::ORListQuery) + " (ORListQuery).");
  // The attribute message carries the number only, without the tag name in brackets.
  EXPECT_EQ(Message([&] { reader->HandleAttribute(kvfc1::tag::requestID, &text); }),
            "class CustomerQuery got unexpected attrib = " + Num(kvfc1::tag::requestID) + " with value Bob & <Co>.");
  EXPECT_EQ(Message([&] { reader->HandleAttribute(kvfc1::tag::requestID, nullptr); }),
            "class CustomerQuery got unexpected attrib = " + Num(kvfc1::tag::requestID) + " with value Unknown value.");
  reader->EndAggregate(kvfc1::tag::ORListQuery);  // does nothing
  // The response text is carried whole, however long.
  const std::string huge_text(50000, 'z');
  const std::string_view huge = huge_text;
  // Compares lengths instead of printing 50000 characters: the fixed words, the digits of the tag
  // id and the whole value. The double blank in the literal is where the number goes.
  EXPECT_EQ(Message([&] { reader->HandleElement(name, &huge); }).size(),
            std::string("class CustomerQuery got unexpected tag id  (Name) with value .").size() + Num(name).size() +
                huge.size());
}

// Walks one response through a record: values, nested aggregates and lists are created although
// the object is read-only to clients. The limits that SetValue enforces do not apply to texts that
// arrive this way.
TEST(AggregateReading, ResponseRecordTakesItsChildrenAndStoresTextsUnchecked) {
  auto record = Make<TRecord, ITRecord>(false);
  kvfc1::SAXParseable* reader = Reader(record.Get());
  auto* base = dynamic_cast<kvfc1::KVCoreBase*>(record.Get());
  const std::string long_text(60, 'L');
  const std::string_view first = "Bob", second = long_text;
  reader->HandleElement(kvfc1::tag::Name, &first);
  reader->HandleElement(kvfc1::tag::Name, &second);  // the last text wins, beyond the limit too
  // The flag covers a single handler call and not the whole response, so between two calls the
  // object already behaves as read-only.
  EXPECT_FALSE(base->InParse());
  kvcom::Bstr value;
  Get(record.Get(), &ITRecord::get_Name)->GetValue(value.Out());
  EXPECT_EQ(value.Utf8(), second);

  kvfc1::SAXParseable* ref = reader->HandleAggregate(kvfc1::tag::ParentRef);
  ASSERT_NE(ref, nullptr);
  const std::string_view long_name = "Much longer than five";
  ref->HandleElement(kvfc1::tag::FullName, &long_name);
  ref->EndAggregate(kvfc1::tag::FullName);
  // The getter now finds a child because parsing made it; the text is far beyond the five
  // characters a client may set.
  Get(Get(record.Get(), &ITRecord::get_ParentRef).Get(), &IKVBaseRef::get_FullName)->GetValue(value.Out());
  EXPECT_EQ(value.Utf8(), long_name);
  EXPECT_EQ(base->CurrentTag(), kvfc1::tag::ParentRef);

  kvfc1::SAXParseable* bill = reader->HandleAggregate(kvfc1::tag::BillAddress);
  const std::string_view city = "Oslo";
  bill->HandleElement(kvfc1::tag::City, &city);
  // The message names the class of the reader, Address, and not the BillAddress element it stands
  // for.
  EXPECT_EQ(Message([&] { bill->HandleElement(kvfc1::tag::Phone, &city); }),
            "class Address got unexpected tag id " + Num(kvfc1::tag::Phone) + " (Phone) with value Oslo.");
  // Addr1 is a child of Address, but a plain value: arriving as an aggregate it is refused like an
  // unknown tag.
  EXPECT_EQ(Message([&] { bill->HandleAggregate(kvfc1::tag::Addr1); }),
            "class Address got unexpected agg tag id " + Num(kvfc1::tag::Addr1) + " (Addr1).");

  // Repeated aggregates add list elements.
  reader->HandleAggregate(kvfc1::tag::ShipAddress)->HandleElement(kvfc1::tag::Addr1, &city);
  // An element with no content still counts, which makes the expected count 2.
  reader->HandleAggregate(kvfc1::tag::ShipAddress);
  reader->HandleAggregate(kvfc1::tag::ItemSalesTaxRef)->HandleElement(kvfc1::tag::ListID, &first);
  LONG count = 0;
  Get(record.Get(), &ITRecord::get_ShipAddressList)->Count(&count);
  EXPECT_EQ(count, 2);
  Get(record.Get(), &ITRecord::get_ItemSalesTaxRefList)->Count(&count);
  EXPECT_EQ(count, 1);

  // Undeclared children fail the parse; the in-parse flag is cleared all the same.
  EXPECT_EQ(Message([&] { reader->HandleElement(kvfc1::tag::Phone, &first); }),
            "class CustomerAdd got unexpected tag id " + Num(kvfc1::tag::Phone) + " (Phone) with value Bob.");
  EXPECT_EQ(Message([&] { reader->HandleAggregate(kvfc1::tag::Phone); }),
            "class CustomerAdd got unexpected agg tag id " + Num(kvfc1::tag::Phone) + " (Phone).");
  EXPECT_EQ(Message([&] { reader->HandleAggregate(kvfc1::tag::Name); }),
            "class CustomerAdd got unexpected agg tag id " + Num(kvfc1::tag::Name) + " (Name).");
  // A declared tag can fail as well: AccountType with the text "Bob" gives a bare message without
  // class, tag or value.
  EXPECT_EQ(Message([&] { reader->HandleElement(kvfc1::tag::AccountType, &first); }), "Internal error.");
  // Checked after several exceptions: if a throw left the flag set, the getter below would be
  // allowed to create the child.
  EXPECT_FALSE(base->InParse());
  // Outside parsing the record still creates nothing.
  IKVBoolType* active = nullptr;
  EXPECT_EQ(record->get_IsActive(&active), S_OK);
  EXPECT_EQ(active, nullptr);
}

// The response names the alternative directly, as the choice has no element of its own. The record
// has to find the choice that owns the tag, create it and pass the text on, so the current tag
// becomes ORNotes and not AppendNotes.
TEST(AggregateReading, AlternativesOfAnOrChildArriveAtTheParent) {
  auto record = Make<TRecord, ITRecord>(false);
  kvfc1::SAXParseable* reader = Reader(record.Get());
  const std::string_view text = "appended";
  reader->HandleElement(kvfc1::tag::AppendNotes, &text);
  auto* base = dynamic_cast<kvfc1::KVCoreBase*>(record.Get());
  EXPECT_EQ(base->CurrentTag(), kvfc1::tag::ORNotes);
  auto notes = Get(record.Get(), &ITRecord::get_ORNotes);
  LONG type = -5;
  notes->get_ortype(&type);
  EXPECT_EQ(type, 1);
  kvcom::Bstr value;
  Get(notes.Get(), &ITNotes::get_AppendNotes)->GetValue(value.Out());
  EXPECT_EQ(value.Utf8(), "appended");
  ComPtr<IKVStringType> other;
  // The alternative that was not read stays absent: the call succeeds with a null pointer.
  EXPECT_EQ(notes->get_Notes(other.GetAddressOf()), S_OK);
  EXPECT_FALSE(other);
  // Both alternatives in one response: the last one read is the choice's ortype.
  reader->HandleElement(kvfc1::tag::Notes, &text);
  notes->get_ortype(&type);
  EXPECT_EQ(type, 0);
}

// Since the choice leaves no tag in the response, each alternative element that arrives starts a
// new choice in the list instead of filling the one before.
TEST(AggregateReading, ListOfOrChoicesMakesAChoicePerAlternativeElement) {
  auto record = Make<TRecord, ITRecord>(false);
  kvfc1::SAXParseable* reader = Reader(record.Get());
  const std::string_view from = "A", criterion = "Contains";
  reader->HandleAggregate(kvfc1::tag::NameRangeFilter)->HandleElement(kvfc1::tag::FromName, &from);
  reader->HandleAggregate(kvfc1::tag::NameFilter)->HandleElement(kvfc1::tag::MatchCriterion, &criterion);
  auto list = Get(record.Get(), &ITRecord::get_ORNameFilterList);
  LONG count = 0;
  list->Count(&count);
  ASSERT_EQ(count, 2);
  // Start values that no choice can report, so an unwritten result would show.
  LONG types[2] = {-9, -9};
  for (LONG i = 0; i < 2; ++i) {
    ComPtr<ITORNameFilter> choice;
    ASSERT_EQ(list->GetAt(i, choice.GetAddressOf()), S_OK);
    choice->get_ortype(&types[i]);
  }
  // The range filter was read first, so it is element 0 with type 1; the name filter follows with
  // type 0. The list keeps the reading order, whatever the order of the alternatives.
  EXPECT_EQ(types[0], 1);
  EXPECT_EQ(types[1], 0);
  ComPtr<ITORNameFilter> first;
  list->GetAt(0, first.GetAddressOf());
  kvcom::Bstr value;
  Get(Get(first.Get(), &ITORNameFilter::get_NameRangeFilter).Get(), &ITNameRangeFilter::get_FromName)
      ->GetValue(value.Out());
  EXPECT_EQ(value.Utf8(), "A");
  // A tag that is none of the choice's alternatives, handed to the list, fails in the choice.
  kvfc1::SAXParseable* list_reader = Reader(list.Get());
  // The exception comes from the choice that the list passed the tag to, hence the class
  // ORNameFilter in the message and not the list's name.
  EXPECT_EQ(Message([&] { list_reader->HandleAggregate(kvfc1::tag::Address); }),
            "class ORNameFilter got unexpected agg tag id " + Num(kvfc1::tag::Address) + " (Address).");
}

}  // namespace
