/*
 * Turns a list query's request element into criteria, walks the company's records of the given
 * kinds and writes those that match into the response body. ListedKinds maps a request name to
 * returned-record names, the form in which ListQuery takes its kinds. OwnKindOf then tells for
 * each name whether its records are kept as Record, and written field by field, or as
 * ReturnedRecord, and copied whole. Both forms reach Matches as a Candidate, so one set of tests
 * serves them. The criteria are read to the end before the first record is written, so an invalid
 * request adds nothing to the body.
 */
#include "list_queries.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "criteria.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvxmlrp {

namespace {

// Goes by the schema's field order, not by the order of the record's own element. An aggregate the
// record does not hold is left out, with no empty element in its place.
void WriteRecord(Writer& w, const Company& company, Kind kind, const Record& r) {
  const KindSchema& schema = SchemaOf(kind);
  w.Open(schema.ret_element);
  for (std::size_t i = 0; i < schema.field_count; ++i) {
    const FieldSchema& f = schema.fields[i];
    switch (f.kind) {
      case FieldKind::kValue:
        w.Value(f.name, r.Value(f.name));
        break;
      case FieldKind::kAggregate:
        if (const XmlElement* e = r.element.Child(f.name)) w.Copy(*e);
        break;
      case FieldKind::kFullName:
        w.Value(f.name, r.full_name);
        break;
      case FieldKind::kParentRef:
        // A parent is an index into the company's records of the same kind, negative for a
        // top-level record, which gets no reference. Code that removes or reorders records has to
        // keep these indexes in step.
        if (r.parent >= 0) {
          const Record& p = company.Records(kind)[static_cast<std::size_t>(r.parent)];
          w.Ref(f.name, p.Id(schema), p.full_name);
        }
        break;
      case FieldKind::kSublevel:
        w.Value(f.name, kvtext::FormatInt(r.sublevel));
        break;
    }
  }
  w.Close(schema.ret_element);
}

// The records a list query answers with, as the kinds of returned record in answer order.
// The queries over several kinds list them in the order of their OR choice's alternatives.
constexpr std::string_view kEntityKinds[] = {"CustomerRet", "EmployeeRet", "OtherNameRet", "VendorRet"};
constexpr std::string_view kTermsKinds[] = {"StandardTermsRet", "DateDrivenTermsRet"};

}  // namespace

// "<Name>QueryRq" answers with "<Name>Ret" records; the three queries over several kinds with
// theirs. Empty for a request that is no list query.
std::vector<std::string> ListedKinds(std::string_view request) {
  auto all = [](const auto& kinds) { return std::vector<std::string>(std::begin(kinds), std::end(kinds)); };
  if (request == "EntityQueryRq") return all(kEntityKinds);
  if (request == "ItemQueryRq") return all(kItemKinds);
  if (request == "TermsQueryRq") return all(kTermsKinds);
  constexpr std::string_view kSuffix = "QueryRq";
  // The length test comes first because the subtraction in substr would wrap for a shorter name,
  // and it uses <= so that a bare "QueryRq" is no list query.
  if (request.size() <= kSuffix.size() || request.substr(request.size() - kSuffix.size()) != kSuffix) return {};
  // "CustomerQueryRq" has 15 characters; without the 7 of the suffix it leaves "Customer", which
  // becomes "CustomerRet".
  std::string ret(request.substr(0, request.size() - kSuffix.size()));
  ret += "Ret";
  // The right ending is not enough: the name must also be a known kind. Kinds of which a company
  // holds a single record are refused here, as SingleRecordQuery answers for those.
  if (OwnKindOf(ret) || (IsReturnedKind(ret) && !IsSingleRecordKind(ret))) return {ret};
  return {};
}

namespace {

// The filters that a family's query adds to the common ones.
struct FamilyFilters {
  const char* balance_field = nullptr;  // TotalBalanceFilter compares this field
  bool account_types = false;           // AccountType, any number of them
  bool done_status = false;             // DoneStatus
  bool by_full_name = true;             // FullName selection (to-dos have none)
};

// A request not named here keeps the defaults: the common filters and selection by FullName.
// ReadListCriteria refuses an element whose switch is off here.
FamilyFilters FamilyFiltersOf(std::string_view request) {
  FamilyFilters f;
  if (request == "CustomerQueryRq") f.balance_field = "TotalBalance";
  if (request == "VendorQueryRq") f.balance_field = "Balance";
  if (request == "AccountQueryRq") f.account_types = true;
  if (request == "ToDoQueryRq") {
    f.done_status = true;
    f.by_full_name = false;
  }
  return f;
}

constexpr std::string_view kAccountTypes[] = {
    "AccountsPayable", "AccountsReceivable",  "Bank",         "CostOfGoodsSold",       "CreditCard", "Equity",
    "Expense",         "FixedAsset",          "Income",       "LongTermLiability",     "OtherAsset", "OtherCurrentAsset",
    "OtherCurrentLiability", "OtherExpense",  "OtherIncome",  "NonPosting"};

// The initial values are what an absent element means: active records only, any done status, no
// limit. Filters whose value may be empty or zero carry a flag or an optional, since the value
// alone could not show that they were given.
struct ListCriteria {
  enum class By { kAll, kId, kName, kFilter } by = By::kAll;
  std::vector<std::string> values;  // identifiers or full names
  std::optional<long long> max_returned;
  std::string active = "ActiveOnly";
  std::string from_modified, to_modified;
  std::string match_criterion, match_name;
  bool name_filter = false;
  std::optional<std::string> from_name, to_name;
  bool balance_filter = false;
  std::string balance_operator;
  double balance_amount = 0;
  std::vector<std::string> account_types;
  std::string done_status = "All";
};

// Reads the content of a list query's request element.
std::optional<Status> ReadListCriteria(const XmlElement& rq, const FamilyFilters& family, ListCriteria& c) {
  const CriteriaReader r(rq.name);
  const std::string& where = r.Where();
  // The first element settles how records are chosen and later ones must agree with it; kAll means
  // that none has been seen. A ListID followed by MaxReturned is refused, because MaxReturned
  // counts as a filter.
  auto choose = [&](ListCriteria::By by) -> std::optional<Status> {
    if (c.by != ListCriteria::By::kAll && c.by != by)
      return Invalid(where + "records are chosen by ListID, by FullName or by a filter, never by two of them.");
    c.by = by;
    return std::nullopt;
  };
  if (rq.HasText()) return Invalid(where + "unexpected text.");
  // done_status starts as "All", which a request may also send, so this flag is what tells a
  // second DoneStatus.
  bool done_status_seen = false;
  for (const auto& e : rq.children) {
    std::string v;
    if (e.name == "ListID" || (e.name == "FullName" && family.by_full_name)) {
      if (auto s = choose(e.name == "ListID" ? ListCriteria::By::kId : ListCriteria::By::kName)) return s;
      if (auto s = r.Text(e, v)) return s;
      c.values.push_back(v);
      continue;
    }
    // Runs before the name is looked at, so an unknown element after a ListID gets the message
    // about mixed choices, not the one for an unexpected element.
    if (auto s = choose(ListCriteria::By::kFilter)) return s;
    if (e.name == "MaxReturned") {
      if (auto s = r.MaxReturned(e, c.max_returned)) return s;
    } else if (e.name == "ActiveStatus") {
      if (auto s = r.Word(e, {"ActiveOnly", "InactiveOnly", "All"}, c.active)) return s;
    } else if (e.name == "FromModifiedDate") {
      if (auto s = r.Date(e, c.from_modified)) return s;
    } else if (e.name == "ToModifiedDate") {
      if (auto s = r.Date(e, c.to_modified)) return s;
    } else if (e.name == "NameFilter" && !c.name_filter && !c.from_name && !c.to_name) {
      // A request has room for one NameFilter or one NameRangeFilter. A second of either sort
      // fails both conditions and ends in the last branch as unexpected.
      const XmlElement* mc = e.Child("MatchCriterion");
      const XmlElement* name = e.Child("Name");
      // Both names present and two children in all means one of each, in either order.
      if (!mc || !name || e.children.size() != 2) return Invalid(where + "NameFilter needs MatchCriterion and Name.");
      if (auto s = r.Word(*mc, {"StartsWith", "Contains", "EndsWith"}, c.match_criterion)) return s;
      if (auto s = r.Text(*name, c.match_name)) return s;
      c.name_filter = true;
    } else if (e.name == "NameRangeFilter" && !c.name_filter && !c.from_name && !c.to_name) {
      for (const auto& part : e.children) {
        std::string t;
        if (auto s = r.Text(part, t)) return s;
        if (part.name == "FromName" && !c.from_name)
          c.from_name = t;
        else if (part.name == "ToName" && !c.to_name)
          c.to_name = t;
        else
          return r.UnexpectedIn(part, e);
      }
      // An empty range must still count as given, or a second name filter would be accepted after
      // it. Matches skips an empty bound, so this range lets all names through.
      if (!c.from_name && !c.to_name) c.from_name = std::string();
    } else if (e.name == "TotalBalanceFilter" && family.balance_field && !c.balance_filter) {
      const XmlElement* op = e.Child("Operator");
      const XmlElement* amount = e.Child("Amount");
      if (!op || !amount || e.children.size() != 2)
        return Invalid(where + "TotalBalanceFilter needs Operator and Amount.");
      if (auto s = r.Word(*op, {"LessThan", "LessThanEqual", "Equal", "GreaterThan", "GreaterThanEqual"},
                          c.balance_operator))
        return s;
      if (auto s = r.Text(*amount, v)) return s;
      auto a = kvtext::ParseDouble(v);
      if (!a || !IsDecimal(v)) return Invalid(where + Quote(v) + " is not a valid Amount.");
      c.balance_amount = *a;
      c.balance_filter = true;
    } else if (e.name == "AccountType" && family.account_types) {
      if (auto s = r.Text(e, v)) return s;
      // The comparison is exact, letter case included.
      if (std::find(std::begin(kAccountTypes), std::end(kAccountTypes), v) == std::end(kAccountTypes))
        return Invalid(where + Quote(v) + " is not a valid AccountType.");
      // The types add up: with Bank and Income given, Matches keeps a record of either.
      c.account_types.push_back(v);
    } else if (e.name == "DoneStatus" && family.done_status && !done_status_seen) {
      if (auto s = r.Word(e, {"NotDoneOnly", "DoneOnly", "All"}, c.done_status)) return s;
      done_status_seen = true;
    } else {
      return r.Unexpected(e);
    }
  }
  return std::nullopt;
}

// One record as the list queries see it, whichever form the company file keeps it in.
struct Candidate {
  // Exactly one of the two pointers is set. The views and pointers borrow from the company's
  // records, so a Candidate is meant for the one Matches call it is built for.
  std::string_view id, name;
  const Record* own = nullptr;               // kept in the stand-in's own form
  const ReturnedRecord* returned = nullptr;  // kept as its returned-record element

  std::string Value(std::string_view field) const { return own ? own->Value(field) : returned->Value(field); }
};

// These are the two spellings of true in XML Schema. Everything else counts as false, an empty
// value included.
bool IsTrue(std::string_view v) { return v == "true" || v == "1"; }

// Selection by identifier or name returns before the filters, so a ListID finds an inactive record
// although the default is "ActiveOnly". The filters below must all hold.
bool Matches(const ListCriteria& c, const FamilyFilters& family, const Candidate& r) {
  switch (c.by) {
    case ListCriteria::By::kId:
      // The test runs once per record, so the answer keeps the company's order, not the request's.
      // An identifier given twice yields its record once, and one that matches nothing goes
      // unreported while another matches.
      for (const auto& v : c.values)
        if (r.id == v) return true;
      return false;
    case ListCriteria::By::kName:
      // A record without a name is never chosen by name, whatever value the request gives.
      for (const auto& v : c.values)
        if (!r.name.empty() && CompareNames(r.name, v) == 0) return true;
      return false;
    case ListCriteria::By::kAll:
    case ListCriteria::By::kFilter:
      break;
  }
  // A record without an active flag (none of the listed kinds lacks one) is always active.
  if (const std::string active = r.Value("IsActive"); !active.empty()) {
    if (c.active == "ActiveOnly" && !IsTrue(active)) return false;
    if (c.active == "InactiveOnly" && IsTrue(active)) return false;
  }
  // Ten characters cover the year, month and day of an ISO timestamp, so a record changed at any
  // hour of the ToModifiedDate passes, and such text compares in date order. An empty TimeModified
  // fails any FromModifiedDate and passes any ToModifiedDate.
  const std::string modified = r.Value("TimeModified").substr(0, 10);
  if (!c.from_modified.empty() && modified < c.from_modified) return false;
  if (!c.to_modified.empty() && modified > c.to_modified) return false;
  if (c.name_filter && !MatchesCriterion(c.match_criterion, r.name, c.match_name)) return false;
  // Both ends are inclusive: only a name sorting before FromName or after ToName is dropped. An
  // empty bound leaves its side open.
  if (c.from_name && !c.from_name->empty() && CompareNames(r.name, *c.from_name) < 0) return false;
  if (c.to_name && !c.to_name->empty() && CompareNames(r.name, *c.to_name) > 0) return false;
  if (c.balance_filter) {
    // balance_field is set here, as the reader takes this filter only for families that have one.
    // A balance that is missing or no number counts as 0, so it passes LessThanEqual 0 and fails
    // LessThan 0.
    const double balance = kvtext::ParseDouble(r.Value(family.balance_field)).value_or(0.0);
    const std::string& op = c.balance_operator;
    // The last arm stands for GreaterThanEqual. An operator added to the reader's list needs an
    // arm here, or it would be compared as that one.
    const bool ok = op == "LessThan"        ? balance < c.balance_amount
                    : op == "LessThanEqual" ? balance <= c.balance_amount
                    : op == "Equal"         ? balance == c.balance_amount
                    : op == "GreaterThan"   ? balance > c.balance_amount
                                            : balance >= c.balance_amount;
    if (!ok) return false;
  }
  if (!c.account_types.empty() &&
      std::find(c.account_types.begin(), c.account_types.end(), r.Value("AccountType")) == c.account_types.end())
    return false;
  // A record without IsDone counts as not done. For queries that do not take DoneStatus the value
  // stays "All" and neither test applies.
  if (c.done_status == "DoneOnly" && !IsTrue(r.Value("IsDone"))) return false;
  if (c.done_status == "NotDoneOnly" && IsTrue(r.Value("IsDone"))) return false;
  return true;
}

}  // namespace

// Answers a list query from the records of `kinds`, in that order.
Status ListQuery(const XmlElement& rq, const Context& cx, const std::vector<std::string>& kinds) {
  const Company& company = cx.company;
  Writer& body = cx.body;
  const FamilyFilters family = FamilyFiltersOf(rq.name);
  ListCriteria c;
  if (auto s = ReadListCriteria(rq, family, c)) return *s;
  long long count = 0;
  // The count runs across the kinds: with MaxReturned 5 and 3 customers written, the later kinds
  // of an entity query share the remaining 2. The breaks below leave only the current kind's loop;
  // the next one stops at its first record.
  auto full = [&] { return c.max_returned && count >= *c.max_returned; };
  for (const auto& ret : kinds) {
    if (const std::optional<Kind> kind = OwnKindOf(ret)) {
      const KindSchema& schema = SchemaOf(*kind);
      for (const auto& r : company.Records(*kind)) {
        if (full()) break;
        if (!Matches(c, family, Candidate{r.Id(schema), r.full_name, &r, nullptr})) continue;
        WriteRecord(body, company, *kind, r);
        ++count;
      }
      continue;
    }
    for (const ReturnedRecord* r : company.Returned(ret)) {
      if (full()) break;
      if (!Matches(c, family, Candidate{r->id, r->name, nullptr, r})) continue;
      body.Copy(r->element);
      ++count;
    }
  }
  return count == 0 ? NoMatch() : Status{};
}

// The company, host and preferences queries: the one record the company file holds.
Status SingleRecordQuery(const XmlElement& rq, const Context& cx, std::string_view ret) {
  const Company& company = cx.company;
  Writer& body = cx.body;
  if (rq.HasText() || !rq.children.empty())
    return Invalid(rq.name + ": unexpected " + (rq.children.empty() ? std::string("text") : Quote(rq.children[0].name)) +
                   "; the request has no content.");
  // Should the company hold several such records, the first is the answer.
  const auto records = company.Returned(ret);
  if (records.empty()) return NoMatch();
  body.Copy(records.front()->element);
  return Status{};
}

}  // namespace kvxmlrp
