// The 24 enum value types: every name and value of every table, the refusals and the states.
#include <gtest/gtest.h>

#include <string>

#include "kvfc1/enums.h"
#include "value_testing.h"

using kvcom::Bstr;
using kvcom::ComPtr;
using kvfc1_test::Receive;
using kvfc1_test::Utf8Of;
using kvfc1_test::XmlText;

namespace {

// Holds the enum value types against one hand-written table of names, constant prefixes and
// counts. CheckEnum takes one type through its setters, getters and lookup functions, and
// KVFC1_ENUM_TYPES expands that check for each type. The table walks pair entries by position, so
// the rows of kExpected must stand in the order of the macro list, of EnumDescs and of
// EnumDispInterfaces. The later tests follow single value objects through refused input, a
// received word and the unset and empty states.
struct Expected {
  const char* name;
  // Not unique: ENDateMacro and ENDeliveryMethod share dm, so a prefix alone does not identify an
  // enum.
  const char* prefix;
  // Values run from 0 without gaps, so 16 means that 0 to 15 are valid and 16 is the first one
  // refused.
  int count;
};
// Names, constant prefixes and counts in type-library order.
constexpr Expected kExpected[] = {
    {"ENAccountType", "at", 16},       {"ENActiveStatus", "as", 3},
    {"ENAgingReportBasis", "arb", 2},  {"ENCalculateChargesFrom", "ccf", 2},
    {"ENDateMacro", "dm", 8},          {"ENDeliveryMethod", "dm", 3},
    {"ENDetailAccountType", "dat", 1}, {"ENDoneStatus", "ds", 3},
    {"ENEmployeeType", "et", 4},       {"ENFirstDayOfWeek", "fdow", 7},
    {"ENFirstMonthFiscalYear", "fmfy", 12}, {"ENFirstMonthIncomeTaxYear", "fmity", 12},
    {"ENGender", "g", 2},              {"ENJobStatus", "js", 6},
    {"ENListDelType", "ldt", 27},      {"ENMatchCriterion", "mc", 3},
    {"ENOperator", "o", 5},            {"ENPaidStatus", "ps", 3},
    {"ENPaySalesTax", "pst", 3},       {"ENSummaryReportBasis", "srb", 2},
    {"ENTxnDelType", "tdt", 15},       {"ENTxnType", "tt", 6},
    {"ENTxnVoidType", "tvt", 9},       {"ENWageType", "wt", 2},
};

// Every value <-> word of one enum type, through both setters and both getters.
template <class E, class I>
void CheckEnum(HRESULT (*create)(I**, bool), const Expected& expected) {
  SCOPED_TRACE(expected.name);
  const kvfc1::EnumTable& table = kvfc1::EnumTableOf<E>();
  EXPECT_STREQ(table.enum_name, expected.name);
  // Fatal on purpose: the loops below index names up to this count.
  ASSERT_EQ(table.count, expected.count);
  EXPECT_EQ(table.names[table.count], nullptr);

  ComPtr<I> v;
  ASSERT_EQ(create(v.GetAddressOf(), true), S_OK);
  for (int value = 0; value < table.count; ++value) {
    const std::string word = table.names[value];
    ASSERT_EQ(v->SetValue(static_cast<E>(value)), S_OK);
    EXPECT_EQ(XmlText(v.Get()), word);
    // No table holds -7, so a getter that returned S_OK without writing would show up in the
    // comparison.
    E back = static_cast<E>(-7);
    EXPECT_EQ(v->GetValue(&back), S_OK);
    EXPECT_EQ(back, value);
    EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetAsString(out); }), word);

    // Clears what SetValue left, so the value read next can only come from SetAsString.
    ASSERT_EQ(v->Unset(), S_OK);
    ASSERT_EQ(v->SetAsString(Bstr::FromUtf8(word).Get()), S_OK);
    EXPECT_EQ(v->GetValue(&back), S_OK);
    EXPECT_EQ(back, value);
    EXPECT_EQ(kvfc1::LookupEnumValue(table, word), value);
    EXPECT_STREQ(kvfc1::LookupEnumName(table, value), word.c_str());
  }
  // Out of the table: refused, the value set before stays.
  ASSERT_EQ(v->SetValue(static_cast<E>(0)), S_OK);
  // Just below the table, its null end entry, one past that, and a far value. For a count of 16
  // these are -1, 16, 17 and 1 << 30.
  for (int bad : {-1, table.count, table.count + 1, 1 << 30}) {
    EXPECT_EQ(v->SetValue(static_cast<E>(bad)), kvfc1::KV_E_ENUM_RANGE) << bad;
    EXPECT_EQ(XmlText(v.Get()), table.names[0]);
  }
  EXPECT_EQ(kvfc1::LookupEnumName(table, -1), nullptr);
  EXPECT_EQ(kvfc1::LookupEnumName(table, table.count), nullptr);
  // Not found is -1 because 0 is a valid value in each table.
  EXPECT_EQ(kvfc1::LookupEnumValue(table, ""), -1);
}

TEST(EnumTypes, EveryTableBothWays) {
  std::size_t i = 0;
// The bound is checked before i++ indexes kExpected, so a type added to the macro list without a
// row fails here instead of reading past the array.
#define CHECK_ONE(Name)                                                                \
  ASSERT_LT(i, std::size(kExpected));                                                 \
  CheckEnum<EN##Name, IKVEN##Name##Type>(kvfc1::CKVEN##Name##Type::Create, kExpected[i++]);
  KVFC1_ENUM_TYPES(CHECK_ONE)
#undef CHECK_ONE
  EXPECT_EQ(i, 24u);
}

TEST(EnumTypes, TypeLibraryConstantsArePrefixAndWord) {
  const auto descs = kvfc1::EnumDescs();
  ASSERT_EQ(descs.size(), std::size(kExpected));
  for (std::size_t i = 0; i < descs.size(); ++i) {
    const kvcom::EnumDesc& desc = *descs[i];
    SCOPED_TRACE(desc.name);
    EXPECT_STREQ(desc.name, kExpected[i].name);
    ASSERT_EQ(desc.value_count, kExpected[i].count);
    // The table whose enum has this name.
    const kvfc1::EnumTable* table = nullptr;
// The description gives the enum only as text, while EnumTableOf needs the type. The macro
// therefore expands to one name comparison per type, and the matching one sets the table.
#define FIND_ONE(Name) \
  if (std::string_view(desc.name) == "EN" #Name) table = &kvfc1::EnumTableOf<EN##Name>();
    KVFC1_ENUM_TYPES(FIND_ONE)
#undef FIND_ONE
    ASSERT_NE(table, nullptr);
    for (int v = 0; v < desc.value_count; ++v) {
      EXPECT_EQ(desc.values[v].value, v);
      // For ENAccountType and v = 15 this compares with "at" + "NonPosting", that is atNonPosting.
      EXPECT_EQ(std::string(desc.values[v].name), std::string(kExpected[i].prefix) + table->names[v]);
    }
  }
  const auto tables = kvfc1::EnumDispInterfaces();
  ASSERT_EQ(tables.size(), 24u);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(std::string(tables[i]->name), "IKV" + std::string(kExpected[i].name) + "Type");
    EXPECT_EQ(tables[i]->base, &kvfc1::kDispIBasicPropertyType);
  }
}

// A word has a number only within its own table: "Check" is 11, 2 and 5 in three of them, and
// "All" is 2 or 0. A number must not be carried from one enum type to another.
TEST(EnumTypes, TheSameWordMeansDifferentValues) {
  EXPECT_EQ(kvfc1::LookupEnumValue(kvfc1::EnumTableOf<ENActiveStatus>(), "All"), asAll);
  EXPECT_EQ(asAll, 2);
  EXPECT_EQ(kvfc1::LookupEnumValue(kvfc1::EnumTableOf<ENDoneStatus>(), "All"), 2);
  EXPECT_EQ(kvfc1::LookupEnumValue(kvfc1::EnumTableOf<ENPaidStatus>(), "All"), psAll);
  EXPECT_EQ(psAll, 0);
  EXPECT_EQ(tdtInvoice, 0);
  EXPECT_EQ(ttInvoice, 0);
  EXPECT_EQ(tvtInvoice, 0);
  EXPECT_EQ(kvfc1::LookupEnumValue(kvfc1::EnumTableOf<ENTxnDelType>(), "Check"), 11);
  EXPECT_EQ(kvfc1::LookupEnumValue(kvfc1::EnumTableOf<ENTxnType>(), "Check"), 2);
  EXPECT_EQ(kvfc1::LookupEnumValue(kvfc1::EnumTableOf<ENTxnVoidType>(), "Check"), 5);
  // These are the last values of tables with 12, 27 and 16 entries. A word inserted or dropped
  // earlier in the table would shift them.
  EXPECT_EQ(fmityDecember, 11);
  EXPECT_EQ(ldtItemGroup, 26);
  EXPECT_EQ(atNonPosting, 15);
}

TEST(EnumTypes, SetAsStringIsCaseSensitiveAndRefusesUnknownWords) {
  ComPtr<IKVENActiveStatusType> v;
  ASSERT_EQ(kvfc1::CKVENActiveStatusType::Create(v.GetAddressOf()), S_OK);
  ASSERT_EQ(v->SetAsString(Bstr(u"All").Get()), S_OK);
  ENActiveStatus s = asActiveOnly;
  EXPECT_EQ(v->GetValue(&s), S_OK);
  EXPECT_EQ(s, asAll);
  // Matching is exact: other case, a blank at either end, a shortened word and the empty text are
  // each refused, and "All" stays set.
  for (const char16_t* bad : {u"all", u"ALL", u"", u" All", u"All ", u"Al"}) {
    EXPECT_EQ(v->SetAsString(Bstr(bad).Get()), kvfc1::KV_E_ENUM_RANGE);
    EXPECT_EQ(XmlText(v.Get()), "All");
  }
  EXPECT_EQ(v->SetAsString(nullptr), kvfc1::KV_E_ENUM_RANGE);
}

TEST(EnumTypes, WordsWithSpecialMeaning) {
  ComPtr<IKVENJobStatusType> job;
  ASSERT_EQ(kvfc1::CKVENJobStatusType::Create(job.GetAddressOf()), S_OK);
  ASSERT_EQ(job->SetValue(jsNone), S_OK);
  EXPECT_EQ(XmlText(job.Get()), "None");  // a word like any other, not an absent element

  ComPtr<IKVENDetailAccountTypeType> detail;
  ASSERT_EQ(kvfc1::CKVENDetailAccountTypeType::Create(detail.GetAddressOf()), S_OK);
  EXPECT_EQ(detail->SetValue(datToBeDetermined), S_OK);
  // This table has a single word, so 1 is already out of range.
  EXPECT_EQ(detail->SetValue(static_cast<ENDetailAccountType>(1)), kvfc1::KV_E_ENUM_RANGE);
}

TEST(EnumTypes, ResponseWordOutsideTheTable) {
  ComPtr<IKVENAccountTypeType> v;
  ASSERT_EQ(kvfc1::CKVENAccountTypeType::Create(v.GetAddressOf()), S_OK);
  // A received word is kept as text even when the table lacks it, whereas SetAsString would refuse
  // it. Only the numeric getter fails, and it leaves its output alone.
  Receive(v.Get(), "MoonBase");
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetAsString(out); }), "MoonBase");
  ENAccountType t = atBank;
  EXPECT_EQ(v->GetValue(&t), kvfc1::KV_E_ENUM_RANGE);
  EXPECT_EQ(t, atBank);
  EXPECT_EQ(XmlText(v.Get()), "MoonBase");
}

TEST(EnumTypes, StatesAndGetterCodes) {
  ComPtr<IKVENGenderType> v;
  ASSERT_EQ(kvfc1::CKVENGenderType::Create(v.GetAddressOf()), S_OK);
  ENGender g = gFemale;
  // A marker address that is compared but never dereferenced. It shows that a failing getter does
  // not write its output.
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(v->GetValue(&g), kvfc1::KV_E_NOT_SET);
  EXPECT_EQ(v->GetAsString(&text), kvfc1::KV_E_NOT_SET);
  EXPECT_EQ(XmlText(v.Get()), "<unset>");
  ASSERT_EQ(v->SetValue(gMale), S_OK);
  // Follows a successful SetValue, so the checks below also prove that the empty state replaces an
  // earlier value.
  ASSERT_EQ(v->SetEmpty(), S_OK);
  EXPECT_EQ(v->GetValue(&g), kvfc1::KV_E_SET_EMPTY);
  EXPECT_EQ(v->GetAsString(&text), kvfc1::KV_E_SET_EMPTY);
  EXPECT_EQ(XmlText(v.Get()), "");  // written as an empty element
  EXPECT_EQ(g, gFemale);
  EXPECT_EQ(text, reinterpret_cast<BSTR>(0x1));
  // A plain pointer that is not released here and is used only while v holds the object.
  kvfc1::BasicPropertyType* state = kvfc1::AsBasicProperty(v.Get());
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->HasValue());
  ASSERT_EQ(v->Unset(), S_OK);
  EXPECT_FALSE(state->IsValueSet());

  ComPtr<IBasicPropertyType> basic;
  EXPECT_EQ(v.As(&basic), S_OK);
  ComPtr<IKVENWageTypeType> other;
  // Both enums have two values, yet an object answers only for the interface of its own enum.
  EXPECT_EQ(v.As(&other), E_NOINTERFACE);
}

}  // namespace
