// The library's text conversions: strings, numbers, OLE Automation dates and durations.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <string>

#include "com/bstr.h"
#include "kvfc1/value_text.h"

using kvcom::Bstr;

namespace {

TEST(StringConversions, Utf8InsideUtf16Outside) {
  // The input mixes one-, two- and four-byte sequences. The last becomes a surrogate pair in
  // UTF-16 and has to be joined again on the way back.
  Bstr b = Bstr::Adopt(kvfc1::StringToBSTR("Caf\xC3\xA9:Patio \xF0\x9F\x98\x80"));
  EXPECT_EQ(b.View(), u"Caf\u00e9:Patio \U0001F600");
  EXPECT_EQ(kvfc1::BSTRToString(b), "Caf\xC3\xA9:Patio \xF0\x9F\x98\x80");

  // Empty text gives a real BSTR of length zero, not null. In the other direction, null and empty
  // are not told apart: a null BSTR reads as "".
  Bstr empty = Bstr::Adopt(kvfc1::StringToBSTR(""));
  EXPECT_NE(empty.Get(), nullptr);
  EXPECT_EQ(empty.Length(), 0u);
  // The view is five bytes long, but the conversion stops at the embedded NUL. BSTRToString cuts
  // in the same way below.
  Bstr cut = Bstr::Adopt(kvfc1::StringToBSTR(std::string_view("ab\0cd", 5)));
  EXPECT_EQ(cut.View(), u"ab");
  // A byte that is no UTF-8 is taken as the Latin-1 character of its value.
  Bstr latin = Bstr::Adopt(kvfc1::StringToBSTR("\xE9t\xE9"));
  EXPECT_EQ(latin.View(), u"\u00e9t\u00e9");

  EXPECT_EQ(kvfc1::BSTRToString(nullptr), "");
  EXPECT_EQ(kvfc1::BSTRToString(Bstr(std::u16string_view(u"x\0y", 3))), "x");
  // No fixed-size buffer: many three-byte characters convert completely.
  const std::u16string wide(3000, u'\u6771');
  EXPECT_EQ(kvfc1::BSTRToString(Bstr(wide)).size(), 9000u);
  EXPECT_TRUE(kvfc1::IsNullText(""));
  EXPECT_FALSE(kvfc1::IsNullText(" "));
}

TEST(NumberConversions, LocaleFree) {
  // Whatever the process locale says, numbers use the point and no grouping.
  const char* had = std::setlocale(LC_ALL, nullptr);
  // The pointer from setlocale may be overwritten by the next call, so the name is copied before
  // the locale is changed.
  const std::string saved = had ? had : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // may not be installed; then nothing changes
  EXPECT_EQ(kvfc1::ReadDouble("7.5"), 7.5);
  // The comma ends the number, giving 7.0. A reader that followed the German locale would return
  // 7.5.
  EXPECT_EQ(kvfc1::ReadDouble("7,5"), 7.0);
  // The locale belongs to the whole process, so leaving it changed would leak into the tests that
  // run after this one.
  std::setlocale(LC_ALL, saved.c_str());

  // The minimum is written as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied.
  EXPECT_EQ(kvfc1::IntToString(-2147483647 - 1), "-2147483648");
  Bstr l = Bstr::Adopt(kvfc1::LongToBSTR(41));
  EXPECT_EQ(l.View(), u"41");
  Bstr n = Bstr::Adopt(kvfc1::LongToBSTR(-7));
  EXPECT_EQ(n.View(), u"-7");

  // Leading blanks are skipped and reading stops at the first character that is no digit. By the
  // same rule "0x10" gives 0: the zero is read and the x ends it.
  EXPECT_EQ(kvfc1::ReadLong(" \t-42x"), -42);
  EXPECT_EQ(kvfc1::ReadLong("x42"), 0);
  EXPECT_EQ(kvfc1::ReadLong("0x10"), 0);
  // Too large a number sticks at the 32-bit maximum. Wrapping would have turned 4294967296 into 0.
  EXPECT_EQ(kvfc1::ReadLong("4294967296"), 2147483647);

  EXPECT_EQ(kvfc1::ReadDouble("  -12.50abc"), -12.5);
  EXPECT_EQ(kvfc1::ReadDouble("1e3"), 1000.0);
  EXPECT_EQ(kvfc1::ReadDouble(".5"), 0.5);
  EXPECT_EQ(kvfc1::ReadDouble("-.50"), -0.5);
  EXPECT_EQ(kvfc1::ReadDouble("."), 0.0);
  // The words for infinity that strtod accepts are not numbers here and read as 0.
  EXPECT_EQ(kvfc1::ReadDouble("inf"), 0.0);
  EXPECT_EQ(kvfc1::ReadDouble("99999999.99"), 99999999.99);
  // Seventeen digits must read back to the very same double, so the comparison is exact.
  EXPECT_EQ(kvfc1::ReadDouble("0.30000000000000004"), 0.1 + 0.2);

  EXPECT_TRUE(kvfc1::TextToBool("1"));
  EXPECT_TRUE(kvfc1::TextToBool("true"));
  EXPECT_FALSE(kvfc1::TextToBool("True"));
  EXPECT_FALSE(kvfc1::TextToBool("1 "));
  EXPECT_STREQ(kvfc1::BoolToText(true), "1");
  EXPECT_STREQ(kvfc1::BoolToText(false), "0");
}

// ---- dates ---------------------------------------------------------------------------------

TEST(DateConversions, EveryDayOfTheRangeAgreesWithTheCalendar) {
  using namespace std::chrono;
  // Day 0 of an OLE Automation date is 30 December 1899.
  const sys_days origin = sys_days{year{1899} / December / 30};
  int mismatches = 0;
  // The bounds are 1 January 100 and 31 December 9999, about 3.6 million days. Mismatches are
  // therefore counted, and just the first four are reported singly.
  for (long day = -657434; day <= 2958465; ++day) {
    const year_month_day ymd{origin + days{day}};
    kvfc1::DateParts p;
    if (!kvfc1::DATEToDateParts(static_cast<DATE>(day), p) || p.year != static_cast<int>(ymd.year()) ||
        p.month != static_cast<unsigned>(ymd.month()) || p.day != static_cast<unsigned>(ymd.day()) || p.hour ||
        p.minute || p.second) {
      if (++mismatches < 5) ADD_FAILURE() << "day " << day;
      continue;
    }
    // The start value lies far outside the range, so a conversion that reports success without
    // writing a result is still caught.
    DATE back = -1e9;
    if (!kvfc1::DatePartsToDATE(p.year, p.month, p.day, 0, 0, 0, &back) || back != static_cast<DATE>(day))
      if (++mismatches < 5) ADD_FAILURE() << "back " << day << " gave " << back;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DateConversions, PartsToDateValidity) {
  // The year is an unsigned short, so a year of -1 arrives as 65535 and is refused by the same
  // upper limit that stops 10000.
  struct Case {
    unsigned short y, mo, d, h, mi, s;
    bool valid;
    DATE date;
  };
  // The two directions do not cover the same range. Year 0 is accepted here and gives -693959, but
  // DATEToDateParts refuses what lies below -657434, so such a date cannot be turned back into
  // parts.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, true, 0.0},
      {1899, 12, 29, 6, 0, 0, true, -1.25},  // negative: the fraction counts forward from midnight
      {1900, 2, 28, 0, 0, 0, true, 60.0},
      {1900, 2, 29, 0, 0, 0, false, 0},       // 1900 is no leap year
      {2000, 2, 29, 12, 0, 0, true, 36585.5},  // 2000 is
      {2004, 2, 29, 0, 0, 0, true, 38046.0},
      {2100, 2, 29, 0, 0, 0, false, 0},
      {2005, 2, 30, 0, 0, 0, false, 0},
      {2005, 4, 31, 0, 0, 0, false, 0},
      {2005, 0, 1, 0, 0, 0, false, 0},
      {2005, 13, 1, 0, 0, 0, false, 0},
      {2005, 1, 0, 0, 0, 0, false, 0},
      {2005, 1, 1, 24, 0, 0, false, 0},
      {2005, 1, 1, 23, 60, 0, false, 0},
      {2005, 1, 1, 23, 59, 60, false, 0},
      {2005, 1, 1, 23, 59, 59, true, 38353.0 + 86399.0 / 86400.0},
      {9999, 12, 31, 0, 0, 0, true, 2958465.0},
      {10000, 1, 1, 0, 0, 0, false, 0},
      {100, 1, 1, 0, 0, 0, true, -657434.0},
      {0, 1, 1, 0, 0, 0, true, -693959.0},  // no lower bound on the year
      {65535, 1, 1, 0, 0, 0, false, 0},     // a negative year read from a text
  };
  for (const Case& c : cases) {
    DATE d = -12345;
    EXPECT_EQ(kvfc1::DatePartsToDATE(c.y, c.mo, c.d, c.h, c.mi, c.s, &d), c.valid)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    if (c.valid) {
      // The time of day is a fraction such as 86399/86400, which a double cannot hold exactly, so
      // a few units in the last place are allowed.
      EXPECT_DOUBLE_EQ(d, c.date) << c.y << "-" << c.mo << "-" << c.d;
    }
  }
}

TEST(DateConversions, DateToPartsRoundsAndCountsNegativeFractionsForward) {
  struct Case {
    DATE date;
    bool ok;
    const char* text;  // DATEToDateTimeText
  };
  // Seconds are rounded to the nearest: 0.49 drops, 0.51 goes up, and 86399.6 carries into the
  // next day. The range is checked on the unrounded value, so 2958465 + 1e-9 is refused although
  // it would round to a valid midnight. The last day therefore has no time after 00:00:00.
  const Case cases[] = {
      {-1.25, true, "1899-12-29T06:00:00"},
      {-0.25, true, "1899-12-30T06:00:00"},
      {-1.0, true, "1899-12-29T00:00:00"},
      {1.5, true, "1899-12-31T12:00:00"},
      {38353.0 + 0.49 / 86400, true, "2005-01-01T00:00:00"},
      {38353.0 + 0.51 / 86400, true, "2005-01-01T00:00:01"},
      {38353.0 + 86399.6 / 86400, true, "2005-01-02T00:00:00"},
      {2958465.0, true, "9999-12-31T00:00:00"},
      {2958465.0 + 1e-9, false, ""},
      {-657434.0, true, " 100-01-01T00:00:00"},
      {-657434.0 - 1e-9, false, ""},
      {std::nan(""), false, ""},
  };
  for (const Case& c : cases) {
    kvfc1::DateParts p;
    EXPECT_EQ(kvfc1::DATEToDateParts(c.date, p), c.ok) << c.date;
    // A refused date gives empty text, not a placeholder date.
    EXPECT_EQ(kvfc1::DATEToDateTimeText(c.date), c.text) << c.date;
  }
  EXPECT_EQ(kvfc1::DATEToDateText(-328717.0), " 999-12-31");
  // Year 100 is no leap year, so the ten years from it hold two leap days, in 104 and 108: 3650 +
  // 2 = 3652. Years below 1000 are padded with a space, not a zero.
  EXPECT_EQ(kvfc1::DATEToDateText(-657434.0 + 3652), " 110-01-01");
}

TEST(DateConversions, TextsReadAsTheScanfFormatsDo) {
  EXPECT_EQ(kvfc1::DateTextToDATE("2005-01-05"), 38357.0);
  EXPECT_EQ(kvfc1::DateTextToDATE(" 999-12-31"), -328717.0);  // what the writer gives for year 999
  EXPECT_EQ(kvfc1::DateTextToDATE("20050105"), 0.0);          // "2005" then no '-': month 0
  // A date that does not exist reads as 0.0, which is also the value of 30 December 1899, so a
  // caller cannot tell the two apart from the result.
  EXPECT_EQ(kvfc1::DateTextToDATE("2005-02-30"), 0.0);
  EXPECT_EQ(kvfc1::DateTextToDATE(""), 0.0);
  // The time is 10 * 3600 + 20 * 60 + 30 = 37230 seconds. The trailing Z shifts nothing, and
  // without seconds the next line gets 37200.
  EXPECT_DOUBLE_EQ(kvfc1::DateTimeTextToDATE("2005-01-05T10:20:30Z"), 38357.0 + 37230.0 / 86400);
  EXPECT_DOUBLE_EQ(kvfc1::DateTimeTextToDATE("2005-01-05T10:20"), 38357.0 + 37200.0 / 86400);
  // One bad part spoils the whole text: the valid date is not kept with a zero time.
  EXPECT_EQ(kvfc1::DateTimeTextToDATE("2005-01-05T99:00:00"), 0.0);
  // Every text the writer makes reads back as the value rounded to the second.
  for (DATE d : {-1.25, 0.0, 1.75, 38353.123456, 2958465.0, -657433.999}) {
    const std::string text = kvfc1::DATEToDateTimeText(d);
    const DATE back = kvfc1::DateTimeTextToDATE(text);
    // The texts are compared first because the double itself may differ after rounding; the check
    // below allows it one second.
    EXPECT_EQ(kvfc1::DATEToDateTimeText(back), text) << d;
    EXPECT_NEAR(back, d, 1.0 / 86400) << text;
  }
}

// ---- durations -----------------------------------------------------------------------------

TEST(IntervalConversions, BothWays) {
  // The largest short gives 546 hours and 7 minutes, as 546 * 60 = 32760 leaves 7.
  const std::pair<short, const char*> texts[] = {
      {0, "PT0H00M"}, {-5, "PT0H00M"}, {1, "PT0H01M"}, {59, "PT0H59M"}, {60, "PT1H00M"}, {1440, "PT24H00M"},
      {32767, "PT546H07M"}};
  for (const auto& [minutes, text] : texts) {
    EXPECT_EQ(kvfc1::MinutesToIntervalText(minutes), text);
    // A negative count is written as zero, so -5 cannot come back from its text and is left out of
    // the reverse check.
    if (minutes >= 0) {
      EXPECT_EQ(kvfc1::IntervalTextToMinutes(text), minutes);
    }
  }
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT30M"), 30);  // thirty minutes, not thirty hours
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT8H"), 480);
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT8H5M"), 485);
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT7"), 420);  // a number without a designator: hours
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("pt8H"), 0);
  // The hours alone exceed 32 bits, so both the number and its product with 60 must be computed in
  // 64 bits.
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT4294967296H"), 4294967296LL * 60);
  // Twenty nines are beyond 64 bits. The result sticks at the nearest limit, and the sign decides
  // which one.
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT99999999999999999999H"), INT64_MAX);
  EXPECT_EQ(kvfc1::IntervalTextToMinutes("PT-99999999999999999999H"), INT64_MIN);
}

}  // namespace
