#include "requests.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "text/numbers.h"
#include "text/utf.h"

namespace kvxmlrp {

namespace {

// ---- the response writer -------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(int depth) : depth_(depth) {}

  void Open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
    Start(name, attributes);
    out_ += ">\r\n";
    ++depth_;
  }
  void Close(std::string_view name) {
    --depth_;
    Indent();
    out_ += "</";
    out_ += name;
    out_ += ">\r\n";
  }
  void Empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes) {
    Start(name, attributes);
    out_ += "/>\r\n";
  }
  /// A simple element; nothing for an empty value (it would read as an empty aggregate).
  void Value(std::string_view name, std::string_view text) {
    if (text.empty()) return;
    Indent();
    out_ += '<';
    out_ += name;
    out_ += '>';
    AppendEscaped(text, false, true, out_);
    out_ += "</";
    out_ += name;
    out_ += ">\r\n";
  }
  /// A reference aggregate with its identifier and name.
  void Ref(std::string_view name, std::string_view list_id, std::string_view full_name) {
    if (list_id.empty() && full_name.empty()) return;
    Open(name);
    Value("ListID", list_id);
    Value("FullName", full_name);
    Close(name);
  }
  /// An aggregate as the company file holds it; left out when it holds nothing.
  void Copy(const XmlElement& e) {
    if (e.children.empty()) {
      Value(e.name, e.text);
      return;
    }
    Writer inner(depth_ + 1);
    for (const auto& c : e.children) inner.Copy(c);
    if (inner.out_.empty()) return;
    Open(e.name);
    out_ += inner.out_;
    Close(e.name);
  }
  void Append(const Writer& w) { out_ += w.out_; }
  bool IsEmpty() const { return out_.empty(); }
  const std::string& Text() const { return out_; }
  int Depth() const { return depth_; }

 private:
  void Indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }
  void Start(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes) {
    Indent();
    out_ += '<';
    out_ += name;
    for (const auto& [n, v] : attributes) {
      out_ += ' ';
      out_ += n;
      out_ += "=\"";
      AppendEscaped(v, true, true, out_);
      out_ += '"';
    }
  }

  std::string out_;
  int depth_;
};

// ---- statuses --------------------------------------------------------------------------

struct Status {
  int code = status::kOk;
  std::string message = "Status OK";

  bool IsError() const { return code >= 3000; }
  const char* Severity() const { return IsError() ? "Error" : "Info"; }
};

// Readers cut attribute values at 199 characters; keep every message below that.
std::string Fit(std::string_view text, std::size_t max_units) {
  if (kvtext::Utf16Length(text) <= max_units) return std::string(text);
  std::string cut(kvtext::TruncateUtf8(text, max_units - 3));
  cut += "...";
  return cut;
}
constexpr std::size_t kMaxMessage = 199;
constexpr std::size_t kMaxQuotedName = 60;

std::string Quote(std::string_view name) { return "\"" + Fit(name, kMaxQuotedName) + "\""; }

Status Error(int code, std::string message) { return Status{code, Fit(message, kMaxMessage)}; }
Status Invalid(std::string message) { return Error(status::kInvalidValue, std::move(message)); }
Status NoMatch() { return Status{status::kNoMatch, "A query request did not find a matching object in Kelvara"}; }

// ---- records ---------------------------------------------------------------------------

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

// ---- element readers -------------------------------------------------------------------

// The text of a simple element; an element with children is not one.
std::optional<std::string> SimpleText(const XmlElement& e) {
  if (!e.children.empty()) return std::nullopt;
  return e.text;
}

bool IsWordOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text == w) return true;
  return false;
}

bool IsDecimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9')
      digits = true;
    else if (t[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digits;
}

// "PT", then hours "H", minutes "M" and seconds "S" in that order, each optional but at
// least one; only the last part may carry a fraction.
bool IsValidDuration(std::string_view t) {
  if (t.substr(0, 2) != "PT") return false;
  t.remove_prefix(2);
  if (t.empty()) return false;
  const char units[] = {'H', 'M', 'S'};
  std::size_t next_unit = 0;
  bool fraction_seen = false;
  while (!t.empty()) {
    if (fraction_seen) return false;
    std::size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == 0) return false;
    if (i < t.size() && t[i] == '.') {
      const std::size_t start = ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      if (i == start) return false;
      fraction_seen = true;
    }
    if (i >= t.size()) return false;
    std::size_t u = next_unit;
    while (u < 3 && units[u] != t[i]) ++u;
    if (u == 3) return false;
    next_unit = u + 1;
    t.remove_prefix(i + 1);
  }
  return true;
}

// ---- list queries ----------------------------------------------------------------------

// The records a list query answers with, as the kinds of returned record in answer order.
// The queries over several kinds list them in the order of their OR choice's alternatives.
constexpr std::string_view kEntityKinds[] = {"CustomerRet", "EmployeeRet", "OtherNameRet", "VendorRet"};
constexpr std::string_view kItemKinds[] = {
    "ItemServiceRet",  "ItemNonInventoryRet", "ItemOtherChargeRet", "ItemInventoryRet",     "ItemSubtotalRet",
    "ItemDiscountRet", "ItemPaymentRet",      "ItemSalesTaxRet",    "ItemSalesTaxGroupRet", "ItemGroupRet"};
constexpr std::string_view kTermsKinds[] = {"StandardTermsRet", "DateDrivenTermsRet"};

// A kind the stand-in keeps in its own form and lists (time tracking has a query of its own).
std::optional<Kind> OwnListKind(std::string_view ret_element) {
  for (Kind k : {Kind::kCustomer, Kind::kEmployee, Kind::kItemService, Kind::kPayrollItemWage})
    if (SchemaOf(k).ret_element == ret_element) return k;
  return std::nullopt;
}

// "<Name>QueryRq" answers with "<Name>Ret" records; the three queries over several kinds with
// theirs. Empty for a request that is no list query.
std::vector<std::string> ListedKinds(std::string_view request) {
  auto all = [](const auto& kinds) { return std::vector<std::string>(std::begin(kinds), std::end(kinds)); };
  if (request == "EntityQueryRq") return all(kEntityKinds);
  if (request == "ItemQueryRq") return all(kItemKinds);
  if (request == "TermsQueryRq") return all(kTermsKinds);
  constexpr std::string_view kSuffix = "QueryRq";
  if (request.size() <= kSuffix.size() || request.substr(request.size() - kSuffix.size()) != kSuffix) return {};
  std::string ret(request.substr(0, request.size() - kSuffix.size()));
  ret += "Ret";
  if (OwnListKind(ret) || (IsReturnedKind(ret) && !IsSingleRecordKind(ret))) return {ret};
  return {};
}

// The filters that a family's query adds to the common ones.
struct FamilyFilters {
  const char* balance_field = nullptr;  // TotalBalanceFilter compares this field
  bool account_types = false;           // AccountType, any number of them
  bool done_status = false;             // DoneStatus
  bool by_full_name = true;             // FullName selection (to-dos have none)
};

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
  const std::string where = rq.name + ": ";
  auto choose = [&](ListCriteria::By by) -> std::optional<Status> {
    if (c.by != ListCriteria::By::kAll && c.by != by)
      return Invalid(where + "records are chosen by ListID, by FullName or by a filter, never by two of them.");
    c.by = by;
    return std::nullopt;
  };
  auto text_of = [&](const XmlElement& e, std::string& out) -> std::optional<Status> {
    auto t = SimpleText(e);
    if (!t) return Invalid(where + e.name + " must hold a value.");
    out = *t;
    return std::nullopt;
  };
  auto date_of = [&](const XmlElement& e, std::string& out) -> std::optional<Status> {
    if (auto s = text_of(e, out)) return s;
    if (!IsValidDate(out)) return Invalid(where + Quote(out) + " is not a valid " + e.name + ".");
    return std::nullopt;
  };
  if (rq.HasText()) return Invalid(where + "unexpected text.");
  bool done_status_seen = false;
  for (const auto& e : rq.children) {
    std::string v;
    if (e.name == "ListID" || (e.name == "FullName" && family.by_full_name)) {
      if (auto s = choose(e.name == "ListID" ? ListCriteria::By::kId : ListCriteria::By::kName)) return s;
      if (auto s = text_of(e, v)) return s;
      c.values.push_back(v);
      continue;
    }
    if (auto s = choose(ListCriteria::By::kFilter)) return s;
    if (e.name == "MaxReturned") {
      if (auto s = text_of(e, v)) return s;
      auto n = kvtext::ParseInt(v);
      if (!n || *n < 0) return Invalid(where + Quote(v) + " is not a valid MaxReturned.");
      c.max_returned = *n;
    } else if (e.name == "ActiveStatus") {
      if (auto s = text_of(e, v)) return s;
      if (!IsWordOf(v, {"ActiveOnly", "InactiveOnly", "All"}))
        return Invalid(where + Quote(v) + " is not a valid ActiveStatus.");
      c.active = v;
    } else if (e.name == "FromModifiedDate") {
      if (auto s = date_of(e, c.from_modified)) return s;
    } else if (e.name == "ToModifiedDate") {
      if (auto s = date_of(e, c.to_modified)) return s;
    } else if (e.name == "NameFilter" && !c.name_filter && !c.from_name && !c.to_name) {
      const XmlElement* mc = e.Child("MatchCriterion");
      const XmlElement* name = e.Child("Name");
      if (!mc || !name || e.children.size() != 2) return Invalid(where + "NameFilter needs MatchCriterion and Name.");
      if (auto s = text_of(*mc, c.match_criterion)) return s;
      if (auto s = text_of(*name, c.match_name)) return s;
      if (!IsWordOf(c.match_criterion, {"StartsWith", "Contains", "EndsWith"}))
        return Invalid(where + Quote(c.match_criterion) + " is not a valid MatchCriterion.");
      c.name_filter = true;
    } else if (e.name == "NameRangeFilter" && !c.name_filter && !c.from_name && !c.to_name) {
      for (const auto& part : e.children) {
        std::string t;
        if (auto s = text_of(part, t)) return s;
        if (part.name == "FromName" && !c.from_name)
          c.from_name = t;
        else if (part.name == "ToName" && !c.to_name)
          c.to_name = t;
        else
          return Invalid(where + "unexpected element " + Quote(part.name) + " in NameRangeFilter.");
      }
      if (!c.from_name && !c.to_name) c.from_name = std::string();
    } else if (e.name == "TotalBalanceFilter" && family.balance_field && !c.balance_filter) {
      const XmlElement* op = e.Child("Operator");
      const XmlElement* amount = e.Child("Amount");
      if (!op || !amount || e.children.size() != 2)
        return Invalid(where + "TotalBalanceFilter needs Operator and Amount.");
      if (auto s = text_of(*op, c.balance_operator)) return s;
      if (!IsWordOf(c.balance_operator, {"LessThan", "LessThanEqual", "Equal", "GreaterThan", "GreaterThanEqual"}))
        return Invalid(where + Quote(c.balance_operator) + " is not a valid Operator.");
      if (auto s = text_of(*amount, v)) return s;
      auto a = kvtext::ParseDouble(v);
      if (!a || !IsDecimal(v)) return Invalid(where + Quote(v) + " is not a valid Amount.");
      c.balance_amount = *a;
      c.balance_filter = true;
    } else if (e.name == "AccountType" && family.account_types) {
      if (auto s = text_of(e, v)) return s;
      if (std::find(std::begin(kAccountTypes), std::end(kAccountTypes), v) == std::end(kAccountTypes))
        return Invalid(where + Quote(v) + " is not a valid AccountType.");
      c.account_types.push_back(v);
    } else if (e.name == "DoneStatus" && family.done_status && !done_status_seen) {
      if (auto s = text_of(e, v)) return s;
      if (!IsWordOf(v, {"NotDoneOnly", "DoneOnly", "All"})) return Invalid(where + Quote(v) + " is not a valid DoneStatus.");
      c.done_status = v;
      done_status_seen = true;
    } else {
      return Invalid(where + "unexpected element " + Quote(e.name) + ".");
    }
  }
  return std::nullopt;
}

// One record as the list queries see it, whichever form the company file keeps it in.
struct Candidate {
  std::string_view id, name;
  const Record* own = nullptr;               // kept in the stand-in's own form
  const ReturnedRecord* returned = nullptr;  // kept as its returned-record element

  std::string Value(std::string_view field) const { return own ? own->Value(field) : returned->Value(field); }
};

bool IsTrue(std::string_view v) { return v == "true" || v == "1"; }

bool Matches(const ListCriteria& c, const FamilyFilters& family, const Candidate& r) {
  switch (c.by) {
    case ListCriteria::By::kId:
      for (const auto& v : c.values)
        if (r.id == v) return true;
      return false;
    case ListCriteria::By::kName:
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
  const std::string modified = r.Value("TimeModified").substr(0, 10);
  if (!c.from_modified.empty() && modified < c.from_modified) return false;
  if (!c.to_modified.empty() && modified > c.to_modified) return false;
  if (c.name_filter) {
    std::string name, wanted;
    for (char ch : r.name) name += kvtext::AsciiLower(ch);
    for (char ch : c.match_name) wanted += kvtext::AsciiLower(ch);
    if (c.match_criterion == "StartsWith" && name.compare(0, wanted.size(), wanted) != 0) return false;
    if (c.match_criterion == "Contains" && name.find(wanted) == std::string::npos) return false;
    if (c.match_criterion == "EndsWith" &&
        (name.size() < wanted.size() || name.compare(name.size() - wanted.size(), wanted.size(), wanted) != 0))
      return false;
  }
  if (c.from_name && !c.from_name->empty() && CompareNames(r.name, *c.from_name) < 0) return false;
  if (c.to_name && !c.to_name->empty() && CompareNames(r.name, *c.to_name) > 0) return false;
  if (c.balance_filter) {
    const double balance = kvtext::ParseDouble(r.Value(family.balance_field)).value_or(0.0);
    const std::string& op = c.balance_operator;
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
  if (c.done_status == "DoneOnly" && !IsTrue(r.Value("IsDone"))) return false;
  if (c.done_status == "NotDoneOnly" && IsTrue(r.Value("IsDone"))) return false;
  return true;
}

// Answers a list query from the records of `kinds`, in that order.
Status ListQuery(const XmlElement& rq, const Company& company, const std::vector<std::string>& kinds, Writer& body) {
  const FamilyFilters family = FamilyFiltersOf(rq.name);
  ListCriteria c;
  if (auto s = ReadListCriteria(rq, family, c)) return *s;
  long long count = 0;
  auto full = [&] { return c.max_returned && count >= *c.max_returned; };
  for (const auto& ret : kinds) {
    if (const std::optional<Kind> kind = OwnListKind(ret)) {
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
Status SingleRecordQuery(const XmlElement& rq, const Company& company, std::string_view ret, Writer& body) {
  if (rq.HasText() || !rq.children.empty())
    return Invalid(rq.name + ": unexpected " + (rq.children.empty() ? std::string("text") : Quote(rq.children[0].name)) +
                   "; the request has no content.");
  const auto records = company.Returned(ret);
  if (records.empty()) return NoMatch();
  body.Copy(records.front()->element);
  return Status{};
}

// ---- time tracking ---------------------------------------------------------------------

struct RefKind {
  const char* element;
  Kind kind;             // the kind it names ...
  const char* returned;  // ... unless it names records kept as returned-record elements
  const char* what;      // how a message names it
};
constexpr RefKind kRefs[] = {
    {"EntityRef", Kind::kEmployee, nullptr, "employee"},
    {"CustomerRef", Kind::kCustomer, nullptr, "customer:job"},
    {"ItemServiceRef", Kind::kItemService, nullptr, "service item"},
    {"ClassRef", Kind::kCustomer, "ClassRet", "class"},
    {"PayrollItemWageRef", Kind::kPayrollItemWage, nullptr, "payroll item"},
};

const RefKind* RefKindOf(std::string_view element) {
  for (const auto& r : kRefs)
    if (element == r.element) return &r;
  return nullptr;
}

// A reference as the request gives it: ListID and/or FullName.
std::optional<Status> ReadRef(const XmlElement& e, std::string& list_id, std::string& full_name,
                              std::string_view where) {
  if (e.HasText()) return Invalid(std::string(where) + e.name + " must hold ListID or FullName.");
  bool any = false;
  for (const auto& part : e.children) {
    auto t = SimpleText(part);
    std::string* target = part.name == "ListID" ? &list_id : part.name == "FullName" ? &full_name : nullptr;
    if (!target || !t) return Invalid(std::string(where) + "unexpected element " + Quote(part.name) + " in " + e.name + ".");
    *target = *t;
    any = true;
  }
  if (!any) return Invalid(std::string(where) + e.name + " must hold ListID or FullName.");
  return std::nullopt;
}

// Entries of the time-tracking addition, apart from the references.
constexpr std::string_view kTimeValues[] = {"TxnDate", "Rate", "Duration", "Notes", "IsBillable"};

void WriteTimeTracking(Writer& w, const Record& r) {
  const KindSchema& schema = SchemaOf(Kind::kTimeTracking);
  w.Open(schema.ret_element);
  for (std::size_t i = 0; i < schema.field_count; ++i) {
    const FieldSchema& f = schema.fields[i];
    if (f.kind == FieldKind::kValue)
      w.Value(f.name, r.Value(f.name));
    else if (const XmlElement* e = r.element.Child(f.name))
      w.Copy(*e);
  }
  w.Close(schema.ret_element);
}

Status AddTimeTracking(const XmlElement& rq, Company& company, const std::function<void()>& save, const Clock& clock,
                       Writer& body) {
  const std::string where = "TimeTrackingAdd: ";
  if (rq.HasText() || rq.children.size() != 1 || rq.children[0].name != "TimeTrackingAdd")
    return Invalid("TimeTrackingAddRq must hold one TimeTrackingAdd.");
  const XmlElement& add = rq.children[0];
  if (add.HasText()) return Invalid(where + "unexpected text.");

  std::vector<std::pair<std::string, std::string>> values;  // element, text
  struct GivenRef {
    const RefKind* kind;
    std::string list_id, full_name;
  };
  std::vector<GivenRef> refs;
  for (const auto& e : add.children) {
    bool seen = false;
    for (const auto& [n, v] : values) seen = seen || n == e.name;
    for (const auto& r : refs) seen = seen || e.name == r.kind->element;
    if (seen) return Invalid(where + e.name + " is given twice.");
    if (const RefKind* rk = RefKindOf(e.name)) {
      GivenRef g{rk, {}, {}};
      if (auto s = ReadRef(e, g.list_id, g.full_name, where)) return *s;
      refs.push_back(std::move(g));
      continue;
    }
    bool known = false;
    for (auto name : kTimeValues) known = known || e.name == name;
    auto text = SimpleText(e);
    if (!known || !text) return Invalid(where + "unexpected element " + Quote(e.name) + ".");
    values.emplace_back(e.name, *text);
  }
  auto value = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : values)
      if (n == name) return &v;
    return nullptr;
  };

  const std::string* date = value("TxnDate");
  if (!date) return Invalid(where + "TxnDate is missing.");
  if (!IsValidDate(*date)) return Invalid(where + Quote(*date) + " is not a valid TxnDate.");
  const std::string* duration = value("Duration");
  if (!duration) return Invalid(where + "Duration is missing.");
  if (!IsValidDuration(*duration)) return Invalid(where + Quote(*duration) + " is not a valid Duration.");
  if (const std::string* rate = value("Rate"); rate && !IsDecimal(*rate))
    return Invalid(where + Quote(*rate) + " is not a valid Rate.");
  std::string billable;
  if (const std::string* b = value("IsBillable")) {
    if (*b == "true" || *b == "1")
      billable = "true";
    else if (*b == "false" || *b == "0")
      billable = "false";
    else
      return Invalid(where + Quote(*b) + " is not a valid IsBillable.");
  }
  bool entity = false;
  for (const auto& r : refs) entity = entity || std::string_view(r.kind->element) == "EntityRef";
  if (!entity) return Invalid(where + "EntityRef is missing.");

  // Every reference must name a record of the company; the message names each one that does not.
  std::string unknown;
  struct Resolved {
    const GivenRef* given;
    std::string list_id, full_name;  // as the company holds them
  };
  std::vector<Resolved> resolved;
  for (const auto& g : refs) {
    if (g.kind->returned) {
      if (const ReturnedRecord* found = company.FindReturned(g.kind->returned, g.list_id, g.full_name)) {
        resolved.push_back({&g, found->id, found->name});
        continue;
      }
    } else if (const Record* found = !g.list_id.empty() ? company.FindById(g.kind->kind, g.list_id)
                                                        : company.FindByFullName(g.kind->kind, g.full_name)) {
      resolved.push_back({&g, found->Id(SchemaOf(g.kind->kind)), found->full_name});
      continue;
    }
    unknown += unknown.empty() ? "" : "; ";
    unknown += "an unknown ";
    unknown += g.kind->what;
    unknown += ' ';
    unknown += Quote(!g.list_id.empty() ? g.list_id : g.full_name);
  }
  if (!unknown.empty()) return Error(status::kUnknownReference, "TimeTrackingAdd names " + unknown + ".");

  // A company file is outside input: its numbers may already stand at the top of the range,
  // and its identifiers may be anything. A new transaction never repeats one.
  const long long last = company.MaxTxnNumber();
  if (last == std::numeric_limits<long long>::max())
    return Error(status::kNotStored, "TimeTrackingAdd finds no transaction number left in the company file.");
  const long long number = last + 1;
  XmlElement rec;
  rec.name = "TimeTracking";
  std::string txn_id;
  static const char kHex[] = "0123456789ABCDEF";
  for (long long n = number; n > 0; n /= 16) txn_id.insert(txn_id.begin(), kHex[n % 16]);
  txn_id += '-';
  kvtext::AppendInt(clock.epoch_seconds, txn_id);
  if (company.FindById(Kind::kTimeTracking, txn_id))
    return Error(status::kNotStored, "TimeTrackingAdd would repeat the transaction identifier " + Quote(txn_id) + ".");
  rec.attributes = {{"TxnID", txn_id},
                    {"TimeCreated", clock.date_time},
                    {"TimeModified", clock.date_time},
                    {"EditSequence", kvtext::FormatInt(clock.epoch_seconds)},
                    {"TxnNumber", kvtext::FormatInt(number)},
                    {"TxnDate", *date}};
  if (const std::string* rate = value("Rate")) rec.attributes.emplace_back("Rate", *rate);
  rec.attributes.emplace_back("Duration", *duration);
  if (const std::string* notes = value("Notes"); notes && !notes->empty()) rec.attributes.emplace_back("Notes", *notes);
  if (!billable.empty()) rec.attributes.emplace_back("IsBillable", billable);
  rec.attributes.emplace_back("IsBilled", "false");
  for (const auto& found : resolved) {
    XmlElement ref;
    ref.name = found.given->kind->element;
    XmlElement id, name;
    id.name = "ListID";
    id.text = found.list_id;
    name.name = "FullName";
    name.text = found.full_name;
    ref.children = {std::move(id), std::move(name)};
    rec.children.push_back(std::move(ref));
  }

  company.AddTimeTracking(rec);
  try {
    save();
  } catch (const CompanyError& e) {
    company.RemoveLastTimeTracking();
    return Error(status::kNotStored, std::string("The time-tracking entry was not stored. ") + e.what());
  }
  Record stored;
  stored.element = std::move(rec);
  WriteTimeTracking(body, stored);
  return Status{};
}

Status TimeTrackingQuery(const XmlElement& rq, const Company& company, Writer& body) {
  const std::string where = "TimeTrackingQueryRq: ";
  enum class By { kAll, kId, kFilter } by = By::kAll;
  std::vector<std::string> ids, entity_names, entity_ids;
  std::optional<long long> max;
  std::string from_mod, to_mod, from_date, to_date;
  bool entity_filter = false, date_filter = false;
  auto text_of = [&](const XmlElement& e, std::string& out) -> std::optional<Status> {
    auto t = SimpleText(e);
    if (!t) return Invalid(where + e.name + " must hold a value.");
    out = *t;
    return std::nullopt;
  };
  auto date_of = [&](const XmlElement& e, std::string& out) -> std::optional<Status> {
    if (auto s = text_of(e, out)) return s;
    if (!IsValidDate(out)) return Invalid(where + Quote(out) + " is not a valid " + e.name + ".");
    return std::nullopt;
  };
  if (rq.HasText()) return Invalid(where + "unexpected text.");
  for (const auto& e : rq.children) {
    const By wanted = e.name == "TxnID" ? By::kId : By::kFilter;
    if (by != By::kAll && by != wanted) return Invalid(where + "records are chosen by TxnID or by a filter, never by both.");
    by = wanted;
    std::string v;
    if (e.name == "TxnID") {
      if (auto s = text_of(e, v)) return *s;
      ids.push_back(v);
    } else if (e.name == "MaxReturned" && !max) {
      if (auto s = text_of(e, v)) return *s;
      auto n = kvtext::ParseInt(v);
      if (!n || *n < 0) return Invalid(where + Quote(v) + " is not a valid MaxReturned.");
      max = *n;
    } else if ((e.name == "ModifiedDateRangeFilter" || e.name == "TxnDateRangeFilter") && !date_filter) {
      date_filter = true;
      const bool modified = e.name == "ModifiedDateRangeFilter";
      for (const auto& part : e.children) {
        if (!modified && part.name == "DateMacro")
          return Error(status::kNotSupported, "DateMacro is not supported by the stand-in.");
        if (part.name == (modified ? "FromModifiedDate" : "FromTxnDate")) {
          if (auto s = date_of(part, modified ? from_mod : from_date)) return *s;
        } else if (part.name == (modified ? "ToModifiedDate" : "ToTxnDate")) {
          if (auto s = date_of(part, modified ? to_mod : to_date)) return *s;
        } else {
          return Invalid(where + "unexpected element " + Quote(part.name) + " in " + e.name + ".");
        }
      }
    } else if (e.name == "TimeTrackingEntityFilter" && !entity_filter) {
      entity_filter = true;
      for (const auto& part : e.children) {
        std::vector<std::string>* target = part.name == "FullName" ? &entity_names
                                           : part.name == "ListID" ? &entity_ids
                                                                   : nullptr;
        if (!target) return Invalid(where + "unexpected element " + Quote(part.name) + " in " + e.name + ".");
        if (auto s = text_of(part, v)) return *s;
        target->push_back(v);
      }
      if (!entity_names.empty() && !entity_ids.empty())
        return Invalid(where + "TimeTrackingEntityFilter chooses by FullName or by ListID, never by both.");
    } else {
      return Invalid(where + "unexpected element " + Quote(e.name) + ".");
    }
  }
  const KindSchema& schema = SchemaOf(Kind::kTimeTracking);
  long long count = 0;
  for (const auto& r : company.Records(Kind::kTimeTracking)) {
    if (max && count >= *max) break;
    if (by == By::kId) {
      bool hit = false;
      for (const auto& id : ids) hit = hit || r.Id(schema) == id;
      if (!hit) continue;
    } else {
      const std::string modified = r.Value("TimeModified").substr(0, 10);
      const std::string date = r.Value("TxnDate");
      if (!from_mod.empty() && modified < from_mod) continue;
      if (!to_mod.empty() && modified > to_mod) continue;
      if (!from_date.empty() && date < from_date) continue;
      if (!to_date.empty() && date > to_date) continue;
      if (entity_filter) {
        const XmlElement* ref = r.element.Child("EntityRef");
        const XmlElement* name = ref ? ref->Child("FullName") : nullptr;
        const XmlElement* id = ref ? ref->Child("ListID") : nullptr;
        bool hit = false;
        for (const auto& n : entity_names) hit = hit || (name && CompareNames(name->text, n) == 0);
        for (const auto& i : entity_ids) hit = hit || (id && id->text == i);
        if (!hit) continue;
      }
    }
    WriteTimeTracking(body, r);
    ++count;
  }
  return count == 0 ? NoMatch() : Status{};
}

Status Answer(const XmlElement& rq, Company& company, const std::function<void()>& save, const Clock& clock,
              Writer& body) {
  const std::string_view name = rq.name;
  if (name == "TimeTrackingQueryRq") return TimeTrackingQuery(rq, company, body);
  if (name == "TimeTrackingAddRq") return AddTimeTracking(rq, company, save, clock, body);
  if (name == "CompanyQueryRq") return SingleRecordQuery(rq, company, "CompanyRet", body);
  if (name == "HostQueryRq") return SingleRecordQuery(rq, company, "HostRet", body);
  if (name == "PreferencesQueryRq") return SingleRecordQuery(rq, company, "PreferencesRet", body);
  if (const auto kinds = ListedKinds(name); !kinds.empty()) return ListQuery(rq, company, kinds, body);
  return Error(status::kNotSupported, std::string(name) + " is not supported by the stand-in.");
}

}  // namespace

RequestSet ReadRequestSet(const XmlDocument& doc) {
  if (doc.has_doctype && doc.doctype_name != "KVXML")
    throw RequestError("the document type is " + Quote(doc.doctype_name) + ", not KVXML.");
  if (doc.root.name != "KVXML") throw RequestError("the root element is " + Quote(doc.root.name) + ", not KVXML.");
  if (doc.root.HasText() || doc.root.children.size() != 1 || doc.root.children[0].name != "KVXMLMsgsRq")
    throw RequestError("KVXML must hold exactly one KVXMLMsgsRq.");
  const XmlElement& msgs = doc.root.children[0];
  RequestSet set;
  if (const std::string* on_error = msgs.Attribute("onError")) {
    if (*on_error == "stopOnError")
      set.on_error = RequestSet::OnError::kStop;
    else if (*on_error == "continueOnError")
      set.on_error = RequestSet::OnError::kContinue;
    else if (*on_error == "rollbackOnError")
      set.on_error = RequestSet::OnError::kRollback;
    else
      throw RequestError(Quote(*on_error) + " is not a valid onError.");
  }
  if (msgs.HasText()) throw RequestError("KVXMLMsgsRq holds text.");
  for (const auto& rq : msgs.children) {
    const std::string_view n = rq.name;
    if (n.size() <= 2 || n.substr(n.size() - 2) != "Rq")
      throw RequestError("KVXMLMsgsRq holds " + Quote(n) + ", which is no request.");
    set.requests.push_back(&rq);
  }
  return set;
}

Clock Now() {
  Clock c;
  const std::time_t t = std::time(nullptr);
  c.epoch_seconds = static_cast<long long>(t);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto two = [&](int v) {
    c.date_time += static_cast<char>('0' + v / 10);
    c.date_time += static_cast<char>('0' + v % 10);
  };
  kvtext::AppendInt(tm.tm_year + 1900, c.date_time);
  c.date_time += '-';
  two(tm.tm_mon + 1);
  c.date_time += '-';
  two(tm.tm_mday);
  c.date_time += 'T';
  two(tm.tm_hour);
  c.date_time += ':';
  two(tm.tm_min);
  c.date_time += ':';
  two(tm.tm_sec);
  return c;
}

std::string AnswerRequests(const RequestSet& set, Company& company, const std::function<void()>& save,
                           const Clock& clock) {
  Writer doc(0);
  std::string out = "<?xml version=\"1.0\" ?>\r\n";
  doc.Open("KVXML");
  doc.Open("KVXMLMsgsRs");
  for (const XmlElement* rq : set.requests) {
    Writer body(doc.Depth() + 1);
    const Status s = Answer(*rq, company, save, clock, body);
    std::vector<std::pair<std::string, std::string>> attributes;
    if (const std::string* id = rq->Attribute("requestID")) attributes.emplace_back("requestID", *id);
    attributes.emplace_back("statusCode", kvtext::FormatInt(s.code));
    attributes.emplace_back("statusSeverity", s.Severity());
    attributes.emplace_back("statusMessage", s.message);
    const std::string rs = rq->name.substr(0, rq->name.size() - 2) + "Rs";
    if (body.IsEmpty()) {
      doc.Empty(rs, attributes);
    } else {
      doc.Open(rs, attributes);
      doc.Append(body);
      doc.Close(rs);
    }
    if (s.IsError() && set.on_error != RequestSet::OnError::kContinue) break;
  }
  doc.Close("KVXMLMsgsRs");
  doc.Close("KVXML");
  out += doc.Text();
  return out;
}

}  // namespace kvxmlrp
