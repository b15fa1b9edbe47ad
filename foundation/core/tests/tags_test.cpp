// The tag dictionary: the whole table, its order and its look-ups.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "com/guid.h"
#include "kvfc1/core_base.h"
#include "kvfc1/tags.h"

namespace {

using kvfc1::FindTagId;
using kvfc1::GetTagName;
using kvfc1::kTagCount;
using kvfc1::TagDefs;

// Order is by byte value as strcmp sees it, so upper-case names come before lower-case ones. The
// strict less-than also rules out duplicates. With 783 names the ids run from 0 to 782.
TEST(TagTable, HasTheWholeVocabularyInByteOrder) {
  ASSERT_EQ(kTagCount, 783);
  EXPECT_STREQ(TagDefs[0], "ARAccountRef");
  EXPECT_STREQ(TagDefs[782], "trnUID");
  // The end marker takes index 783, one past the last id. It would break the order after "trnUID",
  // which is why the loop below stops at kTagCount.
  EXPECT_STREQ(TagDefs[783], "LastTagEntry");
  for (int i = 1; i < kTagCount; ++i)
    EXPECT_LT(std::strcmp(TagDefs[i - 1], TagDefs[i]), 0) << TagDefs[i - 1] << " / " << TagDefs[i];
}

TEST(TagTable, AttributesAreTheLastNineNames) {
  const char* attributes[] = {"messageSetStatusCode", "newMessageSetID", "oldMessageSetID",
                              "onError",              "requestID",       "statusCode",
                              "statusMessage",        "statusSeverity",  "trnUID"};
  // The attribute names start in lower case, which sorts after upper case in bytes, so they fill
  // the end of the table: 783 - 9 = 774 is the first of them.
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(TagDefs[774 + i], attributes[i]);
  // An upper-case name just before them shows that there is no tenth. The cast is needed because
  // isupper is undefined for a negative char.
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(TagDefs[773][0])));
}

TEST(TagTable, FrameNamesFollowJournalEntryRet) {
  const int journal = FindTagId("JournalEntryRet");
  // A miss returns -1, and -1 + 1 would then be compared as if it were the real id 0, so the test
  // stops here.
  ASSERT_GE(journal, 0);
  EXPECT_EQ(FindTagId("KVXML"), journal + 1);
  EXPECT_EQ(FindTagId("KVXMLMsgsRq"), journal + 2);
  EXPECT_EQ(FindTagId("KVXMLMsgsRs"), journal + 3);
  // These five names are neighbours in the byte order, so a new name that sorts between them
  // shifts the ids and fails this test.
  EXPECT_EQ(FindTagId("LastCheckNumber"), journal + 4);
}

TEST(TagTable, EveryIdRoundTripsThroughItsName) {
  for (int id = 0; id < kTagCount; ++id) {
    std::string name;
    ASSERT_TRUE(GetTagName(id, name));
    EXPECT_EQ(name, TagDefs[id]);
    EXPECT_EQ(FindTagId(name), id) << name;
    EXPECT_EQ(kvfc1::TagName(id), name);
    EXPECT_STREQ(kvfc1::TagNameCStr(id), TagDefs[id]);
  }
}

// An id is a position in the sorted table. Inserting a name moves the ids after it up by one, so
// the constants have to change together with the table.
TEST(TagTable, ConstantsAreThePositions) {
  namespace tag = kvfc1::tag;
  EXPECT_EQ(tag::ARAccountRef, 0);
  EXPECT_EQ(tag::trnUID, 782);
  EXPECT_EQ(tag::KVXMLMsgsRq, FindTagId("KVXMLMsgsRq"));
  EXPECT_EQ(tag::requestID, FindTagId("requestID"));
  EXPECT_EQ(tag::EMPTY, FindTagId("EMPTY"));
  EXPECT_EQ(tag::SalesTaxCodeQueryRs, FindTagId("SalesTaxCodeQueryRs"));
  EXPECT_EQ(tag::RatePercent, FindTagId("RatePercent"));
}

TEST(TagTable, NamesOutsideTheVocabularyHaveNoId) {
  // The misses cover the empty name, the end marker, wrong case, a trailing space, names sorting
  // before the first and after the last entry, an extension of the last name and a bare prefix of
  // a real one.
  const char* misses[] = {"",        "LastTagEntry", "KVBaseRef",     "PaymentMethodRetList",
                          "listID",  "LISTID",       "ListId",        "ListID ",
                          "zzz",     "trnUIDx",      "AAA",           "KVXMLMsgsR"};
  for (const char* name : misses) EXPECT_EQ(FindTagId(name), -1) << '"' << name << '"';
  // A name with an embedded NUL is not its prefix.
  EXPECT_EQ(FindTagId(std::string_view("ListID\0x", 8)), -1);
}

TEST(TagTable, IdsWithoutANameLeaveTheTextAlone) {
  // Id 783 matters most here: the array does hold text at that index, but it is the marker, so the
  // look-ups must refuse it.
  for (int id : {-1, 783, 784, -1000000}) {
    std::string name = "kept";
    EXPECT_FALSE(GetTagName(id, name)) << id;
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(kvfc1::TagName(id).empty());
    EXPECT_EQ(kvfc1::TagNameCStr(id), nullptr);
  }
}

// COM clients ask for an interface by this id, so a change in how it is derived would cut off
// clients built with the old value.
TEST(ProjectIdentifiers, InterfaceIdsMatchTheGenerator) {
  // tools/kvgen/tests checks the same literal for its own derivation.
  EXPECT_EQ(kvcom::GuidToString(kvcom::IidOf<IKVBase>()), "{52E26DCD-721A-5959-82CE-5F5A28B3CEB4}");
}

}  // namespace
