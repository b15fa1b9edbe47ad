/*
 * Turns the bytes of a company file into checked records in memory, answers lookups on them, and
 * writes them back in the same XML form. Loading parses the bytes and sends each child of the root
 * to the routine that checks and stores it; the first rule broken throws CompanyError, so no
 * half-read company reaches the caller. The records of the schema kinds and the transactions sit
 * in vectors, with maps from identifier or folded name to a position, so removing from the middle
 * of a vector means rebuilding its maps. A change goes through LockedCompany, which takes the
 * lock, then loads, and saves only while the lock is held.
 */
#include "company.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "file/folder_check.h"
#include "file/general.h"
#include "file/regular_file.h"
#include "file/write.h"
#include "text/numbers.h"
#include "text/utf.h"
#include "transactions.h"

namespace kvxmlrp {

namespace {

using FK = FieldKind;

// kValue fields are attributes of the record's element in the file and kAggregate fields are child
// elements. FullName, ParentRef and Sublevel have kinds of their own because they follow from
// where the record is nested; AddRecord refuses a file that states them. The last column marks the
// fields a record cannot be loaded without.
constexpr FieldSchema kCustomerFields[] = {
    {"ListID", FK::kValue, true},         {"TimeCreated", FK::kValue, true},
    {"TimeModified", FK::kValue, true},   {"EditSequence", FK::kValue, true},
    {"Name", FK::kValue, true},           {"FullName", FK::kFullName, false},
    {"IsActive", FK::kValue, true},       {"ParentRef", FK::kParentRef, false},
    {"Sublevel", FK::kSublevel, false},   {"CompanyName", FK::kValue, false},
    {"Salutation", FK::kValue, false},    {"FirstName", FK::kValue, false},
    {"MiddleName", FK::kValue, false},    {"LastName", FK::kValue, false},
    {"Suffix", FK::kValue, false},        {"BillAddress", FK::kAggregate, false},
    {"ShipAddress", FK::kAggregate, false}, {"PrintAs", FK::kValue, false},
    {"Phone", FK::kValue, false},         {"Mobile", FK::kValue, false},
    {"Pager", FK::kValue, false},         {"AltPhone", FK::kValue, false},
    {"Fax", FK::kValue, false},           {"Email", FK::kValue, false},
    {"Contact", FK::kValue, false},       {"AltContact", FK::kValue, false},
    {"CustomerTypeRef", FK::kAggregate, false}, {"TermsRef", FK::kAggregate, false},
    {"SalesRepRef", FK::kAggregate, false}, {"Balance", FK::kValue, false},
    {"TotalBalance", FK::kValue, false},  {"SalesTaxCodeRef", FK::kAggregate, false},
    {"ItemSalesTaxRef", FK::kAggregate, false}, {"ResaleNumber", FK::kValue, false},
    {"AccountNumber", FK::kValue, false}, {"CreditLimit", FK::kValue, false},
    {"JobStatus", FK::kValue, false},     {"JobStartDate", FK::kValue, false},
    {"JobProjectedEndDate", FK::kValue, false}, {"JobEndDate", FK::kValue, false},
    {"JobDesc", FK::kValue, false},       {"JobTypeRef", FK::kAggregate, false},
    {"Notes", FK::kValue, false},         {"IsStatementWithParent", FK::kValue, false},
    {"DeliveryMethod", FK::kValue, false},
};

// Employees do not nest, so there are no derived fields here and a record's full name is simply
// its Name.
constexpr FieldSchema kEmployeeFields[] = {
    {"ListID", FK::kValue, true},       {"TimeCreated", FK::kValue, true},
    {"TimeModified", FK::kValue, true}, {"EditSequence", FK::kValue, true},
    {"Name", FK::kValue, true},         {"IsActive", FK::kValue, true},
    {"Salutation", FK::kValue, false},  {"FirstName", FK::kValue, false},
    {"MiddleName", FK::kValue, false},  {"LastName", FK::kValue, false},
    {"Suffix", FK::kValue, false},      {"EmployeeAddress", FK::kAggregate, false},
    {"PrintAs", FK::kValue, false},     {"Phone", FK::kValue, false},
    {"AltPhone", FK::kValue, false},    {"Email", FK::kValue, false},
    {"EmployeeType", FK::kValue, true}, {"Gender", FK::kValue, false},
    {"HiredDate", FK::kValue, false},   {"ReleasedDate", FK::kValue, false},
    {"AccountNumber", FK::kValue, false},
};

constexpr FieldSchema kItemServiceFields[] = {
    {"ListID", FK::kValue, true},         {"TimeCreated", FK::kValue, true},
    {"TimeModified", FK::kValue, true},   {"EditSequence", FK::kValue, true},
    {"Name", FK::kValue, true},           {"FullName", FK::kFullName, false},
    {"IsActive", FK::kValue, true},       {"ParentRef", FK::kParentRef, false},
    {"Sublevel", FK::kSublevel, false},   {"SalesTaxCodeRef", FK::kAggregate, false},
    {"SalesOrPurchase", FK::kAggregate, false}, {"SalesAndPurchase", FK::kAggregate, false},
};

constexpr FieldSchema kPayrollItemWageFields[] = {
    {"ListID", FK::kValue, true},       {"TimeCreated", FK::kValue, true},
    {"TimeModified", FK::kValue, true}, {"EditSequence", FK::kValue, true},
    {"Name", FK::kValue, true},         {"IsActive", FK::kValue, true},
    {"WageType", FK::kValue, true},
};

// Time-tracking entries of older files, read into the transaction store.
constexpr FieldSchema kLegacyTimeTrackingFields[] = {
    {"TxnID", FK::kValue, true},          {"TimeCreated", FK::kValue, true},
    {"TimeModified", FK::kValue, true},   {"EditSequence", FK::kValue, true},
    {"TxnNumber", FK::kValue, true},      {"TxnDate", FK::kValue, true},
    {"EntityRef", FK::kAggregate, true},  {"CustomerRef", FK::kAggregate, false},
    {"ItemServiceRef", FK::kAggregate, false}, {"Rate", FK::kValue, false},
    {"Duration", FK::kValue, true},       {"ClassRef", FK::kAggregate, false},
    {"PayrollItemWageRef", FK::kAggregate, false}, {"Notes", FK::kValue, false},
    {"IsBillable", FK::kValue, false},    {"IsBilled", FK::kValue, false},
};

// SchemaOf uses the Kind value as the index into this table, so the rows must stay in the order of
// the enumeration. The flag after the identifier field says whether records of the kind may hold
// records of the same kind. Serialize also walks the table, so the row order is the order of the
// kinds in a saved file.
const KindSchema kKinds[] = {
    {Kind::kCustomer, "Customer", "CustomerRet", "ListID", true, kCustomerFields, std::size(kCustomerFields)},
    {Kind::kEmployee, "Employee", "EmployeeRet", "ListID", false, kEmployeeFields, std::size(kEmployeeFields)},
    {Kind::kItemService, "ItemService", "ItemServiceRet", "ListID", true, kItemServiceFields,
     std::size(kItemServiceFields)},
    {Kind::kPayrollItemWage, "PayrollItemWage", "PayrollItemWageRet", "ListID", false, kPayrollItemWageFields,
     std::size(kPayrollItemWageFields)},
};

constexpr char kRootElement[] = "KVCompanyFile";
constexpr char kRecordsElement[] = "Records";
constexpr char kTransactionsElement[] = "Transactions";
// Accepted on reading but not written: such an entry becomes a TimeTrackingRet transaction, and
// the next save puts it in the Transactions section.
constexpr char kLegacyTimeTracking[] = "TimeTracking";
// Target of a processing instruction placed before the root element. It keeps the highest
// transaction number when the transaction that carried it is gone.
constexpr char kLastTxnNumber[] = "KVLastTxnNumber";

// The kinds kept as returned-record elements.
constexpr std::string_view kReturnedKinds[] = {
    "AccountRet",          "ClassRet",          "CustomerMsgRet",       "CustomerTypeRet",
    "JobTypeRet",          "ItemNonInventoryRet", "ItemOtherChargeRet", "ItemGroupRet",
    "ItemInventoryRet",    "ItemDiscountRet",   "ItemPaymentRet",       "ItemSalesTaxRet",
    "ItemSalesTaxGroupRet", "ItemSubtotalRet",  "StandardTermsRet",     "DateDrivenTermsRet",
    "PaymentMethodRet",    "ShipMethodRet",     "VendorTypeRet",        "OtherNameRet",
    "SalesRepRet",         "SalesTaxCodeRet",   "ToDoRet",              "VendorRet",
    "CompanyRet",          "HostRet",           "PreferencesRet",
};
// A file may hold each of these at most once. They need no ListID and cannot be removed through
// RemoveListed.
constexpr std::string_view kSingleRecordKinds[] = {"CompanyRet", "HostRet", "PreferencesRet"};

// Null means that the schema has no such field. A field that is found may still be wrong for its
// place, so AddRecord also checks its kind.
const FieldSchema* FindField(const KindSchema& schema, std::string_view name) {
  for (std::size_t i = 0; i < schema.field_count; ++i)
    if (schema.fields[i].name == name) return &schema.fields[i];
  return nullptr;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Reads errno at the moment of the call, so nothing that may set errno can come between the
// failing call and this one.
std::string ErrnoText() { return kvfile::ErrorText(errno); }

// The name older builds gave a save's temporary file: "." + file name + "." + six letters or
// digits. A writer that died mid-save may have left one.
bool IsOlderTemporaryName(std::string_view entry, std::string_view file_name) {
  constexpr std::size_t kLetters = 6;
  // The length is compared first, which keeps the two index accesses in range. For the file
  // "a.xml" the entry ".a.xml.Ab12Cd" fits: 5 + 2 + 6 = 13 characters, with dots at positions 0
  // and 6.
  if (entry.size() != file_name.size() + 2 + kLetters || entry[0] != '.' || entry[file_name.size() + 1] != '.' ||
      entry.substr(1, file_name.size()) != file_name)
    return false;
  return std::all_of(entry.end() - kLetters, entry.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

void Indent(int depth, std::string& out) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Leaves the tag open, because the caller has yet to decide between "/>" and ">".
void AppendStartTag(const XmlElement& e, std::string& out) {
  out += '<';
  out += e.name;
  for (const auto& [n, v] : e.attributes) {
    out += ' ';
    out += n;
    out += "=\"";
    AppendEscaped(v, true, false, out);
    out += '"';
  }
}

// An aggregate field as the file holds it: text-only elements on one line.
void AppendPlainElement(const XmlElement& e, int depth, std::string& out) {
  Indent(depth, out);
  AppendStartTag(e, out);
  if (e.children.empty()) {
    if (e.text.empty()) {
      out += "/>\n";
      return;
    }
    // The text goes between the tags without line breaks or indentation, so the layout adds
    // nothing to the value.
    out += '>';
    AppendEscaped(e.text, false, false, out);
  } else {
    out += ">\n";
    for (const auto& c : e.children) AppendPlainElement(c, depth + 1, out);
    Indent(depth, out);
  }
  out += "</";
  out += e.name;
  out += ">\n";
}

// The empty string is refused, and so are signs and blanks, which makes a string that passes fit
// for Number.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects a string that IsDigits accepted. The callers pass at most four digits, so the int cannot
// overflow.
int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

const KindSchema& SchemaOf(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Takes the name used in responses, such as "CustomerRet", not the "Customer" of the file. An
// empty result means the kind is not kept in records_; it may still be a returned kind, or unknown
// altogether.
std::optional<Kind> OwnKindOf(std::string_view ret_element) {
  for (const auto& k : kKinds)
    if (ret_element == k.ret_element) return k.kind;
  return std::nullopt;
}

// The result is a reference, so a missing identifier is answered with a static empty string that
// outlives the call.
const std::string& Record::Id(const KindSchema& schema) const {
  static const std::string kNone;
  const std::string* id = element.Attribute(schema.id_field);
  return id ? *id : kNone;
}

// Looks at attributes alone, so an aggregate or a derived field gives an empty string, just as a
// missing one does. AddRecord relies on this to treat an empty required value as missing.
std::string Record::Value(std::string_view field) const {
  const std::string* v = element.Attribute(field);
  return v ? *v : std::string();
}

namespace {

// Returned records and transactions hold their values as child elements, where a Record has
// attributes. A child with elements of its own has no single value and gives an empty string.
std::string ChildValue(const XmlElement& element, std::string_view field) {
  const XmlElement* child = element.Child(field);
  return child && child->children.empty() ? child->text : std::string();
}

}  // namespace

std::string ReturnedRecord::Value(std::string_view field) const { return ChildValue(element, field); }

std::string Transaction::Value(std::string_view field) const { return ChildValue(element, field); }

bool IsReturnedKind(std::string_view ret_element) {
  return std::find(std::begin(kReturnedKinds), std::end(kReturnedKinds), ret_element) != std::end(kReturnedKinds);
}

bool IsSingleRecordKind(std::string_view ret_element) {
  return std::find(std::begin(kSingleRecordKinds), std::end(kSingleRecordKinds), ret_element) !=
         std::end(kSingleRecordKinds);
}

// AddRecord lets a file say only "true" or "false"; "1" is accepted here as a further spelling of
// true.
bool Record::IsActive() const {
  const std::string v = Value("IsActive");
  return v == "true" || v == "1";
}

bool IsValidDate(std::string_view t) {
  // The length of exactly ten comes first, so the index accesses and the substrings below stay in
  // range.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  const auto y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  if (!IsDigits(y) || !IsDigits(m) || !IsDigits(d)) return false;
  const int year = Number(y), month = Number(m), day = Number(d);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 is a leap year (divisible by 4, not by 100) and so is 2000 (divisible by 400), so both
  // have a 29 February; 1900 is divisible by 100 but not by 400 and has none.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

bool IsValidDateTime(std::string_view t) {
  // Exactly 19 characters, as in "2024-02-29T13:05:00": a fraction of a second or a time zone at
  // the end makes the value invalid.
  if (t.size() != 19 || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
  if (!IsValidDate(t.substr(0, 10))) return false;
  const auto h = t.substr(11, 2), m = t.substr(14, 2), s = t.substr(17, 2);
  if (!IsDigits(h) || !IsDigits(m) || !IsDigits(s)) return false;
  // Hour 24 and second 60 are refused. IsDigits has ruled out signs, so there is no lower bound to
  // check.
  return Number(h) < 24 && Number(m) < 60 && Number(s) < 60;
}

// Orders names without regard to ASCII case; a name that is the beginning of another comes first,
// so "Ann" sorts before "anna". It gives 0 exactly when Folded gives equal strings, and the two
// must stay in step, since some lookups compare with this and others use the folded key.
int CompareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
    const auto ca = static_cast<unsigned char>(kvtext::AsciiLower(a[i]));
    const auto cb = static_cast<unsigned char>(kvtext::AsciiLower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

// An entry of the stand-in's own older form as the returned record it stands for.
XmlElement FromLegacyTimeTracking(const XmlElement& element) {
  // The label is built before anything is checked, so a missing TxnID shows as an empty pair of
  // quotes in the messages. The absence itself is reported later by AddTransactionFromFile.
  const std::string* id = element.Attribute("TxnID");
  const std::string label = std::string(kLegacyTimeTracking) + " " + Quoted(id ? *id : std::string());
  const auto field = [](std::string_view name) -> const FieldSchema* {
    for (const auto& f : kLegacyTimeTrackingFields)
      if (f.name == name) return &f;
    return nullptr;
  };
  // What the table does not know is refused, since the loop that builds the result copies known
  // fields only and would drop it without a word.
  for (const auto& [n, v] : element.attributes)
    if (const FieldSchema* f = field(n); !f || f->kind != FK::kValue)
      throw CompanyError(label + ": unknown attribute " + Quoted(n) + ".");
  for (const auto& c : element.children)
    if (const FieldSchema* f = field(c.name); !f || f->kind != FK::kAggregate)
      throw CompanyError(label + ": unknown element " + Quoted(c.name) + ".");
  if (element.HasText()) throw CompanyError(label + ": text directly inside the record.");
  XmlElement ret;
  ret.name = "TimeTrackingRet";
  // Walking the table and not the entry gives the children a fixed order, with values and
  // aggregates mixed as the table lists them. An attribute TxnID="5" becomes a child element TxnID
  // with the text 5; fields that are absent are left out.
  for (const auto& f : kLegacyTimeTrackingFields) {
    if (f.kind == FK::kValue) {
      if (const std::string* v = element.Attribute(f.name)) {
        XmlElement value;
        value.name = f.name;
        value.text = *v;
        ret.children.push_back(std::move(value));
      }
    } else if (const XmlElement* c = element.Child(f.name)) {
      ret.children.push_back(*c);
    }
  }
  return ret;
}

}  // namespace

Company Company::Load(const std::string& path) {
  // Only a regular file ends: a FIFO would hold the caller, a device be read without end.
  const int fd = kvfile::OpenRegular(path, O_RDONLY);
  if (fd < 0) {
    // EINVAL is read as the answer for a path that names something other than a regular file,
    // which deserves a clearer reason than the system's text for that code.
    const std::string reason = errno == EINVAL ? "it is not a regular file" : ErrnoText();
    throw CompanyError("The company file " + Quoted(path) + " cannot be opened: " + reason + ".");
  }
  std::string bytes;
  const bool read = kvfile::ReadAll(fd, bytes);
  ::close(fd);
  if (!read) throw CompanyError("The company file " + Quoted(path) + " cannot be read.");
  try {
    // Messages from Parse do not name the file, as it sees only bytes; the handler below puts the
    // path in front.
    return Parse(bytes);
  } catch (const CompanyError& e) {
    throw CompanyError("The company file " + Quoted(path) + " is damaged: " + e.what());
  }
}

Company Company::Parse(std::string_view bytes) {
  XmlDocument doc;
  try {
    doc = ParseXmlBytes(bytes, Doctype::kRefuse);
  } catch (const XmlError& e) {
    throw CompanyError(e.what());
  }
  const XmlElement& root = doc.root;
  if (root.name != kRootElement) throw CompanyError("its root element is " + Quoted(root.name) + ", not " + kRootElement + ".");
  Company company;
  // Serialize writes no root attribute but CompanyName, so any other one accepted here would be
  // lost at the next save.
  for (const auto& [n, v] : root.attributes) {
    if (n != "CompanyName") throw CompanyError("unknown attribute " + Quoted(n) + " of " + kRootElement + ".");
    company.company_name_ = v;
  }
  if (root.HasText()) throw CompanyError("text directly inside " + std::string(kRootElement) + ".");
  for (const auto& child : root.children) {
    if (child.name == kRecordsElement || child.name == kTransactionsElement) {
      // A section holds records and nothing else.
      if (!child.attributes.empty())
        throw CompanyError("unknown attribute " + Quoted(child.attributes[0].first) + " of " + child.name + ".");
      if (child.HasText()) throw CompanyError("text directly inside " + child.name + ".");
      // A section may come more than once and in any place among the root's children; its entries
      // are added to those already read.
      for (const auto& r : child.children) {
        if (child.name == kRecordsElement)
          company.AddReturned(r);
        else
          company.AddTransactionFromFile(r);
      }
      continue;
    }
    if (child.name == kLegacyTimeTracking) {
      company.AddTransactionFromFile(FromLegacyTimeTracking(child));
      continue;
    }
    const KindSchema* schema = nullptr;
    for (const auto& k : kKinds)
      if (child.name == k.element) schema = &k;
    if (!schema) throw CompanyError("unknown record kind " + Quoted(child.name) + ".");
    // The parent -1 marks a record at the top level. AddRecord passes real positions when it goes
    // down into nested records.
    company.AddRecord(*schema, child, -1);
  }
  bool last_given = false;
  for (const auto& [target, data, before_root] : doc.instructions) {
    if (target != kLastTxnNumber) continue;
    if (last_given) throw CompanyError(std::string(kLastTxnNumber) + " is given twice.");
    // A save writes it nowhere else: one found elsewhere is refused, not dropped and its numbers handed out again.
    if (!before_root) throw CompanyError(std::string(kLastTxnNumber) + " is not given before " + kRootElement + ".");
    // Data made of blanks alone gives an empty view below: find_last_not_of returns npos, and npos
    // + 1 wraps to 0.
    last_given = true;
    // The blanks before the number are not part of the data; those after it are.
    const auto last = kvtext::ParseInt(std::string_view(data).substr(0, data.find_last_not_of(" \t\r\n") + 1));
    if (!last) throw CompanyError(std::string(kLastTxnNumber) + " " + Quoted(data) + " is not a number.");
    // The larger number wins, so the instruction can raise the number but not lower it. With
    // transactions up to 125, a stated 120 leaves 125; a stated 130 gives 130.
    company.last_txn_number_ = std::max(company.last_txn_number_, static_cast<long long>(*last));
  }
  return company;
}

// Checks one record, appends it, and then calls itself for the records nested in it. A parent
// therefore always stands before its children in the list, and its full name and sublevel are
// ready when they need them. Parents are kept as positions, because growing the vector may move
// the records and leave pointers dangling.
void Company::AddRecord(const KindSchema& schema, const XmlElement& element, int parent) {
  auto& list = records_[Index(schema.kind)];
  Record r;
  r.parent = parent;
  // The children are not copied along with the name and attributes: aggregates are added below
  // once checked, and nested records become entries of their own, which Serialize nests again by
  // their parent positions.
  r.element.name = element.name;
  r.element.attributes = element.attributes;
  std::vector<const XmlElement*> nested;

  const std::string* id = element.Attribute(schema.id_field);
  std::string label = std::string(schema.element) + " " + Quoted(id ? *id : std::string());
  for (const auto& [n, v] : element.attributes) {
    const FieldSchema* f = FindField(schema, n);
    // A derived field such as FullName is in the schema but is refused too, since a stated value
    // could contradict the nesting.
    if (!f || f->kind != FK::kValue)
      throw CompanyError(label + ": unknown attribute " + Quoted(n) + ".");
  }
  for (const auto& c : element.children) {
    // Nested records wait until this one is in the list, as they need its position.
    if (schema.nests && c.name == schema.element) {
      nested.push_back(&c);
      continue;
    }
    const FieldSchema* f = FindField(schema, c.name);
    if (!f || f->kind != FK::kAggregate) throw CompanyError(label + ": unknown element " + Quoted(c.name) + ".");
    if (r.element.Child(c.name)) throw CompanyError(label + ": " + Quoted(c.name) + " is given twice.");
    r.element.children.push_back(c);
  }
  if (element.HasText()) throw CompanyError(label + ": text directly inside the record.");
  for (std::size_t i = 0; i < schema.field_count; ++i) {
    const FieldSchema& f = schema.fields[i];
    if (!f.required) continue;
    // A value that is present but empty counts as missing.
    const bool present = f.kind == FK::kValue ? !r.Value(f.name).empty() : r.element.Child(f.name) != nullptr;
    if (!present) throw CompanyError(label + ": " + f.name + " is missing.");
  }
  // The identifier can be dereferenced here: each schema in kKinds marks its ListID as required,
  // so the loop above has thrown if it was absent.
  if (FindById(schema.kind, *id)) throw CompanyError(label + ": the identifier is used twice.");
  for (const char* field : {"TimeCreated", "TimeModified"})
    if (!IsValidDateTime(r.Value(field))) throw CompanyError(label + ": " + field + " is not a date and time.");
  if (const std::string* active = element.Attribute("IsActive"); active && *active != "true" && *active != "false")
    throw CompanyError(label + ": IsActive is neither true nor false.");

  const std::string name = r.Value("Name");
  // The colon separates the levels of a full name.
  if (schema.nests && name.find(':') != std::string::npos)
    throw CompanyError(label + ": the name " + Quoted(name) + " holds a colon.");
  // A record "Fence" under a top-level "Garden" gets the full name "Garden:Fence" and the sublevel
  // 1. The parent's own full name already holds the levels above it.
  r.full_name = parent >= 0 ? list[static_cast<std::size_t>(parent)].full_name + ":" + name : name;
  r.sublevel = parent >= 0 ? list[static_cast<std::size_t>(parent)].sublevel + 1 : 0;
  // Full names are compared, so the same Name may appear under different parents. Case does not
  // tell names apart: "garden" clashes with "Garden".
  if (FindByFullName(schema.kind, r.full_name)) throw CompanyError(label + ": the name " + Quoted(r.full_name) + " is used twice.");
  list.push_back(std::move(r));
  // Indexed before the nested records are added, so that one repeating this record's identifier is
  // caught.
  Remember(schema, list.size() - 1);
  const int self = static_cast<int>(list.size() - 1);
  for (const XmlElement* n : nested) AddRecord(schema, *n, self);
}

namespace {

// Makes the keys of by_name_. Storing and looking up both have to go through it, or names would
// stop matching across case.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = kvtext::AsciiLower(c);
  return out;
}

// Content copied into responses must be plain kvXML: no attributes, and no text beside child
// elements (a response would lose either).
void CheckPlainContent(const XmlElement& e, const std::string& label) {
  if (!e.attributes.empty())
    throw CompanyError(label + ": unknown attribute " + Quoted(e.attributes[0].first) + " of " + e.name + ".");
  if (!e.children.empty() && e.HasText()) throw CompanyError(label + ": text beside the elements inside " + e.name + ".");
  for (const auto& c : e.children) CheckPlainContent(c, label);
}

}  // namespace

void Company::AddReturned(const XmlElement& element) {
  if (!IsReturnedKind(element.name))
    throw CompanyError("unknown record kind " + Quoted(element.name) + " in " + kRecordsElement + ".");
  ReturnedRecord r;
  r.element = element;
  std::string label = element.name;
  if (element.HasText()) throw CompanyError(label + ": text directly inside the record.");
  // These kinds are known by their element name alone, so they skip the identifier, date and name
  // checks; they must hold something and be the first of their kind.
  if (IsSingleRecordKind(element.name)) {
    CheckPlainContent(element, label);
    if (element.children.empty()) throw CompanyError(label + " holds nothing.");
    if (!Returned(element.name).empty()) throw CompanyError(label + " is given twice.");
    returned_.push_back(std::move(r));
    return;
  }
  r.id = r.Value("ListID");
  label += " " + Quoted(r.id);
  CheckPlainContent(element, label);
  // What every list record carries first.
  for (const char* field : {"ListID", "TimeCreated", "TimeModified", "EditSequence"})
    if (r.Value(field).empty()) throw CompanyError(label + ": " + field + " is missing.");
  for (const char* field : {"TimeCreated", "TimeModified"})
    if (!IsValidDateTime(r.Value(field))) throw CompanyError(label + ": " + field + " is not a date and time.");
  if (const XmlElement* active = element.Child("IsActive"); active && active->text != "true" && active->text != "false")
    throw CompanyError(label + ": IsActive is neither true nor false.");
  // The first of the three that is not empty becomes the name used for lookups: a record with only
  // Initial "AB" is found as "AB". If all are empty, the name stays empty and the record can be
  // found by its identifier alone.
  for (const char* field : {"FullName", "Name", "Initial"}) {
    r.name = r.Value(field);
    if (!r.name.empty()) break;
  }
  // Duplicates are sought among records of the same element name, so two different kinds may share
  // an identifier or a name.
  if (FindReturned(element.name, r.id, {})) throw CompanyError(label + ": the identifier is used twice.");
  if (!r.name.empty() && FindReturned(element.name, {}, r.name))
    throw CompanyError(label + ": the name " + Quoted(r.name) + " is used twice.");
  returned_.push_back(std::move(r));
}

// The pointers lead into returned_, so adding or removing a returned record may leave them
// dangling. The order is that of the file.
std::vector<const ReturnedRecord*> Company::Returned(std::string_view ret_element) const {
  std::vector<const ReturnedRecord*> out;
  for (const auto& r : returned_)
    if (r.element.name == ret_element) out.push_back(&r);
  return out;
}

const ReturnedRecord* Company::FindReturned(std::string_view ret_element, std::string_view id,
                                            std::string_view name) const {
  for (const auto& r : returned_) {
    if (r.element.name != ret_element) continue;
    // A given identifier decides alone, and the name is then ignored even if it disagrees.
    // Identifiers must match exactly, names regardless of ASCII case. A record without a name is
    // not matched by an empty one, so asking with both empty finds nothing.
    if (!id.empty() ? r.id == id : (!r.name.empty() && CompareNames(r.name, name) == 0)) return &r;
  }
  return nullptr;
}

// Writes over an existing key without notice, so AddRecord must look for duplicates before it
// calls this.
void Company::Remember(const KindSchema& schema, std::size_t index) {
  const Record& r = records_[Index(schema.kind)][index];
  by_id_[Index(schema.kind)][r.Id(schema)] = index;
  by_name_[Index(schema.kind)][Folded(r.full_name)] = index;
}

// Expects the whole path, such as "Garden:Fence"; the last part alone finds only a top-level
// record. The pointer leads into the vector and must not be kept across a change of the records.
const Record* Company::FindByFullName(Kind kind, std::string_view full_name) const {
  const auto& index = by_name_[Index(kind)];
  const auto it = index.find(Folded(full_name));
  return it == index.end() ? nullptr : &records_[Index(kind)][it->second];
}

const Record* Company::FindById(Kind kind, std::string_view id) const {
  const auto& index = by_id_[Index(kind)];
  const auto it = index.find(std::string(id));
  return it == index.end() ? nullptr : &records_[Index(kind)][it->second];
}

void Company::AddTransactionFromFile(const XmlElement& element) {
  if (!IsTransactionKind(element.name))
    throw CompanyError("unknown transaction kind " + Quoted(element.name) + " in " + kTransactionsElement + ".");
  Transaction t;
  t.element = element;
  t.id = t.Value("TxnID");
  const std::string label = element.name + " " + Quoted(t.id);
  if (element.HasText()) throw CompanyError(label + ": text directly inside the record.");
  CheckPlainContent(element, label);
  for (const char* field : {"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber", "TxnDate"})
    if (t.Value(field).empty()) throw CompanyError(label + ": " + field + " is missing.");
  for (const char* field : {"TimeCreated", "TimeModified"})
    if (!IsValidDateTime(t.Value(field))) throw CompanyError(label + ": " + field + " is not a date and time.");
  // The number is kept beside the element so that the highest one can be found without parsing the
  // text again.
  const auto number = kvtext::ParseInt(t.Value("TxnNumber"));
  if (!number) throw CompanyError(label + ": TxnNumber is not a number.");
  t.number = *number;
  if (!IsValidDate(t.Value("TxnDate"))) throw CompanyError(label + ": TxnDate is not a date.");
  if (FindTransaction(t.id)) throw CompanyError(label + ": the identifier is used twice.");
  AddTransaction(std::move(t));
}

// One lookup over both stores: schema kinds go through the maps, the others through a scan of
// returned_. In either case the identifier decides if it is given, and the name is used otherwise.
std::optional<Named> Company::FindListed(std::string_view ret_element, std::string_view id,
                                         std::string_view name) const {
  if (const std::optional<Kind> kind = OwnKindOf(ret_element)) {
    const Record* r = !id.empty() ? FindById(*kind, id) : FindByFullName(*kind, name);
    if (!r) return std::nullopt;
    return Named{r->Id(SchemaOf(*kind)), r->full_name};
  }
  const ReturnedRecord* r = FindReturned(ret_element, id, name);
  if (!r) return std::nullopt;
  return Named{r->id, r->name};
}

std::vector<const Transaction*> Company::Transactions(std::string_view ret_element) const {
  std::vector<const Transaction*> out;
  for (const auto& t : transactions_)
    if (t.element.name == ret_element) out.push_back(&t);
  return out;
}

const Transaction* Company::FindTransaction(std::string_view txn_id) const {
  const auto it = transaction_by_id_.find(std::string(txn_id));
  return it == transaction_by_id_.end() ? nullptr : &transactions_[it->second];
}

// Does not check for a duplicate identifier; the caller must have done so, as
// AddTransactionFromFile does. With a repeated one the map would point to the newer transaction
// and the older could no longer be found by identifier.
void Company::AddTransaction(Transaction t) {
  last_txn_number_ = std::max(last_txn_number_, t.number);
  // The size before the append is the position the transaction will have. The identifier has to be
  // read here, before the move below empties it.
  transaction_by_id_[t.id] = transactions_.size();
  transactions_.push_back(std::move(t));
}

// Undoes the latest AddTransaction, or does nothing if there are no transactions. The others keep
// their positions, so one erased key is enough. The highest number handed out is not lowered.
void Company::RemoveLastTransaction() {
  if (transactions_.empty()) return;
  transaction_by_id_.erase(transactions_.back().id);
  transactions_.pop_back();
}

// Counts the transactions still held, unlike last_txn_number_, which also remembers removed ones.
// It starts from 0, which is the result for an empty list.
long long Company::MaxTxnNumber() const {
  long long max = 0;
  for (const auto& t : transactions_) max = std::max(max, t.number);
  return max;
}

// The caller may change the content but must leave the identifier alone, since the map is keyed by
// it. Adding or removing transactions may make the pointer invalid.
Transaction* Company::TransactionToChange(std::string_view txn_id) {
  const auto it = transaction_by_id_.find(std::string(txn_id));
  return it == transaction_by_id_.end() ? nullptr : &transactions_[it->second];
}

void Company::ReindexTransactions() {
  transaction_by_id_.clear();
  for (std::size_t i = 0; i < transactions_.size(); ++i) transaction_by_id_[transactions_[i].id] = i;
}

// The erase moves later transactions down by one, hence the new index. The number of the removed
// one stays used: after removing 9 from 7, 8 and 9, the maximum is 8 but last_txn_number_ is still
// 9, so Serialize writes it out as an instruction.
bool Company::RemoveTransaction(std::string_view txn_id) {
  const auto it = transaction_by_id_.find(std::string(txn_id));
  if (it == transaction_by_id_.end()) return false;
  transactions_.erase(transactions_.begin() + static_cast<std::ptrdiff_t>(it->second));
  ReindexTransactions();
  return true;
}

void Company::Reindex(const KindSchema& schema) {
  by_id_[Index(schema.kind)].clear();
  by_name_[Index(schema.kind)].clear();
  for (std::size_t i = 0; i < records_[Index(schema.kind)].size(); ++i) Remember(schema, i);
}

// The name is filled in only when a record was removed. An empty identifier, a single-record kind
// and an identifier not found all give kUnknown.
Company::Removal Company::RemoveListed(std::string_view ret_element, std::string_view id, std::string& name) {
  if (id.empty() || IsSingleRecordKind(ret_element)) return Removal::kUnknown;
  if (const std::optional<Kind> kind = OwnKindOf(ret_element)) {
    const KindSchema& schema = SchemaOf(*kind);
    const auto found = by_id_[Index(*kind)].find(std::string(id));
    if (found == by_id_[Index(*kind)].end()) return Removal::kUnknown;
    auto& list = records_[Index(*kind)];
    const int index = static_cast<int>(found->second);
    // A record with children is kept, since removing it would leave their parent positions
    // pointing at another record.
    if (std::any_of(list.begin(), list.end(), [&](const Record& r) { return r.parent == index; }))
      return Removal::kHoldsRecords;
    name = list[found->second].full_name;
    list.erase(list.begin() + index);
    // Positions above the gap have moved down by one, and the parents must follow. If record 0
    // goes and record 2 had parent 1, it is now record 1 with parent 0. No parent equals the
    // removed position, as checked above.
    for (auto& r : list)
      if (r.parent > index) --r.parent;
    Reindex(schema);
    return Removal::kRemoved;
  }
  // Returned records have neither a map nor parent positions, so erasing one needs no repair
  // afterwards.
  const auto it = std::find_if(returned_.begin(), returned_.end(),
                               [&](const ReturnedRecord& r) { return r.element.name == ret_element && r.id == id; });
  if (it == returned_.end()) return Removal::kUnknown;
  name = it->name;
  returned_.erase(it);
  return Removal::kRemoved;
}

// Writes the records at the positions in `which`, each followed by its own children from
// nested[i], one level deeper. Aggregates come before nested records. The recursion ends because a
// parent always has a lower position than its children.
void Company::SerializeRecords(const KindSchema& schema, const std::vector<std::size_t>& which,
                               const std::vector<std::vector<std::size_t>>& nested, int depth,
                               std::string& out) const {
  const auto& list = records_[Index(schema.kind)];
  for (std::size_t i : which) {
    const Record& r = list[i];
    Indent(depth, out);
    AppendStartTag(r.element, out);
    if (r.element.children.empty() && nested[i].empty()) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    for (const auto& c : r.element.children) AppendPlainElement(c, depth + 1, out);
    SerializeRecords(schema, nested[i], nested, depth + 1, out);
    Indent(depth, out);
    out += "</";
    out += r.element.name;
    out += ">\n";
  }
}

// Builds the whole file in memory, in the form that Parse reads. Full names and sublevels are not
// written, as loading works them out again from the nesting.
std::string Company::Serialize() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The highest number handed out needs saying only once no transaction holds it (it was deleted).
  if (last_txn_number_ > MaxTxnNumber()) {
    out += "<?";
    out += kLastTxnNumber;
    out += ' ';
    kvtext::AppendInt(static_cast<std::int64_t>(last_txn_number_), out);
    out += "?>\n";
  }
  out += '<';
  out += kRootElement;
  if (!company_name_.empty()) {
    out += " CompanyName=\"";
    AppendEscaped(company_name_, true, false, out);
    out += '"';
  }
  out += ">\n";
  for (const auto& schema : kKinds) {
    const auto& list = records_[Index(schema.kind)];
    std::vector<std::size_t> top;
    // Turns the parent positions round into lists of children. Parents -1, 0, 0, 1 give top = {0},
    // nested[0] = {1, 2} and nested[1] = {3}, each in the order of the list.
    std::vector<std::vector<std::size_t>> nested(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].parent < 0)
        top.push_back(i);
      else
        nested[static_cast<std::size_t>(list[i].parent)].push_back(i);
    }
    SerializeRecords(schema, top, nested, 1, out);
  }
  // A generic lambda, because returned records and transactions are different types that share the
  // `element` member. An empty section is left out entirely.
  auto section = [&](const char* name, const auto& records) {
    if (records.empty()) return;
    out += "  <";
    out += name;
    out += ">\n";
    for (const auto& r : records) AppendPlainElement(r.element, 2, out);
    out += "  </";
    out += name;
    out += ">\n";
  };
  section(kRecordsElement, returned_);
  section(kTransactionsElement, transactions_);
  out += "</";
  out += kRootElement;
  out += ">\n";
  return out;
}

void Company::Save(const std::string& path) const {
  // The rename of a replacement would get past a file its mode keeps from this user; refuse as
  // writing in place would.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    throw CompanyError("The company file " + Quoted(path) + " cannot be written: " + ErrnoText() + ".");
  // The text is complete before ReplaceFile starts, so a failure while building it leaves the file
  // untouched. This function takes no lock itself; that is the part of LockedCompany.
  const kvfile::WriteResult written = kvfile::ReplaceFile(path, Serialize(), kvfile::FileMode::Kept());
  if (written.Ok()) return;
  // The error comes from the result and not from errno, which cleaning up after the failed step
  // may have changed.
  const std::string reason = kvfile::ErrorText(written.error);
  if (written.step == kvfile::WriteStep::kCreate)
    throw CompanyError("A temporary file cannot be made beside " + Quoted(path) + ": " + reason + ".");
  if (written.step == kvfile::WriteStep::kRename)
    throw CompanyError("The company file " + Quoted(path) + " cannot be replaced: " + reason + ".");
  throw CompanyError("The company file " + Quoted(path) + " cannot be written (" +
                     std::string(kvfile::StepName(written.step)) + "): " + reason + ".");
}

namespace {

// The file that a change of the company named `path` reads, locks and replaces: where the
// links at its end lead.
std::string ChangedFile(const std::string& path) {
  // Renaming a new file onto a symbolic link would replace the link and leave its target as it
  // was, so the links are followed first.
  const std::optional<std::string> target = kvfile::FollowLinks(path);
  if (!target) throw CompanyError("The company file " + Quoted(path) + " cannot be opened: " + ErrnoText() + ".");
  return *target;
}

}  // namespace

// A lock that cannot be had does not throw here: the company is still loaded and can be read, and
// Save is what refuses.
LockedCompany::LockedCompany(const std::string& path)
    : path_(ChangedFile(path)), lock_(path_, kvfile::LockOptions{.older_temporary = IsOlderTemporaryName}) {
  // Loaded after the attempt to lock, so that when the lock is held, no other holder can change
  // the file between this read and the save.
  company_ = Company::Load(path_);
}

void LockedCompany::Save() {
  // Without the lock another writer may have replaced the file since it was loaded, and saving
  // would undo that change.
  if (!lock_.Held()) {
    // Held past the bound (or replaced each time it was taken), else refused or not openable.
    const bool locking = lock_.Error() == ETIMEDOUT || lock_.Error() == EAGAIN;
    throw CompanyError("The company file " + Quoted(path_) + " is not written: its lock file " +
                       Quoted(lock_.LockPath()) + (locking ? " cannot be locked: " : " cannot be opened: ") +
                       lock_.Reason() + ".");
  }
  // Writes to the path with its links already followed, the same one that was locked and read.
  company_.Save(path_);
}

}  // namespace kvxmlrp
