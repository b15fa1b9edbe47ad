/*
 * Reads the criteria of query requests into plain values and tests names and reference text
 * against them. The CriteriaReader methods return a Status when an element is wrong and nothing
 * when it is right, so callers pass a failure straight up. ReadTxnCriteria walks the request's
 * children once and hands filter elements to ReadDateRange, ReadNameChoice and
 * ReadRefNumberFilter, which fill the same TxnCriteria. Date macros become fixed days while
 * reading, by way of a conversion between calendar dates and day counts. After a failure the
 * criteria may be partly filled and are not to be used.
 */
#include "criteria.h"

#include "company.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvxmlrp {

std::optional<Status> CriteriaReader::Text(const XmlElement& e, std::string& out) const {
  auto t = SimpleText(e);
  if (!t) return Invalid(where_ + e.name + " must hold a value.");
  out = *t;
  return std::nullopt;
}

std::optional<Status> CriteriaReader::Date(const XmlElement& e, std::string& out) const {
  if (auto s = Text(e, out)) return s;
  // By now `out` holds the rejected text, which the message quotes; a caller may use it only when
  // no Status came back.
  if (!IsValidDate(out)) return Invalid(where_ + Quote(out) + " is not a valid " + e.name + ".");
  return std::nullopt;
}

std::optional<Status> CriteriaReader::Word(const XmlElement& e, std::initializer_list<std::string_view> words,
                                           std::string& out) const {
  if (auto s = Text(e, out)) return s;
  if (!IsWordOf(out, words)) return Invalid(where_ + Quote(out) + " is not a valid " + e.name + ".");
  return std::nullopt;
}

std::optional<Status> CriteriaReader::Bool(const XmlElement& e, bool& out) const {
  std::string v;
  if (auto s = Word(e, {"true", "1", "false", "0"}, v)) return s;
  // Word has already refused other spellings, so whatever is not "true" or "1" here is "false" or
  // "0".
  out = v == "true" || v == "1";
  return std::nullopt;
}

std::optional<Status> CriteriaReader::MaxReturned(const XmlElement& e, std::optional<long long>& out) const {
  std::string v;
  if (auto s = Text(e, v)) return s;
  auto n = kvtext::ParseInt(v);
  // Zero is accepted, a negative number is not; `out` stays unset on failure, so the caller can
  // still tell that no limit was read.
  if (!n || *n < 0) return Invalid(where_ + Quote(v) + " is not a valid MaxReturned.");
  out = *n;
  return std::nullopt;
}

Status CriteriaReader::Unexpected(const XmlElement& e) const {
  return Invalid(where_ + "unexpected element " + Quote(e.name) + ".");
}

Status CriteriaReader::UnexpectedIn(const XmlElement& part, const XmlElement& e) const {
  return Invalid(where_ + "unexpected element " + Quote(part.name) + " in " + e.name + ".");
}

bool MatchesCriterion(std::string_view criterion, std::string_view text, std::string_view wanted) {
  std::string t, w;
  for (char ch : text) t += kvtext::AsciiLower(ch);
  for (char ch : wanted) w += kvtext::AsciiLower(ch);
  // No length check is needed: compare clamps the range to the end of `t`, and a text shorter than
  // `w` then compares unequal.
  if (criterion == "StartsWith") return t.compare(0, w.size(), w) == 0;
  if (criterion == "Contains") return t.find(w) != std::string::npos;
  // The size test must come first, since the unsigned subtraction would wrap for a text shorter
  // than the wanted one. Any other criterion word also ends up here, so the word has to be checked
  // beforehand, as ReadRefNumberFilter does.
  return t.size() >= w.size() && t.compare(t.size() - w.size(), w.size(), w) == 0;  // EndsWith
}

bool NameChoice::Matches(std::string_view full_name, std::string_view list_id) const {
  // A filter that was not in the request lets everything through; ReadNameChoice sets `given` only
  // once something has been named.
  if (!given) return true;
  for (const auto& n : names)
    if (!full_name.empty() && CompareNames(full_name, n) == 0) return true;
  for (const auto& i : ids)
    if (!list_id.empty() && list_id == i) return true;
  if (with_children && !full_name.empty()) {
    const std::string& top = *with_children;
    if (CompareNames(full_name, top) == 0) return true;
    // The colon keeps the match on whole name levels: for "Adams", "Adams:Kitchen" has ':' at
    // index 5 and matches, while "Adamson" has 'o' there and does not. The size test before it
    // keeps the index inside the name.
    if (full_name.size() > top.size() && full_name[top.size()] == ':' &&
        CompareNames(full_name.substr(0, top.size()), top) == 0)
      return true;
  }
  return false;
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 first to round down.
  // That keeps `yoe` within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March as 0 to February as 11, and (153 * month + 2) / 5 gives the
  // days before each: 0, 31, 61, 92 and so on. The -3 relies on unsigned wrap-around, which
  // cancels out in the sum.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and the last constant moves day 0 to 1970-01-01: that date
  // gives era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
  long long y;
  unsigned m, d;
};

Civil CivilFromDays(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count so that dividing by 365 gives the year of the era.
  // For day 0, doe is 135080, and (135080 - 92 + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: January and February get the following calendar year. Day 0 ends
  // as 369 + 1600 + 1 = 1970, month 1, day 1.
  return {static_cast<long long>(yoe) + era * 400 + (m <= 2), m, d};
}

std::string Format(const Civil& c) {
  std::string out;
  const std::string year = kvtext::FormatInt(c.y);
  // Pads the year to four digits, to keep the fixed-width "yyyy-mm-dd" form.
  out.append(year.size() < 4 ? 4 - year.size() : 0, '0');
  out += year;
  for (unsigned v : {c.m, c.d}) {
    out += '-';
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  }
  return out;
}

std::string FormatDays(long long days) { return Format(CivilFromDays(days)); }

}  // namespace

std::optional<std::pair<std::string, std::string>> DateMacroRange(std::string_view macro, std::string_view today) {
  // The fixed positions and unchecked ParseInt results below rest on this check of the form.
  if (!IsValidDate(today)) return std::nullopt;
  const long long y = *kvtext::ParseInt(today.substr(0, 4));
  const auto m = static_cast<unsigned>(*kvtext::ParseInt(today.substr(5, 2)));
  const long long now = DaysFromCivil(y, m, static_cast<unsigned>(*kvtext::ParseInt(today.substr(8, 2))));
  // Day 0 lies three days after a Monday, hence the + 3. The second + 7 and % 7 keep the weekday
  // within 0 to 6 for days before 1970, where % gives negative results.
  const long long monday = now - ((now + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  // Integer division rounds down to the quarter's first month, 1, 4, 7 or 10: August gives (8 - 1)
  // / 3 * 3 + 1 = 7.
  const unsigned quarter_start = (m - 1) / 3 * 3 + 1;
  const std::string t(today);
  if (macro == "ThisWeekToDate") return std::pair{FormatDays(monday), t};
  if (macro == "ThisMonthToDate") return std::pair{Format({y, m, 1}), t};
  if (macro == "ThisFiscalQuarterToDate") return std::pair{Format({y, quarter_start, 1}), t};
  if (macro == "ThisFiscalYearToDate") return std::pair{Format({y, 1, 1}), t};
  if (macro == "LastWeek") return std::pair{FormatDays(monday - 7), FormatDays(monday - 1)};
  if (macro == "LastMonth") {
    const Civil first = m == 1 ? Civil{y - 1, 12, 1} : Civil{y, m - 1, 1};
    // The last day is the one before this month's first, so month lengths and leap years need no
    // table: 2024-03-15 gives 2024-02-01 to 2024-02-29.
    return std::pair{Format(first), FormatDays(DaysFromCivil(y, m, 1) - 1)};
  }
  if (macro == "LastFiscalQuarter") {
    // In the first quarter the previous one began in October of the year before. For a day in May
    // 2024 quarter_start is 4, and the range is 2024-01-01 to 2024-03-31.
    const Civil first = quarter_start == 1 ? Civil{y - 1, 10, 1} : Civil{y, quarter_start - 3, 1};
    return std::pair{Format(first), FormatDays(DaysFromCivil(y, quarter_start, 1) - 1)};
  }
  if (macro == "LastFiscalYear") return std::pair{Format({y - 1, 1, 1}), Format({y - 1, 12, 31})};
  return std::nullopt;
}

namespace {

// ModifiedDateRangeFilter, or TxnDateRangeFilter with its dates or a date macro.
std::optional<Status> ReadDateRange(const CriteriaReader& r, const XmlElement& e, std::string_view today,
                                    TxnCriteria& c) {
  const bool modified = e.name == "ModifiedDateRangeFilter";
  if (e.HasText()) return Invalid(r.Where() + e.name + " holds text.");
  // Explicit dates and a macro exclude each other: once one is read, the other falls through to
  // the unexpected-element error.
  bool dates = false, macro = false;
  for (const auto& part : e.children) {
    // An empty string means "not read yet", so a second element of the same name is refused.
    // Either end may be left out and stays open.
    if (modified && part.name == "FromModifiedDate" && c.from_modified.empty()) {
      if (auto s = r.Date(part, c.from_modified)) return s;
    } else if (modified && part.name == "ToModifiedDate" && c.to_modified.empty()) {
      if (auto s = r.Date(part, c.to_modified)) return s;
    } else if (!modified && !macro && part.name == "FromTxnDate" && c.from_date.empty()) {
      if (auto s = r.Date(part, c.from_date)) return s;
      dates = true;
    } else if (!modified && !macro && part.name == "ToTxnDate" && c.to_date.empty()) {
      if (auto s = r.Date(part, c.to_date)) return s;
      dates = true;
    } else if (!modified && !dates && !macro && part.name == "DateMacro") {
      std::string name;
      if (auto s = r.Text(part, name)) return s;
      const auto range = DateMacroRange(name, today);
      if (!range) return Invalid(r.Where() + Quote(name) + " is not a valid DateMacro.");
      c.from_date = range->first;
      c.to_date = range->second;
      macro = true;
    } else {
      return r.UnexpectedIn(part, e);
    }
  }
  return std::nullopt;
}

// EntityFilter, AccountFilter or the time-tracking entity filter: names, or identifiers, or
// one name with everything below it.
std::optional<Status> ReadNameChoice(const CriteriaReader& r, const XmlElement& e, bool ids, NameChoice& choice) {
  if (e.HasText()) return Invalid(r.Where() + e.name + " holds text.");
  for (const auto& part : e.children) {
    std::string v;
    if (auto s = r.Text(part, v)) return s;
    // FullName, and ListID where `ids` allows it, may repeat; FullNameWithChildren may come once.
    // The fourth branch catches known elements that clash with the choice already made, so that
    // they get a clearer message than unknown ones.
    if (part.name == "FullName" && !choice.with_children && choice.ids.empty())
      choice.names.push_back(v);
    else if (ids && part.name == "ListID" && choice.names.empty())
      choice.ids.push_back(v);
    else if (!ids && part.name == "FullNameWithChildren" && !choice.with_children && choice.names.empty())
      choice.with_children = v;
    else if (part.name == "FullName" || (ids && part.name == "ListID") || (!ids && part.name == "FullNameWithChildren"))
      return Invalid(r.Where() + e.name + " chooses in one way only.");
    else
      return r.UnexpectedIn(part, e);
  }
  if (choice.names.empty() && choice.ids.empty() && !choice.with_children)
    return Invalid(r.Where() + e.name + " names nothing.");
  choice.given = true;
  return std::nullopt;
}

std::optional<Status> ReadRefNumberFilter(const CriteriaReader& r, const XmlElement& e, TxnCriteria& c) {
  if (e.HasText()) return Invalid(r.Where() + e.name + " holds text.");
  const bool range = e.name == "RefNumberRangeFilter";
  for (const auto& part : e.children) {
    std::string v;
    if (!range && part.name == "MatchCriterion" && !c.ref_criterion) {
      if (auto s = r.Word(part, {"StartsWith", "Contains", "EndsWith"}, v)) return s;
      c.ref_criterion = v;
    } else if (!range && part.name == "RefNumber" && !c.ref_number) {
      if (auto s = r.Text(part, v)) return s;
      c.ref_number = v;
    } else if (range && part.name == "FromRefNumber" && !c.from_ref) {
      if (auto s = r.Text(part, v)) return s;
      c.from_ref = v;
    } else if (range && part.name == "ToRefNumber" && !c.to_ref) {
      if (auto s = r.Text(part, v)) return s;
      c.to_ref = v;
    } else {
      return r.UnexpectedIn(part, e);
    }
  }
  if (!range && (!c.ref_criterion || !c.ref_number))
    return Invalid(r.Where() + "RefNumberFilter needs MatchCriterion and RefNumber.");
  // A range filter without ends is accepted; setting from_ref leaves a trace in the criteria that
  // the filter was there.
  if (range && !c.from_ref && !c.to_ref) c.from_ref = std::string();
  return std::nullopt;
}

}  // namespace

std::optional<Status> ReadTxnCriteria(const XmlElement& rq, const TxnQueryShape& shape, std::string_view today,
                                      TxnCriteria& c) {
  const CriteriaReader r(rq.name);
  if (rq.HasText()) return Invalid(r.Where() + "unexpected text.");
  // These let each part be read once; a repeat fails its branch's condition and ends as an
  // unexpected element.
  bool date_range = false, ref_filter = false, paid = false, lines = false, linked = false;
  for (const auto& e : rq.children) {
    // The query's own flags follow whichever way the transactions are chosen.
    if (shape.line_items && e.name == "IncludeLineItems" && !lines) {
      if (auto s = r.Bool(e, c.include_line_items)) return s;
      lines = true;
      // Skipping the rest leaves `by` untouched, so a request with nothing but such flags still
      // has By::kAll.
      continue;
    }
    if (shape.linked_txns && e.name == "IncludeLinkedTxns" && !linked) {
      if (auto s = r.Bool(e, c.include_linked_txns)) return s;
      linked = true;
      continue;
    }
    // Whatever is neither TxnID nor an allowed RefNumber counts as a filter, MaxReturned and
    // unknown names included. MaxReturned next to TxnID is thus refused as a mix, and an unknown
    // element on its own reaches Unexpected below.
    const TxnCriteria::By by = e.name == "TxnID"                           ? TxnCriteria::By::kId
                               : shape.ref_numbers && e.name == "RefNumber" ? TxnCriteria::By::kRefNumber
                                                                            : TxnCriteria::By::kFilter;
    if (c.by != TxnCriteria::By::kAll && c.by != by)
      return Invalid(r.Where() + "transactions are chosen by TxnID, by RefNumber or by a filter, never by two of them.");
    c.by = by;
    if (by != TxnCriteria::By::kFilter) {
      std::string v;
      if (auto s = r.Text(e, v)) return s;
      c.values.push_back(v);
    } else if (e.name == "MaxReturned" && !c.max_returned) {
      if (auto s = r.MaxReturned(e, c.max_returned)) return s;
    } else if ((e.name == "ModifiedDateRangeFilter" || e.name == "TxnDateRangeFilter") && !date_range) {
      if (auto s = ReadDateRange(r, e, today, c)) return s;
      // One flag serves both date filters, so a request may carry the modified range or the
      // transaction range, not both.
      date_range = true;
    } else if (e.name == shape.entity_filter && !c.entity.given) {
      if (auto s = ReadNameChoice(r, e, shape.entity_ids, c.entity)) return s;
    } else if (shape.ref_numbers && e.name == "AccountFilter" && !c.account.given) {
      // The false means that accounts are chosen by FullName or FullNameWithChildren, not by
      // ListID.
      if (auto s = ReadNameChoice(r, e, false, c.account)) return s;
    } else if (shape.ref_numbers && (e.name == "RefNumberFilter" || e.name == "RefNumberRangeFilter") && !ref_filter) {
      if (auto s = ReadRefNumberFilter(r, e, c)) return s;
      ref_filter = true;
    } else if (shape.paid_status && e.name == "PaidStatus" && !paid) {
      if (auto s = r.Word(e, {"All", "PaidOnly", "NotPaidOnly"}, c.paid_status)) return s;
      paid = true;
    } else {
      return r.Unexpected(e);
    }
  }
  return std::nullopt;
}

}  // namespace kvxmlrp
