// To-dos: the requests with the notes choice and the to-do query's own choice and filter, the
// record (every child required) and its list as a response fills them.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

#include "com/errorinfo.h"
#include "responses.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Passed by address to the tests that build objects directly; the document test at the end gives
// the same pair to ReadResponse as two plain numbers.
const VersionPair kV11{1, 1};

// Length is checked when the value is set, a missing child only when the request is verified, so
// the two kinds of failure show up at different calls.
TEST(ToDoAdd, NotesAreRequiredAndTake4095Characters) {
  auto add = Make<CToDoAdd, IToDoAdd>(true, &kV11);
  ASSERT_EQ(Get(add.Get(), &IToDoAdd::get_IsDone)->SetValue(VARIANT_FALSE), S_OK);
  // The whole text is compared, so Notes has to be the only complaint at this point.
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Notes: required field is missing\r\n");
  auto notes = Get(add.Get(), &IToDoAdd::get_Notes);
  // 4096 is one past the limit and is refused by SetValue itself.
  EXPECT_EQ(notes->SetValue(kvcom::Bstr(std::u16string(4096, u'n'))), KV_E_TOO_LONG);
  // The accented letter takes two bytes in UTF-8, so this value is 4095 characters but 8190 bytes;
  // its acceptance shows that the limit counts characters.
  EXPECT_EQ(notes->SetValue(kvcom::Bstr(std::u16string(4095, u'\u00e9'))), S_OK);
  ASSERT_EQ(notes->SetValue(kvcom::Bstr(u"Call Adams <sketch & quote>")), S_OK);
  // A DATE counts days from 1899-12-30, and its whole part alone is written, as a plain date
  // without a time.
  ASSERT_EQ(Get(add.Get(), &IToDoAdd::get_ReminderDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  EXPECT_EQ(Written(add.Get(), "ToDoAddRq"),
            "<ToDoAddRq>\r\n<ToDoAdd>\r\n<Notes>Call Adams &lt;sketch &amp; quote&gt;</Notes>\r\n"
            "<IsDone>0</IsDone>\r\n<ReminderDate>2003-01-10</ReminderDate>\r\n</ToDoAdd>\r\n</ToDoAddRq>\r\n");
}

// Values are set here in another order than they are written: IsDone goes in first but comes out
// last, so the place of a child does not depend on the order of the calls.
TEST(ToDoMod, TheChosenNotesStandAtTheThirdPlace) {
  auto mod = Make<CToDoMod, IToDoMod>(true, &kV11);
  ASSERT_EQ(Get(mod.Get(), &IToDoMod::get_IsDone)->SetValue(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Get(mod.Get(), &IToDoMod::get_ListID)->SetValue(kvcom::Bstr(u"550000-1041843684")), S_OK);
  auto notes = Get(mod.Get(), &IToDoMod::get_ORNotes);
  // The leading blank belongs to the value and must survive into the written element.
  SetText(Get(notes.Get(), &IORNotes::get_AppendNotes).Get(), u" - quote sent");
  ENORNotes which = ornNA;
  ASSERT_EQ(notes->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ornAppendNotes);
  // The chosen notes already satisfy the choice, which leaves the unset EditSequence as the only
  // complaint.
  EXPECT_EQ(VerifyOf(mod.Get()).text, "EditSequence: required field is missing\r\n");
  SetText(Get(mod.Get(), &IToDoMod::get_EditSequence).Get(), u"1041843684");
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  // The choice leaves no element of its own: AppendNotes stands directly between EditSequence and
  // IsDone.
  EXPECT_EQ(Written(mod.Get(), "ToDoModRq"),
            "<ToDoModRq>\r\n<ToDoMod>\r\n<ListID>550000-1041843684</ListID>\r\n<EditSequence>1041843684</EditSequence>\r\n"
            "<AppendNotes> - quote sent</AppendNotes>\r\n<IsDone>1</IsDone>\r\n</ToDoMod>\r\n</ToDoModRq>\r\n");
  // Replacing and appending at once is refused.
  SetText(Get(notes.Get(), &IORNotes::get_Notes).Get(), u"new");
  // Setting Notes did not clear AppendNotes, so both alternatives hold a value and verification
  // reports the choice by name.
  const Verdict both = VerifyOf(mod.Get());
  EXPECT_FALSE(both.ok);
  EXPECT_EQ(both.text, "ORNotes:\r\nOR object has multiple values\r\nEnd of ORNotes\r\n");
}

// The choice is fetched from the query, so query must stay declared before it: members are
// initialized in declaration order. Each test gets a fresh pair.
struct ToDoQueryFixture : testing::Test {
  ComPtr<IToDoQuery> query = Make<CToDoQuery, IToDoQuery>(true, &kV11);
  ComPtr<IORToDoListQuery> choice = Get(query.Get(), &IToDoQuery::get_ORToDoListQuery);

  ENORToDoListQuery Which() {
    ENORToDoListQuery which = ortdlqNA;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(choice->get_ortype(&which), S_OK);
    return which;
  }
};

TEST_F(ToDoQueryFixture, DoneStatusAloneStandsInTheRequest) {
  // Must be read before any alternative is fetched, since fetching one changes the answer.
  EXPECT_EQ(Which(), ortdlqNA);
  EXPECT_EQ(Written(query.Get(), "ToDoQueryRq"), "<ToDoQueryRq>\r\n</ToDoQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // Fetching the filter is enough to select it; nothing has been set in it yet.
  auto filter = Get(choice.Get(), &IORToDoListQuery::get_ToDoListFilter);
  EXPECT_EQ(Which(), ortdlqToDoListFilter);
  ASSERT_EQ(Get(filter.Get(), &IToDoListFilter::get_DoneStatus)->SetValue(dsNotDoneOnly), S_OK);
  EXPECT_EQ(Written(query.Get(), "ToDoQueryRq"),
            "<ToDoQueryRq>\r\n<DoneStatus>NotDoneOnly</DoneStatus>\r\n</ToDoQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

// DoneStatus is set first and written last, after the status, date and name filters.
TEST_F(ToDoQueryFixture, FilterChildrenInTheirOrder) {
  auto filter = Get(choice.Get(), &IORToDoListQuery::get_ToDoListFilter);
  ASSERT_EQ(Get(filter.Get(), &IToDoListFilter::get_DoneStatus)->SetValue(dsAll), S_OK);
  // Two levels down: the name filter is itself a choice and writes no element, while the range
  // chosen in it does write its own.
  auto range = Get(Get(filter.Get(), &IToDoListFilter::get_ORNameFilter).Get(), &IORNameFilter::get_NameRangeFilter);
  SetText(Get(range.Get(), &INameRangeFilter::get_FromName).Get(), u"A");
  ASSERT_EQ(Get(filter.Get(), &IToDoListFilter::get_FromModifiedDate)->SetValue(37622.0), S_OK);  // 2003-01-01
  ASSERT_EQ(Get(filter.Get(), &IToDoListFilter::get_ActiveStatus)->SetValue(asActiveOnly), S_OK);
  EXPECT_EQ(Written(query.Get(), "ToDoQueryRq"),
            "<ToDoQueryRq>\r\n<ActiveStatus>ActiveOnly</ActiveStatus>\r\n"
            "<FromModifiedDate>2003-01-01</FromModifiedDate>\r\n"
            "<NameRangeFilter>\r\n<FromName>A</FromName>\r\n</NameRangeFilter>\r\n"
            "<DoneStatus>All</DoneStatus>\r\n</ToDoQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

// The reported type follows the alternative fetched last, whereas verification looks at which
// alternatives hold data. The two can therefore disagree, as the steps below show.
TEST_F(ToDoQueryFixture, IdentifiersAndAFilterTogetherFail) {
  auto ids = Get(choice.Get(), &IORToDoListQuery::get_ListIDList);
  EXPECT_EQ(Which(), ortdlqListID);
  // A 37-character identifier is refused and not kept: the request written below holds only the
  // entry added next.
  EXPECT_EQ(ids->Add(kvcom::Bstr(std::u16string(37, u'1'))), KV_E_TOO_LONG);
  ASSERT_EQ(ids->Add(kvcom::Bstr(u"560000-1041843685")), S_OK);
  EXPECT_EQ(Written(query.Get(), "ToDoQueryRq"),
            "<ToDoQueryRq>\r\n<ListID>560000-1041843685</ListID>\r\n</ToDoQueryRq>\r\n");
  // The identifier list keeps its entry although the type now names the filter.
  auto filter = Get(choice.Get(), &IORToDoListQuery::get_ToDoListFilter);
  EXPECT_EQ(Which(), ortdlqToDoListFilter);
  EXPECT_TRUE(VerifyOf(query.Get()).ok) << "an empty filter holds no data";
  // One value in the filter is enough to make both alternatives hold data, and the same
  // verification now fails.
  ASSERT_EQ(Get(filter.Get(), &IToDoListFilter::get_MaxReturned)->SetValue(1), S_OK);
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORToDoListQuery:\r\nOR object has multiple values\r\nEnd of ORToDoListQuery\r\n");
}

TEST(ToDoRet, FilledThroughItsHandlersAndRefusesAggregates) {
  auto record = Make<CToDoRet, IToDoRet>(false, &kV11);
  // Elements are handed straight to the record's handlers, without a document or parser around
  // them.
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Notes", "Order mulch for the spring season");
  Element(reader, "IsDone", "true");
  Element(reader, "ReminderDate", "2003-01-08");
  EXPECT_EQ(TextOf(Get(record.Get(), &IToDoRet::get_Notes).Get()), "Order mulch for the spring season");
  // Starts at the opposite of the expected value, so a getter that leaves it untouched cannot
  // pass.
  VARIANT_BOOL done = VARIANT_FALSE;
  ASSERT_EQ(Get(record.Get(), &IToDoRet::get_IsDone)->GetValue(&done), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  DATE reminder = 0;
  ASSERT_EQ(Get(record.Get(), &IToDoRet::get_ReminderDate)->GetValue(&reminder), S_OK);
  EXPECT_EQ(reminder, 37629.0);  // 2003-01-08
  // IsActive was not delivered, so its getter yields a null pointer rather than an object with a
  // default value.
  EXPECT_FALSE(Get(record.Get(), &IToDoRet::get_IsActive));
  // The record takes Notes directly and knows neither the choice nor AppendNotes, which belong to
  // the modify request; both are refused with an exception naming the record and the tag.
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("ORNotes")); }), UnexpectedAggregate("ToDoRet", "ORNotes"));
  EXPECT_EQ(Thrown([&] { Element(reader, "AppendNotes", "x"); }), UnexpectedElement("ToDoRet", "AppendNotes", "x"));
}

TEST(ToDoRetList, ReadOnlyListAndTheRecordsOfAddAndMod) {
  IKVBase* detail = nullptr;
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("ToDoQueryRs"), &detail, &is_list, &kV11));
  // Takes over the reference just returned; detail stays usable as a plain pointer only while
  // owned lives.
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  EXPECT_TRUE(is_list);
  EXPECT_EQ(TypeOfObject(detail).name, "ToDoRetList");
  EXPECT_EQ(TypeOfObject(detail).value, 389);
  ComPtr<IToDoRetList> list;
  ASSERT_EQ(owned.As(&list), S_OK);
  // A deliberately bogus non-null pointer, there so that the null check below proves Append
  // cleared it. It must not be dereferenced or released.
  IToDoRet* appended = reinterpret_cast<IToDoRet*>(&is_list);
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  ExpectAddAndModHoldOneRecord("ToDo", "ToDoRet", 302, &kV11);
}

TEST(ToDoDocument, QueryAnswerReadIntoTypedRecords) {
  // The second record leaves out its times, EditSequence and ReminderDate, which the last check
  // relies on.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<ToDoQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<ToDoRet>\r\n<ListID>550000-1041843684</ListID>\r\n<TimeCreated>2003-01-06T09:01:24</TimeCreated>\r\n"
      u"<TimeModified>2003-01-06T09:01:24</TimeModified>\r\n<EditSequence>1041843684</EditSequence>\r\n"
      u"<Notes>Call Adams about the kitchen garden &lt;sketch &amp; quote&gt;</Notes>\r\n"
      u"<IsActive>true</IsActive>\r\n<IsDone>false</IsDone>\r\n<ReminderDate>2003-01-10</ReminderDate>\r\n</ToDoRet>\r\n"
      u"<ToDoRet>\r\n<ListID>570000-1041843686</ListID>\r\n<Notes>Renew the liability insurance</Notes>\r\n"
      u"<IsActive>false</IsActive>\r\n<IsDone>false</IsDone>\r\n</ToDoRet>\r\n"
      u"</ToDoQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  // The error description is taken only if the assertion fails, as the streamed part is not
  // evaluated otherwise.
  ASSERT_EQ(ReadResponse(document, set.GetAddressOf(), 1, 1), S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  ComPtr<IResponseList> responses;
  ComPtr<IResponse> response;
  ComPtr<IKVBase> detail;
  ComPtr<IToDoRetList> list;
  ASSERT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ASSERT_EQ(responses->GetAt(0, response.GetAddressOf()), S_OK);
  ASSERT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  // The null test comes first so that As is not called on an empty pointer.
  ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // Fatal on purpose, since the two GetAt calls below need both records.
  ASSERT_EQ(count, 2);
  ComPtr<IToDoRet> first, second;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, second.GetAddressOf()), S_OK);
  // The entities in the document come back as the plain characters.
  EXPECT_EQ(TextOf(Get(first.Get(), &IToDoRet::get_Notes).Get()),
            "Call Adams about the kitchen garden <sketch & quote>");
  DATE created = 0;
  ASSERT_EQ(Get(first.Get(), &IToDoRet::get_TimeCreated)->GetValue(&created), S_OK);
  // The time is a fraction of a day: 9 hours and 84 seconds are 32484 seconds, about 0.376 of
  // 86400. The tolerance of 1e-9 day is under a tenth of a millisecond and absorbs rounding.
  EXPECT_NEAR(created, 37627.0 + (9 * 3600 + 84) / 86400.0, 1e-9);  // 2003-01-06T09:01:24
  kvcom::Bstr edit;
  ASSERT_EQ(Get(first.Get(), &IToDoRet::get_EditSequence)->GetValue(edit.Out()), S_OK);
  EXPECT_EQ(edit.Utf8(), "1041843684");
  VARIANT_BOOL active = VARIANT_TRUE;
  ASSERT_EQ(Get(second.Get(), &IToDoRet::get_IsActive)->GetValue(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  EXPECT_FALSE(Get(second.Get(), &IToDoRet::get_ReminderDate)) << "required, but a record may lack it";
}

}  // namespace
