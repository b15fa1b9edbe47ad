// Text conversions shared by the whole library: BSTR <-> 8-bit text, numbers, flags, OLE
// Automation dates and time intervals.
//
// The 8-bit text of the library is UTF-8 and BSTRs are UTF-16; lengths that the object model
// limits are counted in UTF-16 units of the client's BSTR. Numbers never go through the
// process locale. Functions that allocate may throw std::bad_alloc; interface methods catch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "com/base.h"

namespace kvfc1 {

// ---- strings -------------------------------------------------------------------------------

/// New BSTR of `text` up to its first NUL (an empty text gives an empty, non-null BSTR);
/// null only when memory runs out.
BSTR StringToBSTR(std::string_view text);
/// The BSTR's characters up to the first NUL as UTF-8; a null BSTR gives "".
std::string BSTRToString(const OLECHAR* value);
/// Characters of `value` up to its first NUL, in UTF-16 units.
std::u16string_view BSTRUpToNul(const OLECHAR* value);
/// True when the text holds no characters.
inline bool IsNullText(std::string_view text) { return text.empty(); }

// ---- numbers and flags -----------------------------------------------------------------------

/// Decimal text of `value` in a new BSTR (null when memory runs out).
BSTR LongToBSTR(long value);
/// "%d"
std::string IntToString(int value);
/// Leading decimal integer (blanks, sign, digits); 0 when there are no digits; values beyond
/// 32 bits are clamped to the 32-bit limits.
LONG ReadLong(std::string_view text);
/// Leading decimal number (blanks, sign, digits, point, digits, exponent), correctly rounded
/// to the nearest double; 0.0 when there is none.
double ReadDouble(std::string_view text);
/// True only for exactly "1" or "true".
bool TextToBool(std::string_view text);
/// "1" or "0".
const char* BoolToText(bool value);

// ---- OLE Automation dates --------------------------------------------------------------------

struct DateParts {
  unsigned short year = 0;
  unsigned short month = 0;
  unsigned short day = 0;
  unsigned short hour = 0;
  unsigned short minute = 0;
  unsigned short second = 0;
};

/// The DATE of the parts; false when they are no valid date-time (year above 9999, month or
/// day outside its range, hour above 23, minute or second above 59). No lower bound on the year.
bool DatePartsToDATE(unsigned short year, unsigned short month, unsigned short day, unsigned short hour,
                     unsigned short minute, unsigned short second, DATE* out);
/// The parts of `date` rounded to the second; false outside 1 January 100 .. 31 December
/// 9999 (the DATE values -657434.0 .. 2958465.0) and for a value that is not a number.
bool DATEToDateParts(DATE date, DateParts& parts);

/// "%4d-%2d-%2d" read (time 0); 0.0 when the parts are no valid date.
DATE DateTextToDATE(std::string_view text);
/// "%4d-%2d-%2dT%2d:%2d:%2d" read (fields not reached are 0; a zone offset is ignored);
/// 0.0 when the parts are no valid date-time.
DATE DateTimeTextToDATE(std::string_view text);
/// "%4d-%02d-%02d" (a year below 1000 padded with blanks); "" when out of range.
std::string DATEToDateText(DATE date);
/// "%4d-%02d-%02dT%02d:%02d:%02d"; "" when out of range.
std::string DATEToDateTimeText(DATE date);

// ---- time intervals --------------------------------------------------------------------------

/// Minutes of a kvXML duration "PT<h>H<m>M"; the hours part and the minutes part are each
/// optional ("PT30M" is 30 minutes, "PT2H" 120). Parts that cannot be read count 0. The result
/// saturates at the limits of int64 (callers range-check it).
std::int64_t IntervalTextToMinutes(std::string_view text);
/// "PT%dH%02dM"; "PT0H00M" for 0 or less.
std::string MinutesToIntervalText(short minutes);

}  // namespace kvfc1
