/*
 * Checks how VariantChangeType and VariantCopyInd convert and copy values, and how the Variant
 * wrapper owns them. Plain conversions are rows of a table, run by one loop and compared through
 * SameValue; 64-bit limits, single precision, by-reference values and ownership have tests of
 * their own. The last test switches the locale of the whole process, and so must put it back
 * before anything can end it early.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "com/variant.h"

using kvcom::Variant;

namespace {

// One row of the conversion table. The expected value is compared only when hr is S_OK, so rows
// that expect a failure leave it empty.
struct Coercion {
  const char* what;
  Variant from;
  VARTYPE to;
  HRESULT hr;
  Variant expected;
};

// The type tags are compared first, so the right number in the wrong type still fails. Types
// without a case compare equal by tag alone, which suits VT_EMPTY; a row with a further result
// type needs a case here. Doubles are compared exactly, strings by content.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I2: return a.iVal == b.iVal;
    case VT_I4: return a.lVal == b.lVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_DATE: return a.date == b.date;
    case VT_BSTR: return kvcom::BstrView(a.bstrVal) == kvcom::BstrView(b.bstrVal);
    default: return true;
  }
}

}  // namespace

TEST(Variant, CoercesArgumentsAsAutomationDoes) {
  // The limits are those of the target type: 40000 exceeds a short's 32767 and overflows. Halves
  // go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. True becomes -1 because VARIANT_TRUE
  // has all its bits set.
  const Coercion cases[] = {
      {"int to short", Variant::I4(123), VT_I2, S_OK, Variant::I2(123)},
      {"int too big for short", Variant::I4(40000), VT_I2, DISP_E_OVERFLOW, Variant()},
      {"double rounds half to even", Variant::R8(2.5), VT_I4, S_OK, Variant::I4(2)},
      {"double rounds half to even (odd)", Variant::R8(3.5), VT_I4, S_OK, Variant::I4(4)},
      {"negative rounds", Variant::R8(-1.6), VT_I2, S_OK, Variant::I2(-2)},
      {"true is -1", Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
      {"any non-zero is true", Variant::I4(1), VT_BOOL, S_OK, Variant::Bool(true)},
      {"zero is false", Variant::R8(0.0), VT_BOOL, S_OK, Variant::Bool(false)},
      {"text to number", Variant::Str(u" 42 "), VT_I4, S_OK, Variant::I4(42)},
      {"text to double", Variant::Str(u"7.25"), VT_R8, S_OK, Variant::R8(7.25)},
      {"text with a comma is no number", Variant::Str(u"7,5"), VT_R8, DISP_E_TYPEMISMATCH, Variant()},
      {"True to bool", Variant::Str(u"True"), VT_BOOL, S_OK, Variant::Bool(true)},
      {"false to bool", Variant::Str(u"false"), VT_BOOL, S_OK, Variant::Bool(false)},
      {"word to number", Variant::Str(u"seven"), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
      {"number to text", Variant::I2(-7), VT_BSTR, S_OK, Variant::Str(u"-7")},
      {"double to text", Variant::R8(7.5), VT_BSTR, S_OK, Variant::Str(u"7.5")},
      {"bool to text", Variant::Bool(true), VT_BSTR, S_OK, Variant::Str(u"True")},
      {"empty to number", Variant(), VT_I4, S_OK, Variant::I4(0)},
      {"empty to text", Variant(), VT_BSTR, S_OK, Variant::Str(u"")},
      {"date to double", Variant::Date(38353.75), VT_R8, S_OK, Variant::R8(38353.75)},
      {"double to date", Variant::R8(1.5), VT_DATE, S_OK, Variant::Date(1.5)},
      {"text to interface", Variant::Str(u"x"), VT_DISPATCH, DISP_E_TYPEMISMATCH, Variant()},
  };
  for (const auto& c : cases) {
    // A fresh target for each row keeps one row's result from passing for the next one's.
    Variant out;
    EXPECT_EQ(VariantChangeType(out.Get(), c.from.Get(), 0, c.to), c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_TRUE(SameValue(*out, *c.expected)) << c.what;
    }
  }
}

TEST(Variant, WideUnsignedAndSingleValuesKeepTheirOwnRanges) {
  // A raw VARIANT lets the tag and the member be set directly. It holds only a number, so it needs
  // no VariantClear.
  VARIANT big;
  VariantInit(&big);
  big.vt = VT_UI8;
  // The largest unsigned 64-bit value, 2^64 - 1. A conversion by way of a double would round it up
  // to 2^64 and end in 616 instead of 615.
  big.ullVal = 18446744073709551615ull;
  Variant text;
  ASSERT_EQ(VariantChangeType(text.Get(), &big, 0, VT_BSTR), S_OK);
  EXPECT_EQ(kvcom::BstrView(text->bstrVal), u"18446744073709551615");

  Variant wide;
  // 1e19 lies above the signed limit of about 9.22e18 and below the unsigned one of about 1.84e19,
  // so it fails if the conversion passes through a signed integer. 2e19 and -1 fall outside on
  // either side.
  ASSERT_EQ(VariantChangeType(wide.Get(), Variant::R8(1e19).Get(), 0, VT_UI8), S_OK);
  EXPECT_EQ(wide->ullVal, 10000000000000000000ull);
  EXPECT_EQ(VariantChangeType(wide.Get(), Variant::R8(2e19).Get(), 0, VT_UI8), DISP_E_OVERFLOW);
  EXPECT_EQ(VariantChangeType(wide.Get(), Variant::R8(-1).Get(), 0, VT_UI8), DISP_E_OVERFLOW);
  ASSERT_EQ(VariantChangeType(wide.Get(), Variant::R8(2.5).Get(), 0, VT_UI8), S_OK);
  EXPECT_EQ(wide->ullVal, 2u) << "halves to even";

  // Text and the signed type carry every value exactly, beyond a double's 53 bits too.
  Variant from_text;
  ASSERT_EQ(VariantChangeType(from_text.Get(), text.Get(), 0, VT_UI8), S_OK);
  EXPECT_EQ(from_text->ullVal, 18446744073709551615ull) << "the text written above reads back";
  // This is 2^53 + 1, the first whole number a double cannot hold; read as a double it would come
  // back ending in 992.
  ASSERT_EQ(VariantChangeType(from_text.Get(), Variant::Str(u"9007199254740993").Get(), 0, VT_UI8), S_OK);
  EXPECT_EQ(from_text->ullVal, 9007199254740993ull);
  ASSERT_EQ(VariantChangeType(from_text.Get(), Variant::Str(u"-9007199254740993").Get(), 0, VT_I8), S_OK);
  EXPECT_EQ(from_text->llVal, -9007199254740993ll);
  // One more than the largest unsigned value must overflow, not wrap to 0 or stop at the limit.
  EXPECT_EQ(VariantChangeType(from_text.Get(), Variant::Str(u"18446744073709551616").Get(), 0, VT_UI8),
            DISP_E_OVERFLOW);
  // The tag is still VT_UI8. 2^63 - 1 is the last value that fits the signed type, and the next
  // one must fail rather than turn negative.
  big.ullVal = 9223372036854775807ull;
  ASSERT_EQ(VariantChangeType(from_text.Get(), &big, 0, VT_I8), S_OK);
  EXPECT_EQ(from_text->llVal, 9223372036854775807ll);
  big.ullVal = 9223372036854775808ull;
  EXPECT_EQ(VariantChangeType(from_text.Get(), &big, 0, VT_I8), DISP_E_OVERFLOW);

  VARIANT single;
  VariantInit(&single);
  single.vt = VT_R4;
  // Widened to a double, 0.1f is about 0.100000001, so the text is "0.1" only when it is written
  // with single precision.
  single.fltVal = 0.1f;
  ASSERT_EQ(VariantChangeType(text.Get(), &single, 0, VT_BSTR), S_OK);
  EXPECT_EQ(kvcom::BstrView(text->bstrVal), u"0.1");
}

TEST(Variant, ByReferenceArgumentsAreReadThrough) {
  SHORT s = 12;
  // The variant holds the address of s, not its value, so s must outlive it.
  Variant ref = Variant::ByRef(VT_I2, &s);
  Variant out;
  ASSERT_EQ(VariantChangeType(out.Get(), ref.Get(), 0, VT_I4), S_OK);
  EXPECT_EQ(out->lVal, 12);
  BSTR text = SysAllocString(u"by ref");
  Variant bref = Variant::ByRef(VT_BSTR, &text);
  Variant copy;
  ASSERT_EQ(VariantCopyInd(copy.Get(), bref.Get()), S_OK);
  EXPECT_EQ(kvcom::BstrView(copy->bstrVal), u"by ref");
  EXPECT_NE(copy->bstrVal, text) << "a deep copy";
  // The by-reference variant does not own the string, so the test frees it; copy frees its own.
  SysFreeString(text);
}

TEST(Variant, CopyAndClearOwnTheirValues) {
  // The count is compared with its starting value, so strings alive elsewhere do not matter. The
  // inner block makes the destructors run before the second count.
  const long before = kvcom::LiveBstrCount();
  {
    Variant a = Variant::Str(u"owned");
    Variant b = a;
    EXPECT_NE(a->bstrVal, b->bstrVal);
    Variant c = std::move(a);
    // The moved-from variant must be empty, or both would free the same string.
    EXPECT_EQ(a.Type(), VT_EMPTY);
    EXPECT_EQ(c.ChangeType(VT_BSTR), S_OK) << "same type in place";
  }
  EXPECT_EQ(kvcom::LiveBstrCount(), before);
}

TEST(Variant, TextCoercionIgnoresTheProcessLocale) {
  // The returned text is copied because a later setlocale call may overwrite it.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // This locale writes a decimal comma, so a conversion that followed it would give "7,5". A
  // failed setlocale changes nothing, so skipping needs no restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  Variant text;
  const HRESULT to_text = VariantChangeType(text.Get(), Variant::R8(7.5).Get(), 0, VT_BSTR);
  Variant number;
  const HRESULT to_number = VariantChangeType(number.Get(), Variant::Str(u"7.5").Get(), 0, VT_R8);
  // The locale is restored before the first assertion, since a failing ASSERT_EQ returns at once
  // and would leave later tests under the German one. That is why both results are kept until
  // here.
  std::setlocale(LC_ALL, old.c_str());
  ASSERT_EQ(to_text, S_OK);
  EXPECT_EQ(kvcom::BstrView(text->bstrVal), u"7.5");
  ASSERT_EQ(to_number, S_OK);
  EXPECT_EQ(number->dblVal, 7.5);
}
