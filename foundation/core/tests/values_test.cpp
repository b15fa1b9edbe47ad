// The eleven value types: setters, getters, limits, states and the text the writer sees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kvfc1/values.h"
#include "value_testing.h"

using kvcom::Bstr;
using kvcom::ComPtr;
using kvfc1::kNoLimit;
using kvfc1_test::Receive;
using kvfc1_test::Utf8Of;
using kvfc1_test::XmlText;

namespace {

// The checks compare this by pointer, not by letters, so a refused case must name this constant; a
// literal with the same text would be taken as the expected output.
constexpr const char* kRefused = "<refused>";

// Serves the types whose creator takes a flag, which is passed as false here; string and integer
// creators take a limit instead and are called directly. A failure is reported with EXPECT,
// because gtest's ASSERT macros need a function that returns void.
template <class I>
ComPtr<I> Make(HRESULT (*create)(I**, bool)) {
  ComPtr<I> p;
  EXPECT_EQ(create(p.GetAddressOf(), false), S_OK);
  return p;
}

// ---- the four decimal types ------------------------------------------------------------------

struct DecimalCase {
  double value;
  const char* text;  // kRefused: 0x80040305 and the earlier value stays
};

// Each case runs on a new object that already holds 7, so a refused value can be told from one
// that cleared or replaced the earlier text. An accepted value is checked twice: as the text the
// writer sees and as the number read back from it.
template <class I>
void CheckDecimalSetValue(HRESULT (*create)(I**, bool), const std::vector<DecimalCase>& cases) {
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    ComPtr<I> v = Make(create);
    ASSERT_EQ(v->SetValue(7), S_OK);  // an earlier value that a refusal must keep
    const std::string before = XmlText(v.Get());
    const HRESULT hr = v->SetValue(c.value);
    // Pointer comparison: true only for cases that name the constant itself.
    if (c.text == kRefused) {
      EXPECT_EQ(hr, kvfc1::KV_E_INVALID_VALUE);
      EXPECT_EQ(XmlText(v.Get()), before);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(XmlText(v.Get()), c.text);
      // No accepted case is -1, so a getter that returned S_OK without writing its result would
      // show up.
      double back = -1;
      EXPECT_EQ(v->GetValue(&back), S_OK);
      // Exact equality is meant: 0.1 becomes "0.10" and must read back as the same double.
      // Negative zero passes as well, since 0.0 and -0.0 compare equal although the text has lost
      // the sign.
      EXPECT_EQ(back, c.value);
    }
  }
}

// NaN can only stand in refused cases: it is unequal to itself, so the read-back comparison of an
// accepted case would fail.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Up to eight digits may stand before the point, so 99999999.99 is the largest amount and
// 100000000 is refused, with the same bounds below zero. A number that two decimals cannot express
// is refused, not rounded: 1.005 would have to become 1.00 or 1.01, and neither reads back as
// 1.005.
TEST(AmountType, SetValueFormatsTwoDecimalsAndRefusesMore) {
  CheckDecimalSetValue<IKVAmountType>(kvfc1::CKVAmountType::Create,
                                      {{12.5, "12.50"},
                                       {12, "12.00"},
                                       {0, "0.00"},
                                       {-0.0, "0.00"},
                                       {0.1, "0.10"},
                                       {-3.07, "-3.07"},
                                       {99999999.99, "99999999.99"},
                                       {-99999999.99, "-99999999.99"},
                                       {0.005, kRefused},    // would need a third decimal
                                       {1.005, kRefused},    // nothing is rounded
                                       {100000000, kRefused},
                                       {-100000000, kRefused},
                                       {kNaN, kRefused},
                                       {kInf, kRefused}});
}

TEST(AmountType, EveryCentValueIsAccepted) {
  // The exactness check reads the formatted text back; with a correctly rounded reader every
  // value with two decimals passes, large ones included.
  ComPtr<IKVAmountType> v = Make(kvfc1::CKVAmountType::Create);
  // Refusals are counted and checked once at the end, so a broken check gives one failure with a
  // total, not hundreds of thousands of messages.
  int refused = 0;
  auto check = [&](long long cents) {
    // Whole cents and 100 are both exact as doubles, so the division gives the double nearest to
    // the two-decimal number, the same one a correctly rounded reader finds for its text. Adding
    // up steps of 0.01 would drift away from it.
    const double x = static_cast<double>(cents) / 100.0;
    if (v->SetValue(x) != S_OK) ++refused;
  };
  // Three ranges: every cent from -2000.00 to 2000.00, the last 100001 amounts up to 99999999.99,
  // where neighbouring doubles lie furthest apart, and 103 samples spread between 123456.78 and
  // the maximum.
  for (long long cents = -200000; cents <= 200000; ++cents) check(cents);
  for (long long cents = 9999999999 - 100000; cents <= 9999999999; ++cents) check(cents);
  for (long long cents = 12345678; cents < 9999999999; cents += 97654321) check(cents);
  EXPECT_EQ(refused, 0);
}

// Two decimals are the minimum and up to three more appear only when needed: 12 gives "12.00",
// 1.234 stays "1.234", and 1.234567 would need a sixth decimal and is refused. The largest case
// has thirteen significant digits, which a double still carries through text and back.
TEST(PriceType, SetValueKeepsTwoToFiveDecimals) {
  CheckDecimalSetValue<IKVPriceType>(kvfc1::CKVPriceType::Create,
                                     {{12.5, "12.50"},
                                      {12, "12.00"},
                                      {0, "0.00"},
                                      {1.2, "1.20"},
                                      {1.234, "1.234"},
                                      {1.23456, "1.23456"},
                                      {-0.00001, "-0.00001"},
                                      {99999999.99999, "99999999.99999"},
                                      {1.234567, kRefused},
                                      {100000000, kRefused},
                                      {kNaN, kRefused}});
}

// One decimal is the minimum here, so 12 gives "12.0" and 12.5 gets no extra zero. Only seven
// digits may stand before the point, one fewer than for amount and price: 9999999.99999 passes and
// 10000000 does not.
TEST(PercentType, SetValueKeepsOneToFiveDecimals) {
  CheckDecimalSetValue<IKVPercentType>(kvfc1::CKVPercentType::Create,
                                       {{12.5, "12.5"},
                                        {12, "12.0"},
                                        {0, "0.0"},
                                        {0.00001, "0.00001"},
                                        {7.25, "7.25"},
                                        {9999999.99999, "9999999.99999"},
                                        {10000000, kRefused},
                                        {0.000001, kRefused}});
}

// Only zeros after the point may go, and the point with them: 12 loses its whole fraction, while
// 10 and 100 must keep the zeros that belong to the integer part. A value of 0.000001 with either
// sign is refused and does not turn into zero.
TEST(QuanType, SetValueDropsTrailingZerosAndPoint) {
  CheckDecimalSetValue<IKVQuanType>(kvfc1::CKVQuanType::Create,
                                    {{12.5, "12.5"},
                                     {12, "12"},
                                     {0, "0"},
                                     {10, "10"},
                                     {100, "100"},
                                     {-0.5, "-0.5"},
                                     {0.00001, "0.00001"},
                                     {9999999.99999, "9999999.99999"},
                                     {0.000001, kRefused},
                                     {-0.000001, kRefused},
                                     {10000000, kRefused}});
}

// The text is a plain literal whose length is found by its terminator, so texts with an embedded
// NUL cannot be listed here and have a test of their own.
struct TextCase {
  const char16_t* text;
  bool accepted;
};

// An accepted text must come back unchanged from both the writer and GetAsString, with its plus
// sign and leading zeros. A refused one must leave the earlier 7 in place and must not turn the
// object into the empty state.
template <class I>
void CheckSetAsString(HRESULT (*create)(I**, bool), const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    const std::u16string_view text(c.text);
    SCOPED_TRACE(testing::Message() << "text '" << kvcom::Bstr(text).Utf8() << "'");
    ComPtr<I> v = Make(create);
    ASSERT_EQ(v->SetValue(7), S_OK);
    const std::string before = XmlText(v.Get());
    const HRESULT hr = v->SetAsString(Bstr(text).Get());
    if (c.accepted) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(XmlText(v.Get()), Bstr(text).Utf8());  // stored exactly as passed
      EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetAsString(out); }), Bstr(text).Utf8());
    } else {
      EXPECT_EQ(hr, kvfc1::KV_E_INVALID_VALUE);
      EXPECT_EQ(XmlText(v.Get()), before);
      // Starts as true, so the expected false has to come from the call.
      VARIANT_BOOL empty = VARIANT_TRUE;
      v->IsEmpty(&empty);
      EXPECT_EQ(empty, VARIANT_FALSE);
    }
  }
}

// Text is judged by its form, not its number: SetValue takes 12 and pads it, but the text "12" is
// refused because the two decimals are missing. The sign does not count towards the eight digits
// before the point, so "+12345678.00" passes, and that part may be missing altogether, as in
// "-.50". Blanks, commas and exponents are refused.
TEST(AmountType, SetAsStringNeedsExactlyTwoDecimals) {
  CheckSetAsString<IKVAmountType>(kvfc1::CKVAmountType::Create,
                                  {{u"12.50", true},
                                   {u"-.50", true},
                                   {u"+12345678.00", true},
                                   {u"+012.50", true},
                                   {u"00000000.00", true},
                                   {u"12", false},
                                   {u"12.5", false},
                                   {u"12.500", false},
                                   {u"123456789.00", false},
                                   {u"1,50", false},
                                   {u" 12.50", false},
                                   {u"12.50 ", false},
                                   {u"1.2.30", false},
                                   {u"1-2.30", false},
                                   {u"--1.00", false},
                                   {u"1e2.00", false},
                                   {u"\u0661\u0662.50", false},  // digits of another script
                                   {u".", false},
                                   {u"", false}});
}

// In these three types the digits on either side of the point are optional, which is why "12.",
// "." and a lone sign pass, while price refuses a text of length zero. Price allows eight digits
// before the point, percent and quantity seven; five decimals pass in all three. A second point is
// refused, as in "1.1.".
TEST(DecimalTypes, SetAsStringLimitsPerType) {
  CheckSetAsString<IKVPriceType>(kvfc1::CKVPriceType::Create, {{u"12345678", true},
                                                               {u"123456789", false},
                                                               {u"1.12345", true},
                                                               {u"1.123456", false},
                                                               {u"12.", true},
                                                               {u"-", true},  // a lone sign passes
                                                               {u".", true},
                                                               {u"", false}});
  CheckSetAsString<IKVPercentType>(kvfc1::CKVPercentType::Create, {{u"1234567", true},
                                                                   {u"12345678", false},
                                                                   {u"0.00001", true},
                                                                   {u"0.000001", false},
                                                                   {u"+", true}});
  CheckSetAsString<IKVQuanType>(kvfc1::CKVQuanType::Create, {{u"1234567.12345", true},
                                                             {u"12345678", false},
                                                             {u"-0", true},
                                                             {u".", true},
                                                             {u"1.1.", false}});
}

// The object keeps the text and GetValue reads the number from it, so the plus sign and the
// leading zero survive in the one and vanish in the other.
TEST(AmountType, TextKeptAsPassedReadsAsItsNumber) {
  ComPtr<IKVAmountType> v = Make(kvfc1::CKVAmountType::Create);
  ASSERT_EQ(v->SetAsString(Bstr(u"+012.50").Get()), S_OK);
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetAsString(out); }), "+012.50");
  double x = 0;
  EXPECT_EQ(v->GetValue(&x), S_OK);
  EXPECT_EQ(x, 12.5);
  ASSERT_EQ(v->SetAsString(Bstr(u"-.50").Get()), S_OK);
  EXPECT_EQ(v->GetValue(&x), S_OK);
  EXPECT_EQ(x, -0.5);
}

// The literal below is split after the NUL because "\012" would be read as one octal escape. Its
// length of 6 is given since a view made from the pointer alone would end at once. Price refuses a
// truly empty text elsewhere, yet accepts this one, whose six characters only become empty when
// converted.
TEST(DecimalTypes, TextEndingAtANulCharacter) {
  // The converted text stops at the NUL: the amount refuses the empty text, the others keep it.
  const Bstr leading_nul(std::u16string_view(u"\0" "12.50", 6));
  ComPtr<IKVAmountType> amount = Make(kvfc1::CKVAmountType::Create);
  EXPECT_EQ(amount->SetAsString(leading_nul.Get()), kvfc1::KV_E_INVALID_VALUE);
  EXPECT_EQ(XmlText(amount.Get()), "<unset>");
  ComPtr<IKVPriceType> price = Make(kvfc1::CKVPriceType::Create);
  EXPECT_EQ(price->SetAsString(leading_nul.Get()), S_OK);
  // Set with an empty text, which is not the same as the "<unset>" of the refused amount above.
  EXPECT_EQ(XmlText(price.Get()), "");

  // Seven units: five characters, the NUL and a 9. The part after the NUL is dropped without an
  // error, so the amount sees a well-formed "12.50".
  const Bstr inner_nul(std::u16string_view(u"12.50\0" "9", 7));
  EXPECT_EQ(amount->SetAsString(inner_nul.Get()), S_OK);
  EXPECT_EQ(XmlText(amount.Get()), "12.50");
}

// Receive stores a text without the checks of the setters, so GetValue has to cope with whatever
// arrived. It skips leading blanks, takes the longest number at the start and ignores the rest: "
// 1.5e2xyz" gives 150. A text without a number gives 0 and S_OK, so the result code does not
// reveal it.
TEST(DecimalTypes, ResponseTextIsStoredUncheckedAndReadLeniently) {
  ComPtr<IKVQuanType> v = Make(kvfc1::CKVQuanType::Create);
  Receive(v.Get(), "  1.5e2xyz");
  double x = 0;
  EXPECT_EQ(v->GetValue(&x), S_OK);
  EXPECT_EQ(x, 150.0);
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetAsString(out); }), "  1.5e2xyz");
  Receive(v.Get(), "abc");
  EXPECT_EQ(v->GetValue(&x), S_OK);
  EXPECT_EQ(x, 0.0);
  // Correctly rounded: the nearest double, not one a naive reader drifts to.
  Receive(v.Get(), "9007199254740993");
  // The text is 2^53 + 1, halfway between two doubles. The tie goes to the even neighbour,
  // 9007199254740992.
  EXPECT_EQ(v->GetValue(&x), S_OK);
  EXPECT_EQ(x, 9007199254740992.0);
  Receive(v.Get(), "0.1");
  EXPECT_EQ(v->GetValue(&x), S_OK);
  EXPECT_EQ(x, 0.1);
}

// ---- strings and identifiers ---------------------------------------------------------------

ComPtr<IKVStringType> MakeString(int max_length) {
  // This creator takes a maximum length where Make passes a flag, so the string type needs its own
  // helper.
  ComPtr<IKVStringType> p;
  EXPECT_EQ(kvfc1::CKVStringType::Create(p.GetAddressOf(), max_length), S_OK);
  return p;
}

// The unit may itself be more than one UTF-16 code unit: an emoji repeated 20 times gives 40. A
// count of zero or less gives an empty string.
std::u16string Repeat(std::u16string_view unit, int count) {
  std::u16string s;
  for (int i = 0; i < count; ++i) s += unit;
  return s;
}

// Cases sit on both sides of a limit of 41 with characters of one to four UTF-8 bytes. Counting
// bytes would refuse 41 accented letters (82 bytes), and counting code points would accept 21
// emoji, which are 42 units.
TEST(StringType, LimitCountsUtf16UnitsOfTheBstr) {
  struct Case {
    std::u16string text;
    HRESULT expected;
  };
  const Case cases[] = {
      {Repeat(u"a", 41), S_OK},
      {Repeat(u"a", 42), kvfc1::KV_E_TOO_LONG},
      {Repeat(u"\u00e9", 41), S_OK},  // 82 bytes of UTF-8, still 41 characters
      {Repeat(u"\u00e9", 42), kvfc1::KV_E_TOO_LONG},
      {Repeat(u"\u6771", 41), S_OK},  // three bytes each
      {Repeat(u"\U0001F600", 20) + u"x", S_OK},  // surrogate pairs: 41 units
      {Repeat(u"\U0001F600", 21), kvfc1::KV_E_TOO_LONG},  // 42 units
      {u"Caf\u00e9:Patio", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.text.size());
    ComPtr<IKVStringType> v = MakeString(41);
    const HRESULT hr = v->SetValue(Bstr(c.text).Get());
    EXPECT_EQ(hr, c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(XmlText(v.Get()), Bstr(c.text).Utf8());
      EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetValue(out); }), Bstr(c.text).Utf8());
      BSTR back = nullptr;
      ASSERT_EQ(v->GetValue(&back), S_OK);
      // The comparisons above run both sides through the same UTF-8 conversion, which could hide a
      // loss common to both; this one compares the UTF-16 units themselves.
      EXPECT_EQ(kvcom::BstrView(back), c.text);  // no character cut or dropped
      // The getter hands over a string that the caller owns and has to free.
      SysFreeString(back);
    } else {
      EXPECT_EQ(XmlText(v.Get()), "<unset>");
    }
  }
}

TEST(StringType, NoLimitAndMaxLengthText) {
  ComPtr<IKVStringType> unlimited = MakeString(kNoLimit);
  EXPECT_EQ(unlimited->SetValue(Bstr(Repeat(u"\u00e9x", 5000)).Get()), S_OK);
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return unlimited->GetMaxLength(out); }), "");
  // COM treats a null BSTR as an empty string, so a comparison of texts may not tell them apart.
  // The pointer is therefore looked at directly.
  BSTR max = nullptr;
  ASSERT_EQ(unlimited->GetMaxLength(&max), S_OK);
  EXPECT_NE(max, nullptr);  // an empty string, not a missing one
  SysFreeString(max);

  EXPECT_EQ(Utf8Of([&](BSTR* out) { return MakeString(41)->GetMaxLength(out); }), "41");
  // A maximum of 0 or below imposes no limit either.
  EXPECT_EQ(MakeString(0)->SetValue(Bstr(Repeat(u"a", 100)).Get()), S_OK);
  EXPECT_EQ(MakeString(-5)->SetValue(Bstr(Repeat(u"a", 100)).Get()), S_OK);
}

// Three questions with different answers: after SetValue with "" the object is set, IsEmpty is
// still false because that state comes only from SetEmpty, and HasValue is false because there is
// no text.
TEST(StringType, EmptyTextIsSetButHasNoValue) {
  ComPtr<IKVStringType> v = MakeString(41);
  ASSERT_EQ(v->SetValue(Bstr(u"").Get()), S_OK);
  VARIANT_BOOL set = VARIANT_FALSE, empty = VARIANT_TRUE;
  EXPECT_EQ(v->IsSet(&set), S_OK);
  EXPECT_EQ(v->IsEmpty(&empty), S_OK);
  EXPECT_EQ(set, VARIANT_TRUE);
  EXPECT_EQ(empty, VARIANT_FALSE);
  // A borrowed pointer into the object: it is not released, is good only while v lives, and shows
  // the current state after later setter calls.
  kvfc1::BasicPropertyType* state = kvfc1::AsBasicProperty(v.Get());
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->IsValueSet());
  EXPECT_FALSE(state->HasValue());
  EXPECT_EQ(XmlText(v.Get()), "");  // written as an empty element
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetValue(out); }), "");

  ASSERT_EQ(v->SetValue(nullptr), S_OK);  // a null BSTR is ""
  EXPECT_FALSE(state->HasValue());
  ASSERT_EQ(v->SetValue(Bstr(u"x").Get()), S_OK);
  EXPECT_TRUE(state->HasValue());
}

// The NUL case passes its length of 5, or "cd" would never reach the setter. Conversion ends at
// the NUL without an error.
TEST(StringType, TextStopsAtNulAndLoneSurrogatesBecomeReplacements) {
  ComPtr<IKVStringType> v = MakeString(kNoLimit);
  ASSERT_EQ(v->SetValue(Bstr(std::u16string_view(u"ab\0cd", 5)).Get()), S_OK);
  EXPECT_EQ(XmlText(v.Get()), "ab");
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  ASSERT_EQ(v->SetValue(Bstr(std::u16string_view(lone, 3)).Get()), S_OK);
  EXPECT_EQ(XmlText(v.Get()), "x\xEF\xBF\xBDy");
  // A response text is stored as received, whatever its length.
  ComPtr<IKVStringType> limited = MakeString(3);
  Receive(limited.Get(), "longer than three");
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return limited->GetValue(out); }), "longer than three");
}

// The limit of 36 counts UTF-16 units as the string type does: 36 accented letters are 72 bytes in
// UTF-8 and still fit. An empty identifier is accepted, but the object then reports no value.
TEST(IDType, ThirtySixCharacters) {
  ComPtr<IKVIDType> v = Make(kvfc1::CKVIDType::Create);
  EXPECT_EQ(v->SetValue(Bstr(Repeat(u"\u00c4", 36)).Get()), S_OK);
  EXPECT_EQ(v->SetValue(Bstr(Repeat(u"A", 37)).Get()), kvfc1::KV_E_TOO_LONG);
  EXPECT_EQ(XmlText(v.Get()), kvcom::Bstr(Repeat(u"\u00c4", 36)).Utf8());  // the refusal kept it
  EXPECT_EQ(v->SetValue(Bstr(u"80000001-1234567890").Get()), S_OK);
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetValue(out); }), "80000001-1234567890");
  ASSERT_EQ(v->SetValue(Bstr(u"").Get()), S_OK);
  EXPECT_FALSE(kvfc1::AsBasicProperty(v.Get())->HasValue());
}

// ---- integer, Boolean ----------------------------------------------------------------------

TEST(IntType, MaximumWithoutLowerBound) {
  // The creator's second argument is the maximum; there is no minimum, so the lowest LONG is
  // accepted.
  ComPtr<IKVIntType> v;
  ASSERT_EQ(kvfc1::CKVIntType::Create(v.GetAddressOf(), 4), S_OK);
  struct Case {
    LONG value;
    HRESULT expected;
    const char* text;
  };
  // The rows share one object and depend on their order: a refused row lists the text left by the
  // last accepted one. Thus 5 still shows "4", and the largest LONG still shows the lowest.
  const Case cases[] = {{4, S_OK, "4"},
                        {5, kvfc1::KV_E_OUT_OF_RANGE, "4"},
                        {-100, S_OK, "-100"},
                        {std::numeric_limits<LONG>::min(), S_OK, "-2147483648"},
                        {std::numeric_limits<LONG>::max(), kvfc1::KV_E_OUT_OF_RANGE, "-2147483648"}};
  for (const Case& c : cases) {
    EXPECT_EQ(v->SetValue(c.value), c.expected) << c.value;
    EXPECT_EQ(XmlText(v.Get()), c.text);
  }
  LONG back = 0;
  EXPECT_EQ(v->GetValue(&back), S_OK);
  EXPECT_EQ(back, std::numeric_limits<LONG>::min());
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return v->GetMaxValue(out); }), "4");

  ComPtr<IKVIntType> unlimited;
  ASSERT_EQ(kvfc1::CKVIntType::Create(unlimited.GetAddressOf(), kNoLimit), S_OK);
  EXPECT_EQ(unlimited->SetValue(std::numeric_limits<LONG>::max()), S_OK);
  EXPECT_EQ(XmlText(unlimited.Get()), "2147483647");
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return unlimited->GetMaxValue(out); }), "");
}

// The reader skips blanks, takes an optional sign and the digits that follow, and stops at the
// first other character, so "1.9" gives 1. Numbers too large for a LONG stop at its nearest end
// and do not wrap; without digits the result is 0 with S_OK.
TEST(IntType, ResponseTextsReadAsLeadingInteger) {
  ComPtr<IKVIntType> v;
  ASSERT_EQ(kvfc1::CKVIntType::Create(v.GetAddressOf(), 4), S_OK);
  // The lowest LONG is written as -2147483647 - 1 because C++ has no negative literals: 2147483648
  // would first have to fit the type by itself.
  const std::pair<const char*, LONG> cases[] = {
      {"  -12abc", -12}, {"abc", 0}, {"+7", 7}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
      {"1.9", 1},        {"", 0}};
  for (const auto& [text, expected] : cases) {
    Receive(v.Get(), text);  // unchecked: above the maximum too
    // None of the expected results is -1, so an unwritten result cannot pass.
    LONG x = -1;
    EXPECT_EQ(v->GetValue(&x), S_OK);
    EXPECT_EQ(x, expected) << text;
  }
}

// VARIANT_TRUE is -1, not 1. A caller who passes the C++ true converted to 1 therefore writes "0",
// as does any other number in the list.
TEST(BoolType, OnlyVariantTrueAndTheTwoWordsAreTrue) {
  ComPtr<IKVBoolType> v = Make(kvfc1::CKVBoolType::Create);
  const std::pair<VARIANT_BOOL, const char*> sets[] = {{VARIANT_TRUE, "1"}, {1, "0"}, {VARIANT_FALSE, "0"}, {2, "0"}};
  for (const auto& [value, text] : sets) {
    EXPECT_EQ(v->SetValue(value), S_OK);
    EXPECT_EQ(XmlText(v.Get()), text) << value;
  }
  // Texts are matched exactly: "True" and " 1" are false, although the integer type does skip
  // leading blanks. Unknown words count as false and give no error.
  const std::pair<const char*, VARIANT_BOOL> reads[] = {
      {"1", VARIANT_TRUE}, {"true", VARIANT_TRUE}, {"True", VARIANT_FALSE}, {"TRUE", VARIANT_FALSE},
      {"0", VARIANT_FALSE}, {"yes", VARIANT_FALSE}, {" 1", VARIANT_FALSE}, {"", VARIANT_FALSE}};
  for (const auto& [text, expected] : reads) {
    Receive(v.Get(), text);
    VARIANT_BOOL b = 5;
    EXPECT_EQ(v->GetValue(&b), S_OK);
    EXPECT_EQ(b, expected) << text;
    // The writer gets the meaning, not the received text: "true" goes out as "1" and "yes" as "0".
    EXPECT_EQ(XmlText(v.Get()), expected == VARIANT_TRUE ? "1" : "0");
  }
}

// ---- time intervals ------------------------------------------------------------------------

TEST(TimeIntervalType, SetValueRange) {
  ComPtr<IKVTimeIntervalType> v = Make(kvfc1::CKVTimeIntervalType::Create);
  // Allowed are 0 to 1440 minutes, a full day. Hours are not padded, minutes have two digits: 485
  // is 8 * 60 + 5 and gives "PT8H05M". The rows run in order on one object, so the three refused
  // ones repeat the "PT24H00M" set before them.
  const std::tuple<SHORT, HRESULT, const char*> cases[] = {
      {0, S_OK, "PT0H00M"},       {90, S_OK, "PT1H30M"},   {5, S_OK, "PT0H05M"},
      {1440, S_OK, "PT24H00M"},   {1441, kvfc1::KV_E_OUT_OF_RANGE, "PT24H00M"},
      {-1, kvfc1::KV_E_OUT_OF_RANGE, "PT24H00M"}, {SHRT_MIN, kvfc1::KV_E_OUT_OF_RANGE, "PT24H00M"},
      {485, S_OK, "PT8H05M"}};
  for (const auto& [minutes, hr, text] : cases) {
    EXPECT_EQ(v->SetValue(minutes), hr) << minutes;
    EXPECT_EQ(XmlText(v.Get()), text) << minutes;
  }
  SHORT back = 0;
  EXPECT_EQ(v->GetValue(&back), S_OK);
  EXPECT_EQ(back, 485);
}

// Reading is more lenient than setting: negative hours and more than a day come through, seconds
// are ignored, a trailing number without a letter counts as minutes ("PT1H30" is 90), and a text
// without usable parts gives 0. The only bound is the SHORT itself: 546 hours are 32760 minutes
// and fit, 547 hours are 32820 and do not.
TEST(TimeIntervalType, ResponseTexts) {
  ComPtr<IKVTimeIntervalType> v = Make(kvfc1::CKVTimeIntervalType::Create);
  const std::pair<const char*, SHORT> readable[] = {
      {"PT8H5M", 485}, {"PT2H", 120},   {"PT30M", 30},     {"PT0H30M", 30}, {"PT24H00M", 1440},
      {"PT1H30", 90},  {"PT", 0},       {"P1D", 0},        {"garbage", 0},  {"PT546H", 32760},
      {"PT-1H", -60},  {"PT1H2M3S", 62}, {"PT 2H 5M", 125}};
  for (const auto& [text, minutes] : readable) {
    Receive(v.Get(), text);
    SHORT m = -7;
    EXPECT_EQ(v->GetValue(&m), S_OK) << text;
    EXPECT_EQ(m, minutes) << text;
  }
  // Beyond 16 bits the value is refused, never wrapped into a plausible one.
  for (const char* text : {"PT547H", "PT1092H16M", "PT65537M", "PT99999999999999999999H", "PT-600H"}) {
    // Wrapped to 16 bits, "PT1092H16M" (65536 minutes) would look like 0 and "PT65537M" like 1.
    // "PT-600H" is -36000 and passes the lower end.
    Receive(v.Get(), text);
    SHORT m = -7;
    EXPECT_EQ(v->GetValue(&m), kvfc1::KV_E_OUT_OF_RANGE) << text;
    // On an error the caller's variable stays as it was.
    EXPECT_EQ(m, -7);
  }
}

// ---- dates ---------------------------------------------------------------------------------

TEST(DateType, SetValueWritesTheDayRoundedToTheSecond) {
  // A DATE counts days from 1899-12-30 and keeps the time of day in its fraction. Below zero the
  // fraction still runs forward from midnight, so -1.25 is 06:00 on 1899-12-29, not a time on the
  // day before.
  ComPtr<IKVDateType> v = Make(kvfc1::CKVDateType::Create);
  // Rounding to the second comes before the day is taken, so 0.4 seconds before midnight already
  // counts as the next day and 0.6 seconds does not. Days 60 and 61 show that 1900 has no February
  // 29, while 2000 has one.
  const std::pair<DATE, const char*> cases[] = {
      {38353.75, "2005-01-01"},
      {38353.0 + 1 - 0.4 / 86400, "2005-01-02"},  // less than half a second before midnight
      {38353.0 + 1 - 0.6 / 86400, "2005-01-01"},
      {0.0, "1899-12-30"},
      {-1.25, "1899-12-29"},
      {60.0, "1900-02-28"},
      {61.0, "1900-03-01"},
      {36585.0, "2000-02-29"},
      {2958465.0, "9999-12-31"},
      {-657434.0, " 100-01-01"},
      {-328717.0, " 999-12-31"},  // a year below 1000 is padded with blanks
  };
  for (const auto& [date, text] : cases) {
    EXPECT_EQ(v->SetValue(date), S_OK) << date;
    EXPECT_EQ(XmlText(v.Get()), text) << date;
  }
  // The range ends exactly at the whole numbers: 2958465.0 is accepted, but noon of that last day
  // is refused, and likewise half a day past the lower end. The last accepted date stays.
  for (DATE bad : {3000000.0, 2958465.5, -657434.5, kNaN, kInf, -kInf}) {
    EXPECT_EQ(v->SetValue(bad), kvfc1::KV_E_INVALID_VALUE) << bad;
    EXPECT_EQ(XmlText(v.Get()), " 999-12-31");
  }
}

// An impossible date is neither moved to the next month nor reported: the result is 0.0 with S_OK,
// the same number as 1899-12-30. One-digit months and days, a blank-padded year as SetValue writes
// it, and a time after the date are all accepted.
TEST(DateType, GetValueOfTexts) {
  ComPtr<IKVDateType> v = Make(kvfc1::CKVDateType::Create);
  const std::pair<const char*, DATE> cases[] = {
      {"2005-01-05", 38357.0}, {"2005-02-30", 0.0},    {"2004-02-29", 38046.0}, {"2005-02-29", 0.0},
      {" 999-12-31", -328717.0}, {"2005-1-5", 38357.0}, {"2005-01-05T10:20:30", 38357.0},
      {"junk", 0.0},           {"2005-13-01", 0.0},    {"-005-01-01", 0.0}};
  for (const auto& [text, date] : cases) {
    Receive(v.Get(), text);
    DATE d = -1;
    EXPECT_EQ(v->GetValue(&d), S_OK) << text;
    EXPECT_EQ(d, date) << text;
  }
  ASSERT_EQ(v->SetValue(38353.75), S_OK);
  DATE d = -1;
  EXPECT_EQ(v->GetValue(&d), S_OK);
  EXPECT_EQ(d, 38353.0);  // the date type drops the time of day
}

TEST(DateTimeType, SetAndGet) {
  ComPtr<IKVDateTimeType> v = Make(kvfc1::CKVDateTimeType::Create);
  // For negative dates the whole part picks the day and the fraction is added as time: -328717.5
  // is noon on the day that -328717.0 names. Seconds round to the nearest, so 10.4 gives 10 and
  // 10.6 gives 11, and a carry may reach the next day.
  const std::pair<DATE, const char*> cases[] = {
      {38353.75, "2005-01-01T18:00:00"},
      {-1.25, "1899-12-29T06:00:00"},
      {-0.5, "1899-12-30T12:00:00"},
      {38353.0 + 10.4 / 86400, "2005-01-01T00:00:10"},
      {38353.0 + 10.6 / 86400, "2005-01-01T00:00:11"},
      {38353.0 + 1 - 0.4 / 86400, "2005-01-02T00:00:00"},
      {-328717.5, " 999-12-31T12:00:00"},
  };
  for (const auto& [date, text] : cases) {
    EXPECT_EQ(v->SetValue(date), S_OK) << date;
    EXPECT_EQ(XmlText(v.Get()), text) << date;
  }
  EXPECT_EQ(v->SetValue(3000000.0), kvfc1::KV_E_INVALID_VALUE);

  // A missing time means midnight. An hour of 24 or a minute of 60 makes the entire result 0.0;
  // the valid date in front of it is not kept.
  const std::pair<const char*, DATE> reads[] = {
      {"2005-01-05", 38357.0},
      {"2005-01-05T10:20:30-08:00", 38357.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0},  // offset ignored
      {"2005-01-05T10:20:30", 38357.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0},
      {"1899-12-29T06:00:00", -1.25},
      {"2005-01-05T24:00:00", 0.0},
      {"2005-01-05T10:60:00", 0.0},
  };
  for (const auto& [text, date] : reads) {
    Receive(v.Get(), text);
    DATE d = -1;
    EXPECT_EQ(v->GetValue(&d), S_OK) << text;
    // The expected time is a quotient added to a day number and may differ in the last bits, so a
    // few units of rounding are allowed.
    EXPECT_DOUBLE_EQ(d, date) << text;
  }
}

// ---- states, creators and the state part -----------------------------------------------------

template <class I>
void CheckStates(ComPtr<I> v) {
  // Walks one object through unset, received, empty, unset and received again. The start value 5
  // is neither VARIANT_TRUE nor VARIANT_FALSE, so both calls must really write.
  VARIANT_BOOL set = 5, empty = 5;
  ASSERT_EQ(v->IsSet(&set), S_OK);
  ASSERT_EQ(v->IsEmpty(&empty), S_OK);
  EXPECT_EQ(set, VARIANT_FALSE);  // a new object is unset
  EXPECT_EQ(empty, VARIANT_FALSE);
  EXPECT_EQ(XmlText(v.Get()), "<unset>");

  // Receive does no checks, so "1" can be stored in every type, even a date. SetEmpty then has a
  // value to discard.
  Receive(v.Get(), "1");
  ASSERT_EQ(v->SetEmpty(), S_OK);
  v->IsSet(&set);
  v->IsEmpty(&empty);
  EXPECT_EQ(set, VARIANT_TRUE);
  EXPECT_EQ(empty, VARIANT_TRUE);
  // To the writer this looks the same as a string set to ""; only IsEmpty tells the two apart.
  EXPECT_EQ(XmlText(v.Get()), "");
  EXPECT_FALSE(kvfc1::AsBasicProperty(v.Get())->HasValue());
  EXPECT_TRUE(kvfc1::AsBasicProperty(v.Get())->IsValueSet());

  ASSERT_EQ(v->Unset(), S_OK);
  v->IsSet(&set);
  v->IsEmpty(&empty);
  EXPECT_EQ(set, VARIANT_FALSE);
  EXPECT_EQ(empty, VARIANT_FALSE);
  EXPECT_EQ(XmlText(v.Get()), "<unset>");
  EXPECT_FALSE(kvfc1::AsBasicProperty(v.Get())->IsValueSet());

  // Receive after Unset sets it again with a value.
  Receive(v.Get(), "1");
  EXPECT_TRUE(kvfc1::AsBasicProperty(v.Get())->HasValue());
}

// A failing getter must say which of the two states it met and leave the caller's variable alone.
// T is taken from the sentinel and its address goes straight to GetValue, so the sentinel needs
// the getter's exact type, hence LONG{-9} and SHORT{-9} below.
template <class I, class T>
void CheckGetterCodes(ComPtr<I> v, T sentinel) {
  T out = sentinel;
  v->Unset();
  EXPECT_EQ(v->GetValue(&out), kvfc1::KV_E_NOT_SET);
  EXPECT_EQ(out, sentinel);
  v->SetEmpty();
  EXPECT_EQ(v->GetValue(&out), kvfc1::KV_E_SET_EMPTY);
  EXPECT_EQ(out, sentinel);
}

TEST(ValueStates, UnsetSetEmptyAndTheGetterCodes) {
  CheckStates(MakeString(kNoLimit));
  CheckStates(Make(kvfc1::CKVIDType::Create));
  CheckStates(Make(kvfc1::CKVBoolType::Create));
  CheckStates(Make(kvfc1::CKVAmountType::Create));
  CheckStates(Make(kvfc1::CKVDateTimeType::Create));
  CheckStates(Make(kvfc1::CKVTimeIntervalType::Create));

  // Not a real string: the address is only compared, never read or freed.
  BSTR untouched = reinterpret_cast<BSTR>(0x1);
  CheckGetterCodes(MakeString(kNoLimit), untouched);
  CheckGetterCodes(Make(kvfc1::CKVIDType::Create), untouched);
  ComPtr<IKVIntType> i;
  kvfc1::CKVIntType::Create(i.GetAddressOf(), kNoLimit);
  CheckGetterCodes(i, LONG{-9});
  CheckGetterCodes(Make(kvfc1::CKVBoolType::Create), VARIANT_BOOL{5});
  CheckGetterCodes(Make(kvfc1::CKVAmountType::Create), -9.0);
  CheckGetterCodes(Make(kvfc1::CKVPriceType::Create), -9.0);
  CheckGetterCodes(Make(kvfc1::CKVPercentType::Create), -9.0);
  CheckGetterCodes(Make(kvfc1::CKVQuanType::Create), -9.0);
  CheckGetterCodes(Make(kvfc1::CKVDateType::Create), DATE{-9});
  CheckGetterCodes(Make(kvfc1::CKVDateTimeType::Create), DATE{-9});
  CheckGetterCodes(Make(kvfc1::CKVTimeIntervalType::Create), SHORT{-9});

  ComPtr<IKVAmountType> amount = Make(kvfc1::CKVAmountType::Create);
  BSTR text = untouched;
  EXPECT_EQ(amount->GetAsString(&text), kvfc1::KV_E_NOT_SET);
  amount->SetEmpty();
  EXPECT_EQ(amount->GetAsString(&text), kvfc1::KV_E_SET_EMPTY);
  EXPECT_EQ(text, untouched);
}

// Each object answers for IUnknown, IDispatch, the shared base interface and its own interface,
// and refuses those of other types.
TEST(ValueObjects, InterfacesAndReferences) {
  ComPtr<IKVAmountType> amount = Make(kvfc1::CKVAmountType::Create);
  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> dispatch;
  ComPtr<IBasicPropertyType> basic;
  ComPtr<IKVAmountType> own;
  EXPECT_EQ(amount.As(&unknown), S_OK);
  EXPECT_EQ(amount.As(&dispatch), S_OK);
  EXPECT_EQ(amount.As(&basic), S_OK);
  EXPECT_EQ(amount.As(&own), S_OK);
  ComPtr<IKVPriceType> other;
  EXPECT_EQ(amount.As(&other), E_NOINTERFACE);
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(amount.As(&factory), E_NOINTERFACE);

  // The state part is the same from every interface of the object, and asking for it leaves
  // the reference count where it was.
  EXPECT_EQ(kvfc1::AsBasicProperty(unknown.Get()), kvfc1::AsBasicProperty(basic.Get()));
  // AddRef returns the new count, so an AddRef and Release pair measures it without changing it.
  // Both readings are one too high, which does not matter for the comparison.
  const ULONG before = amount->AddRef();
  amount->Release();
  kvfc1::AsBasicProperty(amount.Get());
  const ULONG after = amount->AddRef();
  amount->Release();
  EXPECT_EQ(before, after);
  EXPECT_EQ(kvfc1::AsBasicProperty(nullptr), nullptr);
  EXPECT_EQ(kvfc1::AsBasicProperty(factory.Get()), nullptr);
}

TEST(ValueObjects, CreatorsHoldTheModuleLockAndCheckOut) {
  // Compared with a starting value and not with zero, so locks held elsewhere do not disturb the
  // test. The inner block ends the lives of both objects before the second check.
  const long locks = kvcom::ThisModule().LockCount();
  {
    ComPtr<IKVStringType> s = MakeString(10);
    ComPtr<IKVDateType> d = Make(kvfc1::CKVDateType::Create);
    EXPECT_EQ(kvcom::ThisModule().LockCount(), locks + 2);
  }
  EXPECT_EQ(kvcom::ThisModule().LockCount(), locks);
  EXPECT_EQ(kvfc1::CKVStringType::Create(nullptr, 5), E_POINTER);
  // A raw pointer, so that Release can be called by hand and its result read: 0 means the creator
  // handed out a single reference and the object is now gone.
  IKVQuanType* q = reinterpret_cast<IKVQuanType*>(0x1);
  ASSERT_EQ(kvfc1::CKVQuanType::Create(&q, true), S_OK);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Release(), 0u);  // exactly one reference
}

}  // namespace
